#pragma once
// What tells the Java applet and the Zovev applet apart: their AIDs, the class and instruction
// bytes of their commands, and the status words they answer. Everything else is one design.
#include <cstdint>

#include "sim/apdu.h"

namespace zvsim {

enum class JavaAppletKind : std::uint8_t { Java = 0, Zovev = 1 };

struct JavaDialect {
    JavaAppletKind kind;
    const char* name;  // "java", "zovev": the applet's short name in the registry
    bytes aid;
    std::uint8_t selectClass, selectInstruction;
    std::uint8_t createInstruction;  // class 80
    std::uint8_t deleteClass, deleteInstruction;
    std::uint8_t listInstruction;  // class 80
    std::uint8_t readInstruction;
    std::uint8_t writeInstruction;
    std::uint8_t markerInstruction;
    std::uint8_t getDataClass, getDataInstruction;
    std::uint8_t challengeInstruction;  // P1 00: PIN challenge and random bytes; P1 01: protected-command challenge
    std::uint8_t propertiesInstruction;
    std::uint8_t verifyInstruction;
    std::uint8_t setKeyInstruction;   // class 80 plain, class 84 protected
    std::uint8_t setSizeInstruction;  // class 80: the size of the current file (the label file 0002)
    // P1 P2 03 31: deciphers with the key chosen last (class 80 plain, 84 protected). The key's
    // information is the properties command on the key reference 31.
    std::uint8_t decipherInstruction;
};

const JavaDialect& javaDialect(JavaAppletKind kind);

// The applets' own status words. Both applets answer in the same dialect.
namespace javasw {
constexpr std::uint16_t kDeactivated = 0x6701;
constexpr std::uint16_t kGeneralError = 0x6702;
constexpr std::uint16_t kObjectExists = 0x6703;
constexpr std::uint16_t kWrongData = 0x6704;  // a malformed item in the command data
constexpr std::uint16_t kWrongPin = 0x6705;   // no count of tries left
constexpr std::uint16_t kWrongLength = 0x6706;
constexpr std::uint16_t kObjectNotFound = 0x6707;  // file or PIN object
constexpr std::uint16_t kOutOfRange = 0x6708;      // offset past the end of the file
constexpr std::uint16_t kWrongParameters = 0x6709;
constexpr std::uint16_t kNoMemory = 0x6735;    // the card or the file is full
constexpr std::uint16_t kNotAllowed = 0x6736;  // access condition not met, directory not empty
}  // namespace javasw

// The applets' status word for an ISO status word the shared card base raises; success, the
// warnings 62xx, 6983 (blocked), 6D00 and 6E00 stay as they are.
std::uint16_t javaStatusOf(std::uint16_t isoStatus);

}  // namespace zvsim
