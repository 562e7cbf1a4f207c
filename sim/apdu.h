#pragma once
// Command and response APDUs as a virtual card sees them.
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "sim/status_words.h"
#include "sim/virtual_card.h"  // bytes, hex and toHex

namespace zvsim {

// One command APDU split into its fields. Built only by parse(), which checks every length
// against the frame before it reads a byte.
struct Apdu {
    std::uint8_t cla = 0;
    std::uint8_t ins = 0;
    std::uint8_t p1 = 0;
    std::uint8_t p2 = 0;
    bytes data;
    // Expected response length when an Le field is present: 1..256 (short), 1..65536 (extended);
    // a zero Le byte reads as 256, a zero extended Le as 65536.
    std::uint32_t le = 0;
    bool hasLe = false;
    bool extended = false;

    // Short and extended forms of ISO 7816-3 cases 1 to 4. Anything else (fewer than four bytes,
    // a length that does not match the frame, an extended Lc of zero) yields nothing.
    static std::optional<Apdu> parse(const bytes& frame);

    std::uint16_t p1p2() const { return static_cast<std::uint16_t>(p1 << 8 | p2); }
};

// Response helpers: data followed by SW1 SW2.
bytes respond(const bytes& data, std::uint16_t statusWord = sw::kSuccess);
bytes status(std::uint16_t statusWord);
std::uint16_t statusOf(const bytes& response);  // 0 for a response shorter than two bytes

// Thrown by applet code to answer a status word without data (the card OS turns it into the answer).
class SwException : public std::runtime_error {
public:
    explicit SwException(std::uint16_t statusWord);
    std::uint16_t statusWord() const { return statusWord_; }

private:
    std::uint16_t statusWord_;
};

// Ends the command being handled with statusWord and no data.
[[noreturn]] inline void fail(std::uint16_t statusWord) { throw SwException(statusWord); }

}  // namespace zvsim
