/*
 * Implements Record as a zero-filled byte vector whose field accessors check bounds and copy
 * values in the host's byte order through memcpy. The records builders each make a Record of the
 * requested size and write only the fields that fit it, so a caller can pass a short size to hand
 * the module a too-small record without the builder throwing. The peek functions read memory the
 * module handed out and do no bounds checking, because the host knows nothing of that memory's
 * extent.
 */
#include "host/record.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

namespace zvhost {

// At least 8 bytes are allocated so the size word always fits, but the requested size is stored in
// it: Record(4) allocates 8 bytes and sizeWord() reads 4, while Record(96) allocates and reads 96.
Record::Record(std::uint64_t size) : bytes_(std::max<std::uint64_t>(size, 8), 0) { setU64(0, size); }

void Record::check(std::size_t offset, std::size_t width) const {
    // In a 16-byte record a u64 at 8 passes (8+8 <= 16), while a u64 at 12 throws (12+8 > 16).
    if (!fits(offset, width))
        throw std::out_of_range("record field at " + std::to_string(offset) + " of width " + std::to_string(width) +
                                " beyond a record of " + std::to_string(bytes_.size()) + " bytes");
}

std::uint8_t Record::u8(std::size_t offset) const {
    check(offset, 1);
    return bytes_[offset];
}

std::uint32_t Record::u32(std::size_t offset) const {
    check(offset, 4);
    std::uint32_t value;
    // memcpy instead of a pointer cast reads from any alignment without breaking aliasing rules.
    std::memcpy(&value, bytes_.data() + offset, 4);
    return value;
}

std::uint64_t Record::u64(std::size_t offset) const {
    check(offset, 8);
    std::uint64_t value;
    std::memcpy(&value, bytes_.data() + offset, 8);
    return value;
}

void* Record::ptr(std::size_t offset) const {
    // The field width is the host's pointer width, so on a 64-bit host it matches the 8-byte
    // spacing of the layout's pointer fields.
    check(offset, sizeof(void*));
    void* value;
    std::memcpy(&value, bytes_.data() + offset, sizeof value);
    return value;
}

void Record::setU8(std::size_t offset, std::uint8_t value) {
    check(offset, 1);
    bytes_[offset] = value;
}

void Record::setU32(std::size_t offset, std::uint32_t value) {
    check(offset, 4);
    std::memcpy(bytes_.data() + offset, &value, 4);
}

void Record::setU64(std::size_t offset, std::uint64_t value) {
    check(offset, 8);
    std::memcpy(bytes_.data() + offset, &value, 8);
}

void Record::setPtr(std::size_t offset, const void* value) {
    check(offset, sizeof value);
    std::memcpy(bytes_.data() + offset, &value, sizeof value);
}

// The offset is clamped to the size, so an offset at or past the end checks an empty range and
// yields true; zeroFrom(0) is false whenever the size word is nonzero.
bool Record::zeroFrom(std::size_t offset) const {
    return std::all_of(bytes_.begin() + std::min(offset, bytes_.size()), bytes_.end(),
                       [](std::uint8_t b) { return b == 0; });
}

// The caller must ensure that address plus offset plus the width is readable; memcpy tolerates an
// unaligned address.
std::uint64_t peekU64(const void* address, std::size_t offset) {
    std::uint64_t value;
    std::memcpy(&value, static_cast<const char*>(address) + offset, sizeof value);
    return value;
}

std::uint32_t peekU32(const void* address, std::size_t offset) {
    std::uint32_t value;
    std::memcpy(&value, static_cast<const char*>(address) + offset, sizeof value);
    return value;
}

const void* peekPtr(const void* address, std::size_t offset) {
    const void* value;
    std::memcpy(&value, static_cast<const char*>(address) + offset, sizeof value);
    return value;
}

namespace records {
namespace {
// Field writers that skip a field the (deliberately small) record cannot hold.
void put64(Record& record, std::size_t offset, std::uint64_t value) {
    // A field that would cross the end is skipped whole, not truncated: io(...) with size 20
    // writes the offset at 8 (8+8 <= 20) but neither the length at 16 (16+8 > 20) nor the buffer
    // at 24.
    if (record.fits(offset, 8)) record.setU64(offset, value);
}
void put32(Record& record, std::size_t offset, std::uint32_t value) {
    if (record.fits(offset, 4)) record.setU32(offset, value);
}
void putPtr(Record& record, std::size_t offset, const void* value) {
    if (record.fits(offset, sizeof value)) record.setPtr(offset, value);
}
}  // namespace

// Only the two inputs are written; the output words further on stay zero for the module to fill.
Record connectCarrier(const void* exchangeContext, const void* transmit, std::uint64_t size) {
    Record record(size);
    putPtr(record, layout::connect::kExchangeContext, exchangeContext);
    putPtr(record, layout::connect::kTransmit, transmit);
    return record;
}

// These records carry only the size word; any result the module writes, such as the new context at
// 8 after register or duplicate, is read back from them by the caller.
Record registerContext(std::uint64_t size) { return Record(size); }
Record dup(std::uint64_t size) { return Record(size); }
Record free(std::uint64_t size) { return Record(size); }
Record unregister(std::uint64_t size) { return Record(size); }
Record sameMedia(std::uint64_t size) { return Record(size); }
Record sizeOnly(std::uint64_t size) { return Record(size); }
Record length(std::uint64_t size) { return Record(size); }
Record logout(std::uint64_t size) { return Record(size); }
Record versupp(std::uint64_t size) { return Record(size); }
Record instance(std::uint64_t size) { return Record(size); }
Record idsBlock(std::uint64_t size) { return Record(size); }

// A null buffer with length 0 is the form Session::uniqueIdLength sends to ask for the length
// alone.
Record uniqueId(char* buffer, std::uint64_t length, std::uint64_t size) {
    Record record(size);
    put64(record, layout::unique::kLength, length);
    putPtr(record, layout::unique::kBuffer, buffer);
    return record;
}

// The mode block is passed through as given; Session sends an 8-byte block whose first byte holds
// kModeCreate or 0.
Record folderOpen(const char* name, std::uint64_t nameLength, const void* mode, std::uint64_t modeLength,
                  std::uint64_t size) {
    Record record(size);
    put64(record, layout::folder::kNameLength, nameLength);
    putPtr(record, layout::folder::kName, name);
    put64(record, layout::folder::kModeLength, modeLength);
    putPtr(record, layout::folder::kMode, mode);
    return record;
}

Record open(const void* mode, std::uint64_t modeLength, std::uint32_t fileNumber, std::uint64_t size) {
    Record record(size);
    put64(record, layout::open::kModeLength, modeLength);
    putPtr(record, layout::open::kMode, mode);
    put32(record, layout::open::kFileNumber, fileNumber);
    return record;
}

Record unlink(std::uint32_t fileNumber, std::uint64_t size) {
    Record record(size);
    put32(record, layout::unlink::kFileNumber, fileNumber);
    return record;
}

// The length field is both the request and, after the call, the place Session reads back the count
// not transferred.
Record io(std::uint64_t offset, std::uint64_t length, void* buffer, std::uint64_t size) {
    Record record(size);
    put64(record, layout::io::kOffset, offset);
    put64(record, layout::io::kLength, length);
    putPtr(record, layout::io::kBuffer, buffer);
    return record;
}

Record chsize(std::uint64_t newSize, std::uint64_t size) {
    Record record(size);
    put64(record, layout::chsize::kSize, newSize);
    return record;
}

Record login(const char* pin, std::uint64_t pinLength, std::uint64_t size) {
    Record record(size);
    put64(record, layout::login::kPinLength, pinLength);
    putPtr(record, layout::login::kPin, pin);
    return record;
}

Record passwdChange(const char* pin, std::uint64_t pinLength, std::uint64_t size) {
    Record record(size);
    put64(record, layout::passwd::kPinLength, pinLength);
    putPtr(record, layout::passwd::kPin, pin);
    return record;
}

Record passwdInfo(std::uint32_t kind, std::uint64_t size) {
    Record record(size);
    put32(record, layout::passwdInfo::kKind, kind);
    return record;
}

Record funCall(std::uint32_t id, const void* function, const void* argument, std::uint64_t size) {
    Record record(size);
    put32(record, layout::funCall::kId, id);
    putPtr(record, layout::funCall::kFunction, function);
    putPtr(record, layout::funCall::kArgument, argument);
    return record;
}
}  // namespace records

}  // namespace zvhost
