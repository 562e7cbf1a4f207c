/*
 * Turns a container folder name of four hex digits into its 16-bit directory identifier, one digit
 * at a time.
 */
#include "reader/util.h"

#include "core/exception.h"

unsigned short Str2DirName(const std::string& name) {
    if (name.size() != 4) vuvozez::ExternalRaise(0x6A82, L"../reader/util.cpp", __LINE__);
    unsigned value = 0;
    for (char c : name) {
        unsigned digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            vuvozez::ExternalRaise(0x6A82, L"../reader/util.cpp", __LINE__);
        // Each digit shifts the value one nibble: "1a2B" gives ((1·16+10)·16+2)·16+11 = 0x1A2B,
        // and four digits never exceed 16 bits.
        value = value * 16 + digit;
    }
    return static_cast<unsigned short>(value);
}
