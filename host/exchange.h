#pragma once
// The host's side of an APDU exchange: the transmit callback handed to the module at connect,
// and the exchange context it receives back with every 48-byte APDU record.
#include <cstdint>
#include <string>

#include "host/transport.h"

namespace zvhost {

// The APDU record the module fills before it calls the host.
namespace apduRecord {
constexpr std::size_t kSize = 48;
constexpr std::size_t kCla = 0, kIns = 1, kP1 = 2, kP2 = 3;
constexpr std::size_t kLc = 8, kData = 16, kCapacity = 24, kResponse = 32, kSw1 = 40, kSw2 = 41;
}  // namespace apduRecord

// What a failed transmission answers unless a test chooses otherwise.
constexpr std::uint32_t kDefaultTransmitFailure = 0x8010002F;
// The most command data the callback accepts: an extended body with its two length bytes.
constexpr std::uint64_t kMostCommandData = 65535 + 2;

class ExchangeContext {
public:
    explicit ExchangeContext(ITransport* transport = nullptr) : transport(transport) {}

    ITransport* transport;
    std::uint32_t failureCode = kDefaultTransmitFailure;

    // Bookkeeping for tests: callback invocations, the last command rebuilt, the last failure.
    std::size_t calls = 0;
    bytes lastCommand;
    std::string lastError;

    // The callback's work on one APDU record; returns the host's transmit code.
    std::uint32_t exchange(void* apduRecord) noexcept;
};

// Rebuilds a command APDU from the record's fields: header; Lc 1..255: Lc byte and data;
// Lc above 255: a zero byte and the data (which starts with the two extended length bytes);
// Lc 0: an Le byte equal to the capacity (00 for 256 or more, none for 0). With data, a capacity
// of 1 to 255 is sent as the Le that follows the data (two bytes after an extended body); 0 and
// 256 or more add nothing. The record cannot tell an Le from a buffer's room, so a short buffer
// shows on the wire as an Le too.
bytes buildCommand(const std::uint8_t header[4], std::uint64_t lc, const std::uint8_t* data, std::uint64_t capacity);

// Where a callback that receives a null exchange context turns (a host whose exchange context
// is null still has its reader). Null by default: such a call then fails.
extern ExchangeContext* nullExchangeFallback;

}  // namespace zvhost

// The transmit callback: (exchange context, APDU record) -> 0 or a transmit failure code.
// Copies at most the record's capacity into the response buffer but stores the full data length
// in the capacity field, so the module sees an overlong answer without any overrun.
extern "C" std::uint32_t zvhost_transmit(void* exchangeContext, void* apduRecord);
