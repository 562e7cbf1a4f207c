/*
 * Splits command frames into their fields and builds response frames. parse() tries the short
 * forms first and reads a frame as extended only when byte 4 is zero and more bytes follow.
 * respond(), status() and statusOf() append and read back the two trailing status bytes, and
 * SwException carries a status word out of applet code.
 */
#include "sim/apdu.h"

#include <cstdio>

namespace zvsim {

std::optional<Apdu> Apdu::parse(const bytes& frame) {
    const std::size_t n = frame.size();
    if (n < 4) return std::nullopt;
    Apdu apdu;
    apdu.cla = frame[0];
    apdu.ins = frame[1];
    apdu.p1 = frame[2];
    apdu.p2 = frame[3];
    if (n == 4) return apdu;  // case 1
    if (n == 5) {             // case 2 short
        apdu.hasLe = true;
        apdu.le = frame[4] == 0 ? 256 : frame[4];
        return apdu;
    }
    if (frame[4] != 0) {  // short Lc
        const std::size_t lc = frame[4];
        // Case 3: the header, Lc, then exactly Lc data bytes; e.g. 00 D6 00 00 02 AA BB is seven
        // bytes with Lc 2.
        if (n == 5 + lc) {
            apdu.data.assign(frame.begin() + 5, frame.end());
            return apdu;
        }
        // Case 4: one Le byte follows the data; any other length with a nonzero byte 4 is refused
        // rather than read as extended.
        if (n == 6 + lc) {
            apdu.data.assign(frame.begin() + 5, frame.begin() + 5 + lc);
            apdu.hasLe = true;
            apdu.le = frame[5 + lc] == 0 ? 256 : frame[5 + lc];
            return apdu;
        }
        return std::nullopt;
    }
    // Byte 4 is zero and more follows: extended form, which needs two more length bytes.
    if (n < 7) return std::nullopt;
    apdu.extended = true;
    const std::size_t field = static_cast<std::size_t>(frame[5]) << 8 | frame[6];
    if (n == 7) {  // case 2 extended
        apdu.hasLe = true;
        apdu.le = field == 0 ? 65536 : static_cast<std::uint32_t>(field);
        return apdu;
    }
    if (field == 0) return std::nullopt;  // an extended Lc of zero is not a valid encoding
    if (n == 7 + field) {
        apdu.data.assign(frame.begin() + 7, frame.end());
        return apdu;
    }
    // Case 4 extended: two Le bytes follow the data, so a frame with Lc 0x0100 is 9 + 256 = 265
    // bytes long.
    if (n == 9 + field) {
        apdu.data.assign(frame.begin() + 7, frame.begin() + 7 + field);
        const std::size_t le = static_cast<std::size_t>(frame[7 + field]) << 8 | frame[8 + field];
        apdu.hasLe = true;
        apdu.le = le == 0 ? 65536 : static_cast<std::uint32_t>(le);
        return apdu;
    }
    return std::nullopt;
}

bytes respond(const bytes& data, std::uint16_t statusWord) {
    bytes response;
    response.reserve(data.size() + 2);
    response.insert(response.end(), data.begin(), data.end());
    response.push_back(static_cast<std::uint8_t>(statusWord >> 8));
    response.push_back(static_cast<std::uint8_t>(statusWord & 0xFF));
    return response;
}

bytes status(std::uint16_t statusWord) { return respond({}, statusWord); }

std::uint16_t statusOf(const bytes& response) {
    if (response.size() < 2) return 0;
    // The last two bytes, SW1 high: a response ending AB CD gives 0xABCD.
    return static_cast<std::uint16_t>(response[response.size() - 2] << 8 | response.back());
}

static std::string swText(std::uint16_t statusWord) {
    char text[32];
    std::snprintf(text, sizeof text, "status word %04X", statusWord);
    return text;
}

SwException::SwException(std::uint16_t statusWord) : std::runtime_error(swText(statusWord)), statusWord_(statusWord) {}

}  // namespace zvsim
