#pragma once
// The Java and Zovev applets' side of their file system and their command data: the items that
// every command and answer carries (tag, length, value), the create items and the flat item list
// a select answers. Everything else (tree, selection, reading, updating, access checks, memory)
// is the ISO file system's.
#include <cstdint>
#include <map>

#include "sim/file_system.h"

namespace zvsim {

constexpr std::size_t kJavaAccessLength = 5;  // file: the read byte then the write byte four times

namespace javaitems {

using Items = std::map<std::uint8_t, bytes>;

// Appends tag, the length (one byte below FF, else FF and two bytes) and the value.
void append(bytes& out, std::uint8_t tag, const bytes& value);
// The items of command data; a repeated tag or a length past the data is 6A80.
Items parse(const bytes& data);
// The value of the item with this tag, which must have this length; anything else is 6A80.
const bytes& required(const Items& items, std::uint8_t tag, std::size_t length);
// A two-byte big-endian value, as the size, offset and identifier items carry.
std::uint16_t u16Of(const bytes& value);
bytes u16Bytes(std::uint16_t value);

}  // namespace javaitems

class JavaFileSystem : public IsoFileSystem {
public:
    JavaFileSystem(std::uint32_t totalMemory, const SecurityState& security)
        : IsoFileSystem(totalMemory, security, kJavaAccessLength, kJavaAccessLength) {}
    // The select answer: 01 kind, 02 fid, 03 size, 04 the five access bytes.
    bytes fci(const IsoFile& file) const;
    // The create items 01, 02, 03, 04 (each required, of its length); anything else is 6A80.
    FileSpec parseTemplate(const bytes& items) const;
};

}  // namespace zvsim
