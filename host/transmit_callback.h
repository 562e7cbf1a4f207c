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

// The same record as a strict ISO/IEC 7816-4 command APDU, the form that goes to a card in a
// reader. The record carries a response capacity but no Le (a trailing Le 00 and no Le give the
// same record), and a card that follows the standard answers data only to an Le, so the rule is:
// - every command with a capacity above 0 carries an Le, Ne = the capacity (at most 65536);
//   a capacity of 0 sends none;
// - the short form (one-byte Lc, one-byte Le, 00 for 256) while the data has at most 255 bytes
//   and Ne is at most 256; a command without data and a capacity of 257 or 258 asks for 256 (the
//   module's sender gives a command with Le 00 its whole response buffer as capacity);
// - otherwise the extended form for both: Lc as 00 and two bytes, Le as two bytes (00 00 for
//   65536), or 00 and two bytes when there is no data;
// - a record with more than 255 data bytes holds the module's extended body, which begins with
//   its own two length bytes: those become the extended Lc.
// A command the module sent with an extended body of at most 253 bytes cannot be told from a
// short one in the record (its Lc counts the two length bytes); it goes out short, as the record
// gives it.
bytes buildIsoCommand(const std::uint8_t header[4], std::uint64_t lc, const std::uint8_t* data, std::uint64_t capacity);

// A command in the token library's own form (as the module's sender takes it, with a response
// buffer of responseSize bytes) in the strict form above, for a tool that talks to a reader
// through the token library without the module's sender. Unlike the record, the command still
// shows an extended body of any length, which stays extended. A command no length rule reads is
// returned as it is (a card answers it 67 00).
bytes isoCommandOfModuleCommand(const bytes& command, std::size_t responseSize);

// Where a callback that receives a null exchange context turns (a host whose exchange context
// is null still has its reader). Null by default: such a call then fails.
extern ExchangeContext* nullExchangeFallback;

}  // namespace zvhost

// The transmit callback: (exchange context, APDU record) -> 0 or a transmit failure code.
// Copies at most the record's capacity into the response buffer but stores the full data length
// in the capacity field, so the module sees an overlong answer without any overrun.
extern "C" std::uint32_t zvhost_transmit(void* exchangeContext, void* apduRecord);
