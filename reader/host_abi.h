#pragma once
// Records and codes of the host crypto provider's reader interface (64-bit layout, little-endian).

#include <cstddef>
#include <cstdint>

extern "C" {

// The host's exchange context: opaque, handed back to the transmit callback unchanged.
struct TSupSysEContext_;

// One APDU exchange handed to the host's transmit callback.
struct TSCardInfoAPDU_ {
    std::uint8_t cla;
    std::uint8_t ins;
    std::uint8_t p1;
    std::uint8_t p2;
    std::uint32_t zero0;
    std::uint64_t lc;
    const std::uint8_t* data;
    std::uint64_t capacity;  // in: most response bytes accepted; out: response bytes stored
    std::uint8_t* response;
    std::uint8_t sw1;
    std::uint8_t sw2;
    std::uint8_t zero1[6];
};

typedef std::uint32_t (*TSCardTransmit)(TSupSysEContext_* exchange, TSCardInfoAPDU_* apdu);

// Entry function of a handle table.
typedef std::uint32_t (*TSupSysEntry)(void* context, void* record);

struct TSupSysFunctionTableItem_ {
    std::uint32_t id;
    std::uint32_t zero;
    TSupSysEntry function;
};

struct TSupSysHandle_ {
    std::uint64_t size;
    std::uint64_t count;
    const TSupSysFunctionTableItem_* table;
};

}  // extern "C"

static_assert(sizeof(TSCardInfoAPDU_) == 48, "APDU record is 48 bytes");
static_assert(offsetof(TSCardInfoAPDU_, lc) == 8 && offsetof(TSCardInfoAPDU_, data) == 16 &&
                  offsetof(TSCardInfoAPDU_, capacity) == 24 && offsetof(TSCardInfoAPDU_, response) == 32 &&
                  offsetof(TSCardInfoAPDU_, sw1) == 40,
              "APDU record layout");
static_assert(sizeof(TSupSysFunctionTableItem_) == 16 && sizeof(TSupSysHandle_) == 24, "handle layout");

// Host codes.
enum : std::uint32_t {
    SUPERR_NO_CONTEXT = 0x1001,
    SUPERR_FAILURE = 0x1002,
    SUPERR_BAD_ARGUMENT = 0x1003,
    SUPERR_NOT_SUPPORTED = 0x1004,
    SUPERR_UNEXPECTED = 0x1005,
    SUPERR_TOKEN_UNUSABLE = 0x3001,
    SUPERR_OTHER_MEDIA = 0x3002,
    SUPERR_NO_MEDIA = 0x3003,
    SUPERR_END_OF_FILE = 0x3005,
    SUPERR_WRONG_PIN = 0x3006,
    SUPERR_NO_PIN = 0x3007,
    SUPERR_PIN_BLOCKED = 0x3008,
    SUPERR_NO_SPACE = 0x3009,
    SUPERR_FILE_NOT_FOUND = 0x300A,
    SUPERR_FILE_EXISTS = 0x300B,
    SUPERR_DATA_INVALID = 0x300C,
    SUPERR_NO_FOLDER = 0x300D,
    SUPERR_SHORT_TRANSFER = 0x30FC,
};

// Host code for an internal code; only its low 16 bits count.
std::uint32_t ZORVIKERR_TO_SUPERR_ATOM(unsigned short code);
inline std::uint32_t ZORVIKERR_TO_SUPERR(std::int64_t code) {
    return ZORVIKERR_TO_SUPERR_ATOM(static_cast<unsigned short>(code & 0xFFFF));
}

// Reads and writes of the host's argument records, which carry no alignment promise.
namespace hostrec {
std::uint64_t u64(const void* record, std::size_t offset);
std::uint32_t u32(const void* record, std::size_t offset);
void* ptr(const void* record, std::size_t offset);
void setU64(void* record, std::size_t offset, std::uint64_t value);
void setU32(void* record, std::size_t offset, std::uint32_t value);
void setPtr(void* record, std::size_t offset, const void* value);
// The record is there and its size word is at least `minimum`.
inline bool fits(const void* record, std::uint64_t minimum) { return record && u64(record, 0) >= minimum; }
}  // namespace hostrec
