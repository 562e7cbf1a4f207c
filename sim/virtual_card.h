#pragma once
// The interface every virtual card offers: power up, answer-to-reset, one APDU in, one response out.
// The same object serves tests in process, a socket bridge and record/replay. Header-only (the
// zvcard_interface library), so that whoever drives a card needs none of the cards' code.
#include <cctype>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace zvsim {

using bytes = std::vector<std::uint8_t>;

class VirtualCard {
public:
    virtual ~VirtualCard() = default;
    virtual void reset() = 0;
    virtual bytes atr() const = 0;
    // A whole command frame in, data followed by SW1 SW2 out. Never throws for a bad frame.
    virtual bytes transmit(const bytes& apdu) = 0;
};

// "00 A4 04 00" or "00a40400" -> bytes; whitespace is ignored. Throws std::invalid_argument on
// anything that is not an even number of hexadecimal digits.
inline bytes hex(const std::string& text) {
    bytes out;
    int high = -1;
    for (char c : text) {
        if (std::isspace(static_cast<unsigned char>(c))) continue;
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            throw std::invalid_argument("not a hexadecimal digit in: " + text);
        const int digit = std::isdigit(static_cast<unsigned char>(c))
                              ? c - '0'
                              : std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
        if (high < 0) {
            high = digit;
        } else {
            out.push_back(static_cast<std::uint8_t>(high << 4 | digit));
            high = -1;
        }
    }
    if (high >= 0) throw std::invalid_argument("odd number of hexadecimal digits in: " + text);
    return out;
}

// Upper case, bytes separated by one space.
inline std::string toHex(const bytes& data) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(data.size() * 3);
    for (std::size_t i = 0; i < data.size(); ++i) {
        if (i) out.push_back(' ');
        out.push_back(digits[data[i] >> 4]);
        out.push_back(digits[data[i] & 0x0F]);
    }
    return out;
}

}  // namespace zvsim
