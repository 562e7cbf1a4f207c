/*
 * Converts between the host's narrow encoding, UTF-16 wide strings and UTF-8 bytes. The host
 * encoding is a locale object created once from the environment under a mutex and installed for
 * the calling thread only while a conversion runs, so the process locale stays unchanged. Narrow
 * conversions go character by character through mbrtowc and wcrtomb, and UTF-8 ones through the
 * utf8 library. IConvert picks a path by encoding code, and malformed text raises 0x6281.
 */
#include "token/conv.h"

#include <locale.h>
#include <utf8.h>

#include <climits>
#include <cwchar>
#include <mutex>

namespace vuvozez {

namespace {

const wchar_t kSource[] = L"../token/vuvozez.internal.cpp";

// The host's character set, released when the module is unloaded.
struct HostLocale {
    locale_t value = static_cast<locale_t>(0);
    ~HostLocale() { release(); }
    void release() {
        // Only a locale this object holds is freed; resetting to zero makes a second release do
        // nothing.
        if (value != static_cast<locale_t>(0)) freelocale(value);
        value = static_cast<locale_t>(0);
    }
};
HostLocale hostLocale;

// Runs a conversion under the host's character set, restoring the thread's locale afterwards.
class LocaleScope {
public:
    // uselocale with a zero locale leaves the thread's binding unchanged and returns it, so the
    // scope restores the same locale it found.
    LocaleScope() : previous_(uselocale(hostLocale.value)) {}
    ~LocaleScope() { uselocale(previous_); }

private:
    locale_t previous_;
};

bool isHighSurrogate(unsigned u) { return u >= 0xD800 && u <= 0xDBFF; }
bool isLowSurrogate(unsigned u) { return u >= 0xDC00 && u <= 0xDFFF; }

void appendUtf16(std::wstring& out, char32_t codePoint) {
    // Code points above the BMP become a surrogate pair: e.g. U+1F600 gives 0xD83D 0xDE00.
    if (codePoint >= 0x10000) {
        codePoint -= 0x10000;
        out.push_back(static_cast<wchar_t>(0xD800 + (codePoint >> 10)));
        out.push_back(static_cast<wchar_t>(0xDC00 + (codePoint & 0x3FF)));
    } else {
        out.push_back(static_cast<wchar_t>(codePoint));
    }
}

// The code units as char16_t; a unit above 0xFFFF is not UTF-16.
std::u16string units(const std::wstring& text, unsigned long line) {
    std::u16string out;
    out.reserve(text.size());
    for (wchar_t c : text) {
        // Wide characters above 0xFFFF, possible where wchar_t is 32 bits, are refused rather than
        // truncated.
        if (static_cast<unsigned long>(c) > 0xFFFF) ExternalRaise(0x6281, kSource, line);
        out.push_back(static_cast<char16_t>(c));
    }
    return out;
}

}  // namespace

bool IConv::isInit = false;

namespace {

// Contexts on several threads may make the first conversion together: one of them takes the locale.
std::mutex& initGuard() {
    static std::mutex guard;
    return guard;
}

}  // namespace

void IConv::init() {
    // The check and the locale creation run under one lock, so concurrent first calls create a
    // single locale.
    std::lock_guard<std::mutex> lock(initGuard());
    if (isInit) return;
    locale_t fromEnvironment = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
    // An environment naming no usable character set falls back to the C locale.
    if (fromEnvironment == static_cast<locale_t>(0))
        fromEnvironment = newlocale(LC_CTYPE_MASK, "C", static_cast<locale_t>(0));
    hostLocale.value = fromEnvironment;
    isInit = true;
}

void IConv::reinit() {
    {
        // The release and flag reset take the lock, but init runs after it is released, since
        // std::mutex cannot be locked twice by one thread.
        std::lock_guard<std::mutex> lock(initGuard());
        hostLocale.release();
        isInit = false;
    }
    init();
}

std::string IConv::bytes2str(const bytes& data) { return std::string(data.begin(), data.end()); }

bytes IConv::str2bytes(const std::string& text) { return bytes(text.begin(), text.end()); }

std::wstring IConv::char2wchar(const std::string& text) {
    init();
    LocaleScope scope;
    std::wstring out;
    // The shift state carries across characters, for stateful multibyte encodings.
    std::mbstate_t state{};
    const char* p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        wchar_t wide = 0;
        const std::size_t used = std::mbrtowc(&wide, p, left, &state);
        // -1 means an invalid sequence and -2 a sequence cut off at the end of the text; both
        // raise.
        if (used == static_cast<std::size_t>(-1) || used == static_cast<std::size_t>(-2))
            ExternalRaise(0x6281, kSource, 84);
        const std::size_t step = used == 0 ? 1 : used;  // an embedded zero byte is one character
        const char32_t codePoint = static_cast<char32_t>(wide);
        // A decoded value outside Unicode or in the surrogate range is refused before appendUtf16
        // could split it.
        if (codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) ExternalRaise(0x6281, kSource, 84);
        appendUtf16(out, codePoint);
        p += step;
        left -= step;
    }
    return out;
}

std::string IConv::wchar2char(const std::wstring& text) {
    init();
    LocaleScope scope;
    std::string out;
    std::mbstate_t state{};
    char buffer[MB_LEN_MAX];
    for (std::size_t i = 0; i < text.size(); ++i) {
        unsigned long unit = static_cast<unsigned long>(text[i]);
        char32_t codePoint = static_cast<char32_t>(unit);
        // A lone low surrogate, or a high one not followed by a low one, is malformed; a valid
        // pair is joined, e.g. 0xD83D 0xDE00 gives U+1F600, and both units are consumed.
        if (unit > 0xFFFF || isLowSurrogate(unit)) ExternalRaise(0x6281, kSource, 53);
        if (isHighSurrogate(unit)) {
            const unsigned long next = i + 1 < text.size() ? static_cast<unsigned long>(text[i + 1]) : 0;
            if (!isLowSurrogate(next)) ExternalRaise(0x6281, kSource, 53);
            codePoint = 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00);
            ++i;
        }
        const std::size_t written = std::wcrtomb(buffer, static_cast<wchar_t>(codePoint), &state);
        // -1 means the character has no form in the host encoding.
        if (written == static_cast<std::size_t>(-1)) ExternalRaise(0x6281, kSource, 53);
        out.append(buffer, written);
    }
    return out;
}

std::wstring IConv::utf82wchar(const std::string& text) {
    std::u16string decoded;
    try {
        // Invalid UTF-8 makes the library throw, and that becomes 0x6281.
        utf8::utf8to16(text.begin(), text.end(), std::back_inserter(decoded));
    } catch (const utf8::exception&) {
        ExternalRaise(0x6281, kSource, 68);
    }
    // Each UTF-16 unit becomes one wide character, matching the one-unit-per-character rule of the
    // wide strings.
    return std::wstring(decoded.begin(), decoded.end());
}

std::string IConv::wchar2utf8(const std::wstring& text) {
    const std::u16string source = units(text, 27);
    std::string out;
    try {
        utf8::utf16to8(source.begin(), source.end(), std::back_inserter(out));
    } catch (const utf8::exception&) {
        ExternalRaise(0x6281, kSource, 27);
    }
    return out;
}

bytes IConvert::string_to_bytes(const std::string& text, int encoding) {
    if (encoding == ENCODING_MULTIBYTE) return IConv::str2bytes(text);
    // Narrow host text reaches UTF-8 through a wide string: it is decoded with the host locale,
    // then encoded as UTF-8.
    if (encoding == ENCODING_UTF8) return IConv::str2bytes(IConv::wchar2utf8(IConv::char2wchar(text)));
    ExternalRaise(0xFACE, kSource, 334);
}

bytes IConvert::wstring_to_bytes(const std::wstring& text, int encoding) {
    if (encoding == ENCODING_MULTIBYTE) return IConv::str2bytes(IConv::wchar2char(text));
    if (encoding == ENCODING_UTF8) return IConv::str2bytes(IConv::wchar2utf8(text));
    ExternalRaise(0xFACE, kSource, 341);
}

std::string IConvert::bytes_to_string(const bytes& data, int encoding) {
    if (encoding == ENCODING_MULTIBYTE) return IConv::bytes2str(data);
    // The reverse path: UTF-8 bytes are decoded to UTF-16, then encoded in the host's narrow
    // encoding.
    if (encoding == ENCODING_UTF8) return IConv::wchar2char(IConv::utf82wchar(IConv::bytes2str(data)));
    ExternalRaise(0xFACE, kSource, 348);
}

std::wstring IConvert::bytes_to_wstring(const bytes& data, int encoding) {
    if (encoding == ENCODING_MULTIBYTE) return IConv::char2wchar(IConv::bytes2str(data));
    if (encoding == ENCODING_UTF8) return IConv::utf82wchar(IConv::bytes2str(data));
    ExternalRaise(0xFACE, kSource, 355);
}

}  // namespace vuvozez
