#pragma once
// Text conversions between the host's narrow strings, UTF-16 wide strings and token bytes.

#include <string>

#include "token/vuvozez.h"

namespace vuvozez {

// Character conversions. Wide strings hold UTF-16 code units, one per wide character.
// The host's character set is taken from the environment once, into a private locale object:
// the process's own locale is never changed.
class IConv {
public:
    static bool isInit;
    static void init();
    // Takes the environment's character set again (for tests that change it).
    static void reinit();

    static std::string bytes2str(const bytes& data);
    static bytes str2bytes(const std::string& text);
    static std::wstring char2wchar(const std::string& text);
    static std::string wchar2char(const std::wstring& text);
    static std::wstring utf82wchar(const std::string& text);
    static std::string wchar2utf8(const std::wstring& text);
};

// Conversions by encoding code: 2 the host's narrow bytes, 3 UTF-8; other codes raise 0xFACE.
class IConvert {
public:
    static bytes string_to_bytes(const std::string& text, int encoding);
    static bytes wstring_to_bytes(const std::wstring& text, int encoding);
    static std::string bytes_to_string(const bytes& data, int encoding);
    static std::wstring bytes_to_wstring(const bytes& data, int encoding);
};

}  // namespace vuvozez
