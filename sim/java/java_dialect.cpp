/*
 * Holds one constant JavaDialect per applet kind and translates the base's ISO status words into
 * the applets' 67xx words. The tables are function-local statics, built on the first call and kept
 * until the program ends, so applets can hold references to them.
 */
#include "sim/java/java_dialect.h"

#include <stdexcept>

namespace zvsim {

const JavaDialect& javaDialect(JavaAppletKind kind) {
    // The values are positional, in JavaDialect member order. After kind, name and AID come: the
    // select class and instruction, create, the delete class and instruction, list, read, write,
    // marker, the get-data class and instruction, challenge, properties, verify, set key, set size
    // and decipher.
    static const JavaDialect java = {JavaAppletKind::Java,
                                     "java",
                                     hex("A0 00 00 03 12 02 02"),
                                     0x00,
                                     0xA4,
                                     0x16,
                                     0x00,
                                     0xE4,
                                     0x01,
                                     0x18,
                                     0x15,
                                     0x1B,
                                     0x00,
                                     0xCA,
                                     0x17,
                                     0x07,
                                     0x11,
                                     0x0F,
                                     0x1A,
                                     0x0C};
    static const JavaDialect zovev = {JavaAppletKind::Zovev,
                                      "zovev",
                                      hex("A0 00 00 04 48 00 04 01"),
                                      0x80,
                                      0x03,
                                      0x09,
                                      0x80,
                                      0x01,
                                      0x0D,
                                      0x1C,
                                      0x1B,
                                      0x1D,
                                      0x80,
                                      0x02,
                                      0x12,
                                      0x14,
                                      0x10,
                                      0x18,
                                      0x17,
                                      0x19};
    // A value outside the enum matches no case and reaches the throw.
    switch (kind) {
        case JavaAppletKind::Java: return java;
        case JavaAppletKind::Zovev: return zovev;
    }
    throw std::invalid_argument("not a Java applet kind");
}

std::uint16_t javaStatusOf(std::uint16_t isoStatus) {
    // Several ISO words collapse into one. File not found and data not found both give 6707, the
    // four access and state failures all give 6736, and an offset past the end of a file gives
    // 6708.
    switch (isoStatus) {
        case sw::kFileNotFound:
        case sw::kDataNotFound: return javasw::kObjectNotFound;
        case sw::kFileExists: return javasw::kObjectExists;
        case sw::kNotEnoughMemory: return javasw::kNoMemory;
        case sw::kSecurityNotSatisfied:
        case sw::kConditionsNotSatisfied:
        case sw::kNoCurrentEf:
        case sw::kReferenceDataUnusable: return javasw::kNotAllowed;
        case sw::kOffsetOutsideEf: return javasw::kOutOfRange;
        case sw::kWrongData: return javasw::kWrongData;
        case sw::kWrongLength: return javasw::kWrongLength;
        case sw::kWrongP1P2:
        case sw::kLcInconsistentWithP1P2: return javasw::kWrongParameters;
        case sw::kNoPreciseDiagnosis: return javasw::kGeneralError;
        // Anything not listed, success included, passes through unchanged.
        default: return isoStatus;
    }
}

}  // namespace zvsim
