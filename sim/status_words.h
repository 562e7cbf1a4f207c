#pragma once
// Status words of the virtual cards, with their ISO/IEC 7816-4 meanings.
#include <cstdint>

namespace zvsim {
namespace sw {
constexpr std::uint16_t kSuccess = 0x9000;
constexpr std::uint16_t kEndOfFile = 0x6282;  // fewer bytes than Le before the end of the EF
constexpr std::uint16_t kWrongLength = 0x6700;
constexpr std::uint16_t kWrongPinTriesLeft = 0x63C0;  // SW2 low nibble: tries left
constexpr std::uint16_t kSecurityNotSatisfied = 0x6982;
constexpr std::uint16_t kPinBlocked = 0x6983;
constexpr std::uint16_t kReferenceDataUnusable = 0x6984;   // PIN object without a key
constexpr std::uint16_t kConditionsNotSatisfied = 0x6985;  // e.g. deleting a DF that is not empty
constexpr std::uint16_t kNoCurrentEf = 0x6986;
constexpr std::uint16_t kSmObjectsMissing = 0x6987;
constexpr std::uint16_t kSmObjectsIncorrect = 0x6988;  // wrong checksum or cryptogram
constexpr std::uint16_t kWrongData = 0x6A80;           // malformed create template
constexpr std::uint16_t kFileNotFound = 0x6A82;
constexpr std::uint16_t kNotEnoughMemory = 0x6A84;  // card or EF too small
constexpr std::uint16_t kWrongP1P2 = 0x6A86;
constexpr std::uint16_t kLcInconsistentWithP1P2 = 0x6A87;
constexpr std::uint16_t kDataNotFound = 0x6A88;  // unknown data object or PIN reference
constexpr std::uint16_t kFileExists = 0x6A89;
constexpr std::uint16_t kOffsetOutsideEf = 0x6B00;
constexpr std::uint16_t kWrongLe = 0x6C00;  // SW2 carries the exact length
constexpr std::uint16_t kInsNotSupported = 0x6D00;
constexpr std::uint16_t kClaNotSupported = 0x6E00;
constexpr std::uint16_t kNoPreciseDiagnosis = 0x6F00;
}  // namespace sw
}  // namespace zvsim
