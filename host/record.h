#pragma once
// Host argument records, byte by byte: 64-bit little-endian layout, every record starting with
// its own 64-bit size word. The offsets here are the host's; the module's definitions are never used.
#include <cstdint>
#include <vector>

namespace zvhost {

// A zero-filled record of exactly the size the host chose (at least the 8 bytes of the size
// word), with that size in the size word. Field accessors throw std::out_of_range past the end.
class Record {
public:
    explicit Record(std::uint64_t size);

    std::uint64_t size() const { return bytes_.size(); }  // bytes allocated
    void* data() { return bytes_.data(); }
    const void* data() const { return bytes_.data(); }
    bool fits(std::size_t offset, std::size_t width) const { return offset + width <= bytes_.size(); }

    std::uint8_t u8(std::size_t offset) const;
    std::uint32_t u32(std::size_t offset) const;
    std::uint64_t u64(std::size_t offset) const;
    void* ptr(std::size_t offset) const;
    void setU8(std::size_t offset, std::uint8_t value);
    void setU32(std::size_t offset, std::uint32_t value);
    void setU64(std::size_t offset, std::uint64_t value);
    void setPtr(std::size_t offset, const void* value);

    std::uint64_t sizeWord() const { return u64(0); }

    // True when every byte in [offset, end) is zero.
    bool zeroFrom(std::size_t offset) const;
    // A copy of the raw bytes, to check that a failed call left the record as it was.
    std::vector<std::uint8_t> snapshot() const { return bytes_; }

private:
    void check(std::size_t offset, std::size_t width) const;
    std::vector<std::uint8_t> bytes_;
};

// Offsets and full sizes of the host records.
namespace layout {
constexpr std::size_t kSize = 0;

namespace connect {  // connect carrier
constexpr std::uint64_t kRecordSize = 96;
constexpr std::size_t kExchangeContext = 32, kTransmit = 40;
constexpr std::size_t kOutWords[5] = {64, 68, 72, 76, 80};
}  // namespace connect
namespace reg {  // register and duplicate: new context at 8
constexpr std::uint64_t kRecordSize = 48, kDupRecordSize = 16;
constexpr std::size_t kContext = 8;
}  // namespace reg
constexpr std::uint64_t kFreeSize = 8, kUnregisterSize = 16, kSameMediaSize = 56, kSizeOnlySize = 8;
namespace unique {
constexpr std::uint64_t kRecordSize = 24;
constexpr std::size_t kLength = 8, kBuffer = 16;
}  // namespace unique
namespace folder {
constexpr std::uint64_t kRecordSize = 40;
constexpr std::size_t kNameLength = 8, kName = 16, kModeLength = 24, kMode = 32;
}  // namespace folder
namespace open {
constexpr std::uint64_t kRecordSize = 48;
constexpr std::size_t kModeLength = 8, kMode = 16, kFileNumber = 40;
}  // namespace open
namespace unlink {
constexpr std::uint64_t kRecordSize = 32;
constexpr std::size_t kFileNumber = 24;
}  // namespace unlink
namespace io {  // read and write
constexpr std::uint64_t kRecordSize = 32;
constexpr std::size_t kOffset = 8, kLength = 16, kBuffer = 24;
}  // namespace io
namespace chsize {
constexpr std::uint64_t kRecordSize = 16;
constexpr std::size_t kSize = 8;
}  // namespace chsize
namespace length {
constexpr std::uint64_t kRecordSize = 16;
constexpr std::size_t kLength = 8;
}  // namespace length
namespace login {  // login and prime
constexpr std::uint64_t kRecordSize = 32;
constexpr std::size_t kPinLength = 8, kPin = 16, kTriesLeft = 24;
}  // namespace login
namespace passwd {  // password change
constexpr std::uint64_t kRecordSize = 24;
constexpr std::size_t kPinLength = 8, kPin = 16;
}  // namespace passwd
namespace passwdInfo {
constexpr std::uint64_t kRecordSize = 32;
constexpr std::size_t kKind = 8, kLongest = 16, kShortest = 24;
}  // namespace passwdInfo
constexpr std::uint64_t kLogoutSize = 8;
namespace versupp {
constexpr std::uint64_t kRecordSize = 24;
constexpr std::size_t kVersion = 8, kReserved = 16;
}  // namespace versupp
namespace instance {
constexpr std::uint64_t kRecordSize = 16;
constexpr std::size_t kResource = 8;
}  // namespace instance
namespace ids {
constexpr std::uint64_t kRecordSize = 24;
constexpr std::size_t kCount = 8, kRows = 16;
}  // namespace ids
namespace funCall {
constexpr std::uint64_t kRecordSize = 32;
constexpr std::size_t kId = 8, kFunction = 16, kArgument = 24;
}  // namespace funCall
}  // namespace layout

// Mode-block flag asking for a missing folder or file to be created.
constexpr std::uint8_t kModeCreate = 0x08;

// Builders. Each takes the record size last (the full size by default); a smaller size gives a
// too-small record in which only the fields that fit are filled.
namespace records {
Record connectCarrier(const void* exchangeContext, const void* transmit,
                      std::uint64_t size = layout::connect::kRecordSize);
Record registerContext(std::uint64_t size = layout::reg::kRecordSize);
Record dup(std::uint64_t size = layout::reg::kDupRecordSize);
Record free(std::uint64_t size = layout::kFreeSize);
Record unregister(std::uint64_t size = layout::kUnregisterSize);
Record sameMedia(std::uint64_t size = layout::kSameMediaSize);
Record sizeOnly(std::uint64_t size = layout::kSizeOnlySize);  // restore, close folder, clear folder, close file
Record uniqueId(char* buffer, std::uint64_t length, std::uint64_t size = layout::unique::kRecordSize);
Record folderOpen(const char* name, std::uint64_t nameLength, const void* mode, std::uint64_t modeLength,
                  std::uint64_t size = layout::folder::kRecordSize);
Record open(const void* mode, std::uint64_t modeLength, std::uint32_t fileNumber,
            std::uint64_t size = layout::open::kRecordSize);
Record unlink(std::uint32_t fileNumber, std::uint64_t size = layout::unlink::kRecordSize);
Record io(std::uint64_t offset, std::uint64_t length, void* buffer, std::uint64_t size = layout::io::kRecordSize);
Record chsize(std::uint64_t newSize, std::uint64_t size = layout::chsize::kRecordSize);
Record length(std::uint64_t size = layout::length::kRecordSize);
Record login(const char* pin, std::uint64_t pinLength, std::uint64_t size = layout::login::kRecordSize);
Record passwdChange(const char* pin, std::uint64_t pinLength, std::uint64_t size = layout::passwd::kRecordSize);
Record passwdInfo(std::uint32_t kind, std::uint64_t size = layout::passwdInfo::kRecordSize);
Record logout(std::uint64_t size = layout::kLogoutSize);
Record versupp(std::uint64_t size = layout::versupp::kRecordSize);
Record instance(std::uint64_t size = layout::instance::kRecordSize);
Record idsBlock(std::uint64_t size = layout::ids::kRecordSize);
Record funCall(std::uint32_t id, const void* function, const void* argument,
               std::uint64_t size = layout::funCall::kRecordSize);
}  // namespace records

// Reads of memory the module hands out (tables, rows, resource words), copied byte by byte.
std::uint64_t peekU64(const void* address, std::size_t offset = 0);
std::uint32_t peekU32(const void* address, std::size_t offset = 0);
const void* peekPtr(const void* address, std::size_t offset = 0);

}  // namespace zvhost
