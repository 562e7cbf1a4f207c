/*
 * Encodes and decodes the tag-length-value items of the Java and Zovev commands, and answers and
 * parses file items with them. append writes an item, and parse splits command data into a map
 * from tag to value. required picks one item of a fixed length from that map, and u16Of and
 * u16Bytes convert two-byte big-endian values. JavaFileSystem uses them to build a select answer
 * (fci) and to read the create items (parseTemplate).
 */
#include "sim/java/java_templates.h"

namespace zvsim {

namespace {

constexpr std::uint8_t kKindDirectory = 0x01;
constexpr std::uint8_t kKindFile = 0x02;

}  // namespace

namespace javaitems {

void append(bytes& out, std::uint8_t tag, const bytes& value) {
    out.push_back(tag);
    // Example: a 254-byte value gets the length FE, while a 255-byte value gets FF 00 FF and a
    // 300-byte value FF 01 2C.
    if (value.size() < 0xFF) {
        out.push_back(static_cast<std::uint8_t>(value.size()));
    } else {
        out.insert(out.end(),
                   {0xFF, static_cast<std::uint8_t>(value.size() >> 8), static_cast<std::uint8_t>(value.size())});
    }
    out.insert(out.end(), value.begin(), value.end());
}

Items parse(const bytes& data) {
    Items items;
    std::size_t position = 0;
    while (position < data.size()) {
        // A tag with no length byte is wrong data.
        if (data.size() - position < 2) fail(sw::kWrongData);
        const std::uint8_t tag = data[position];
        std::size_t length = data[position + 1];
        std::size_t header = 2;
        if (length == 0xFF) {
            if (data.size() - position < 4) fail(sw::kWrongData);
            // Long form; parse also accepts it for lengths below FF.
            length = static_cast<std::size_t>(data[position + 2]) << 8 | data[position + 3];
            header = 4;
        }
        // The header already fits, so the subtraction cannot wrap. A value running past the data,
        // or a tag already seen, is 6A80.
        if (data.size() - position - header < length || items.count(tag)) fail(sw::kWrongData);
        const auto first = data.begin() + static_cast<std::ptrdiff_t>(position + header);
        items[tag] = bytes(first, first + static_cast<std::ptrdiff_t>(length));
        position += header + length;
    }
    return items;
}

const bytes& required(const Items& items, std::uint8_t tag, std::size_t length) {
    auto found = items.find(tag);
    if (found == items.end() || found->second.size() != length) fail(sw::kWrongData);
    return found->second;
}

// Reads the first two bytes, so callers pass a value of at least two bytes (required with length
// 2).
std::uint16_t u16Of(const bytes& value) { return static_cast<std::uint16_t>(value[0] << 8 | value[1]); }

bytes u16Bytes(std::uint16_t value) {
    return {static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
}

}  // namespace javaitems

bytes JavaFileSystem::fci(const IsoFile& file) const {
    using javaitems::append;
    using javaitems::u16Bytes;
    bytes answer;
    append(answer, 0x01, {file.isDf() ? kKindDirectory : kKindFile});
    append(answer, 0x02, u16Bytes(file.fid));
    // A directory reports size 0; a file reports its data length.
    append(answer, 0x03, u16Bytes(file.isDf() ? 0 : static_cast<std::uint16_t>(file.data.size())));
    append(answer, 0x04, file.access);
    return answer;
}

FileSpec JavaFileSystem::parseTemplate(const bytes& data) const {
    using javaitems::required;
    using javaitems::u16Of;
    const javaitems::Items items = javaitems::parse(data);
    // Exactly four items, and each of the four checks below requires its own tag, so any other tag
    // is refused.
    if (items.size() != 4) fail(sw::kWrongData);
    FileSpec wanted;
    const std::uint8_t kind = required(items, 0x01, 1)[0];
    if (kind != kKindDirectory && kind != kKindFile) fail(sw::kWrongData);
    wanted.type = kind == kKindDirectory ? FileType::Df : FileType::Ef;
    wanted.fid = u16Of(required(items, 0x02, 2));
    wanted.size = u16Of(required(items, 0x03, 2));
    // A directory must be created with size 0.
    if (wanted.type == FileType::Df && wanted.size != 0) fail(sw::kWrongData);
    wanted.access = required(items, 0x04, kJavaAccessLength);
    return wanted;
}

}  // namespace zvsim
