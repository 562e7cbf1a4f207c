/*
 * Implements the accessors for the host's argument records and the mapping from card status words
 * to host codes. Every accessor goes through memcpy, so a field at any byte offset can be read or
 * written whatever its alignment. Offsets count from the start of the record, and no accessor
 * checks them against the record's size word.
 */
#include "reader/host_abi.h"

#include <cstring>

// Record field access without alignment assumptions.
namespace hostrec {
std::uint64_t u64(const void* record, std::size_t offset) {
    std::uint64_t v;
    std::memcpy(&v, static_cast<const char*>(record) + offset, sizeof v);
    return v;
}
std::uint32_t u32(const void* record, std::size_t offset) {
    std::uint32_t v;
    std::memcpy(&v, static_cast<const char*>(record) + offset, sizeof v);
    return v;
}
void* ptr(const void* record, std::size_t offset) {
    void* v;
    std::memcpy(&v, static_cast<const char*>(record) + offset, sizeof v);
    return v;
}
void setU64(void* record, std::size_t offset, std::uint64_t value) {
    std::memcpy(static_cast<char*>(record) + offset, &value, sizeof value);
}
void setU32(void* record, std::size_t offset, std::uint32_t value) {
    std::memcpy(static_cast<char*>(record) + offset, &value, sizeof value);
}
void setPtr(void* record, std::size_t offset, const void* value) {
    std::memcpy(static_cast<char*>(record) + offset, &value, sizeof value);
}
}  // namespace hostrec

// Codes that are not listed, for example 0x6D00, give SUPERR_FAILURE. Several codes share one
// answer: 0x6281 and 0x6283 both give SUPERR_DATA_INVALID, and 0x6400 and 0x6A84 both give
// SUPERR_NO_SPACE.
std::uint32_t ZORVIKERR_TO_SUPERR_ATOM(unsigned short code) {
    switch (code) {
        case 0x6281: return SUPERR_DATA_INVALID;
        case 0x6282: return SUPERR_END_OF_FILE;
        case 0x6283: return SUPERR_DATA_INVALID;
        case 0x6300: return SUPERR_WRONG_PIN;
        case 0x6400: return SUPERR_NO_SPACE;
        case 0x6983: return SUPERR_PIN_BLOCKED;
        case 0x6A82: return SUPERR_FILE_NOT_FOUND;
        case 0x6A84: return SUPERR_NO_SPACE;
        case 0x6A89: return SUPERR_FILE_EXISTS;
        case 0xFFFF: return SUPERR_TOKEN_UNUSABLE;
        default: return SUPERR_FAILURE;
    }
}
