/*
 * Tests the conversions between strings, wide strings and bytes in the multibyte and UTF-8
 * encodings. ASCII passes unchanged, an unknown encoding number raises 0xFACE, and invalid text
 * raises 0x6281. Under a UTF-8 or Latin-1 environment locale, the multibyte side follows that
 * locale. EnvironmentLocale sets the variables and reinitialises the conversions for one test,
 * then restores both when it leaves scope.
 */
#include <gtest/gtest.h>

#include "tests/token/scripted_sender.h"

#include <clocale>
#include <cstdlib>
#include <functional>
#include <string>

#include "tests/token/environment_locale.h"
#include "token/conv.h"

using namespace vuvozez;
using zvtest::codeOf;

using zvtest::EnvironmentLocale;
using zvtest::latin1LocaleDirectory;

// All four directions must map ASCII byte for byte in both encodings, whatever locale is current.
TEST(Conversions, AsciiIsUnchangedInBothEncodings) {
    for (int encoding : {ENCODING_MULTIBYTE, ENCODING_UTF8}) {
        EXPECT_EQ(IConvert::string_to_bytes("abcd", encoding), (bytes{0x61, 0x62, 0x63, 0x64}));
        EXPECT_EQ(IConvert::bytes_to_string({0x61, 0x62}, encoding), "ab");
        EXPECT_EQ(IConvert::bytes_to_wstring({0x61, 0x62}, encoding), L"ab");
        EXPECT_EQ(IConvert::wstring_to_bytes(L"ab", encoding), (bytes{0x61, 0x62}));
    }
}

// Every one of the four converters rejects these encoding numbers with 0xFACE.
TEST(Conversions, UnknownEncodingIsNotAvailable) {
    EXPECT_EQ(codeOf([] { IConvert::string_to_bytes("a", 1); }), 0xFACEu);
    EXPECT_EQ(codeOf([] { IConvert::wstring_to_bytes(L"a", 4); }), 0xFACEu);
    EXPECT_EQ(codeOf([] { IConvert::bytes_to_string({0x61}, 0); }), 0xFACEu);
    EXPECT_EQ(codeOf([] { IConvert::bytes_to_wstring({0x61}, 255); }), 0xFACEu);
}

// A lead byte before a non-continuation byte, the overlong C0 AF and the encoded surrogate ED A0
// 80 are refused. So are lone high or low surrogates in wide strings, on both the UTF-8 and the
// locale path.
TEST(Conversions, InvalidTextIsMalformedData) {
    EXPECT_EQ(codeOf([] { IConvert::bytes_to_string({0xC3, 0x28}, ENCODING_UTF8); }), 0x6281u);
    EXPECT_EQ(codeOf([] { IConvert::bytes_to_wstring({0xC0, 0xAF}, ENCODING_UTF8); }), 0x6281u);  // overlong
    EXPECT_EQ(codeOf([] { IConvert::bytes_to_wstring({0xED, 0xA0, 0x80}, ENCODING_UTF8); }), 0x6281u);
    EXPECT_EQ(codeOf([] { IConv::wchar2utf8(std::wstring(1, wchar_t(0xD800))); }), 0x6281u);
    EXPECT_EQ(codeOf([] { IConv::wchar2utf8(std::wstring(1, wchar_t(0xDC00))); }), 0x6281u);
    EXPECT_EQ(codeOf([] { IConv::wchar2char(std::wstring(1, wchar_t(0xD800))); }), 0x6281u);
}

TEST(Conversions, Utf8LocaleHandlesMultibyteText) {
    EnvironmentLocale utf8("C.UTF-8");
    const std::string before = std::setlocale(LC_ALL, nullptr);
    // é and a character beyond the Basic Multilingual Plane (U+1F600).
    const std::string text = "\xC3\xA9\xF0\x9F\x98\x80";
    // char2wchar yields UTF-16 units, so U+1F600 becomes the surrogate pair D83D DE00.
    EXPECT_EQ(IConv::char2wchar(text), (std::wstring{wchar_t(0xE9), wchar_t(0xD83D), wchar_t(0xDE00)}));
    EXPECT_EQ(IConvert::string_to_bytes(text, ENCODING_UTF8), IConv::str2bytes(text));
    EXPECT_EQ(IConvert::bytes_to_string(IConv::str2bytes(text), ENCODING_UTF8), text);
    // Reading the environment locale must leave the process locale reported by setlocale
    // unchanged.
    EXPECT_EQ(std::string(std::setlocale(LC_ALL, nullptr)), before);
}

TEST(Conversions, Latin1LocaleConvertsEachByte) {
    const std::string dir = latin1LocaleDirectory();
    // Without localedef, or when it fails, the directory is empty and the test is skipped.
    if (dir.empty()) GTEST_SKIP() << "localedef could not build a Latin-1 locale here";
    EnvironmentLocale latin1(zvtest::kLatin1Locale, dir);
    const std::string before = std::setlocale(LC_ALL, nullptr);
    // In Latin-1 the byte E9 is é, so UTF-8 output re-encodes it as C3 A9 while the multibyte
    // encoding keeps the single byte.
    EXPECT_EQ(IConvert::string_to_bytes("\xE9", ENCODING_UTF8), (bytes{0xC3, 0xA9}));
    EXPECT_EQ(IConvert::string_to_bytes("\xE9", ENCODING_MULTIBYTE), (bytes{0xE9}));
    EXPECT_EQ(IConvert::bytes_to_string({0xC3, 0xA9}, ENCODING_UTF8), "\xE9");
    // A character the locale cannot write.
    EXPECT_EQ(codeOf([] { IConvert::bytes_to_string({0xE2, 0x82, 0xAC}, ENCODING_UTF8); }), 0x6281u);
    EXPECT_EQ(std::string(std::setlocale(LC_ALL, nullptr)), before);
}
