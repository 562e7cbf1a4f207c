/*
 * Answers Wardshell token-information queries with one APDU each: random bytes in chunks of 8,
 * version and id as raw response data, and both memory figures through memory(), where the two
 * differ only in P2.
 */
#include "token/appinfo/info_wardshell.h"

#include "token/card_exchange.h"

namespace vuvozez {

namespace {
const wchar_t kSource[] = L"../token/appinfo/info_wardshell.cpp";
// For example, count 20 gives random commands with c = 8, 8 and then 4.
const std::size_t kRandomChunk = 8;
}  // namespace

bytes CInfoWardshell::rnd(unsigned long count) {
    return randomInChunks(count, kRandomChunk, [](std::size_t chunk) {
        return bytes{0x00, 0x84, 0x00, 0x00, static_cast<unsigned char>(chunk)};
    });
}

bytes CInfoWardshell::version(unsigned char) { return ExchangeData(applet_, {0x00, 0xCB, 0x00, 0x03, 0x00}); }

bytes CInfoWardshell::id(unsigned char) { return ExchangeData(applet_, {0x80, 0xCB, 0x01, 0x14, 0x00}); }

std::uint32_t CInfoWardshell::memory(unsigned char which) {
    // which is P2 of the command: 0x11 for free memory and 0x10 for total memory.
    const bytes data = ExchangeData(applet_, {0x80, 0xCB, 0x01, which, 0x00});
    if (data.size() != 4 && data.size() != 2) ExternalRaise(0x6281, kSource, __LINE__);
    std::uint32_t value = 0;
    // The bytes are folded most significant first; for example, 00 01 00 00 gives 65536, and 01 00
    // gives 256.
    for (unsigned char b : data) value = (value << 8) | b;
    return value;
}

std::uint32_t CInfoWardshell::memoryFree() { return memory(0x11); }

std::uint32_t CInfoWardshell::memoryTotal() { return memory(0x10); }

}  // namespace vuvozez
