/*
 * Encodes and decodes the saved states of virtual cards. StateWriter appends big-endian fields,
 * PIN objects and the file tree, and seal closes them with a SHA-256 of everything written.
 * StateReader first checks size, digest, magic and version, then hands out fields, with every read
 * bounded by the body length. Its pins and fileTree enforce the writer's limits plus counter,
 * identifier and depth rules, so a malformed state is refused with StateError instead of being
 * built. saveStateFile and loadStateFile move a finished state to and from disk and wipe the
 * buffer.
 */
#include "sim/state_file.h"

#include <openssl/evp.h>

#include <cstdio>
#include <fstream>

namespace zvsim {

namespace {

constexpr std::size_t kDigestLength = 32;
constexpr std::size_t kMostDepth = 16;  // levels below the MF
constexpr std::size_t kMostFiles = 8192;
constexpr std::size_t kMostPins = 64;
constexpr std::size_t kMostPinPath = 8;
constexpr std::size_t kMostKey = 64;
// 16 << 20 is 16,777,216 bytes, so 16 MiB.
constexpr std::uintmax_t kMostStateFile = 16u << 20;

bytes sha256(const std::uint8_t* data, std::size_t length) {
    bytes digest(kDigestLength);
    unsigned int digestLength = 0;
    // A digest of any other length would break the fixed 32-byte trailer that the reader splits
    // off the end.
    if (EVP_Digest(data, length, digest.data(), &digestLength, EVP_sha256(), nullptr) != 1 ||
        digestLength != kDigestLength)
        throw StateError("cannot compute the state digest");
    return digest;
}

}  // namespace

StateWriter::StateWriter(const char (&magic)[kStateMagicLength + 1], std::uint16_t version) {
    out_.assign(magic, magic + kStateMagicLength);
    u16(version);
}

void StateWriter::u16(std::uint16_t value) {
    // High byte first: u16(0x1234) appends 12 34, and u32(0x01020304) appends 01 02 03 04.
    u8(static_cast<std::uint8_t>(value >> 8));
    u8(static_cast<std::uint8_t>(value));
}

void StateWriter::u32(std::uint32_t value) {
    u16(static_cast<std::uint16_t>(value >> 16));
    u16(static_cast<std::uint16_t>(value));
}

void StateWriter::shortString(const bytes& data) {
    if (data.size() > 0xFF) throw StateError("field too long to save");
    u8(static_cast<std::uint8_t>(data.size()));
    raw(data);
}

void StateWriter::pins(const SecurityState& security) {
    const auto& pins = security.pins();
    // At most 64 objects, so the count fits the single byte written before them.
    if (pins.size() > kMostPins) throw StateError("too many PIN objects to save");
    u8(static_cast<std::uint8_t>(pins.size()));
    for (const PinObject& pin : pins) {
        if (pin.directory.empty() || pin.directory.size() > kMostPinPath)
            throw StateError("PIN directory path to save");
        u8(pin.reference);
        u8(static_cast<std::uint8_t>(pin.directory.size()));
        for (std::uint16_t id : pin.directory) u16(id);
        u8(pin.triesLeft);
        u8(pin.triesMax);
        shortString(pin.key);
    }
}

void StateWriter::fileTree(const IsoFile& root) {
    std::size_t files = 0;
    file(root, files);
}

void StateWriter::file(const IsoFile& node, std::size_t& files) {
    // The count rises before this node's fields are written, so the root is the first of at most
    // 8192 files; the child limit keeps the count within the u16 written below.
    if (++files > kMostFiles || node.children.size() > 0xFFFF) throw StateError("too many files to save");
    u16(node.fid);
    u8(static_cast<std::uint8_t>(node.type));
    shortString(node.access);
    if (node.isDf()) {
        u16(static_cast<std::uint16_t>(node.children.size()));
        for (const auto& entry : node.children) file(*entry, files);
    } else {
        u16(static_cast<std::uint16_t>(node.data.size()));
        raw(node.data);
    }
}

bytes StateWriter::seal() {
    // The digest covers the magic, the version and every field, and goes last so the reader can
    // split it off the end.
    const bytes digest = sha256(out_.data(), out_.size());
    raw(digest);
    return std::move(out_);
}

StateReader::StateReader(const bytes& state, const char (&magic)[kStateMagicLength + 1], std::uint16_t oldest,
                         std::uint16_t newest, const char* notThisKind)
    : data_(state.data()), length_(0) {
    // The smallest possible state is 42 bytes: 8 of magic, 2 of version and 32 of digest.
    if (state.size() < kStateMagicLength + 2 + kDigestLength) throw StateError("state truncated");
    const std::size_t bodyLength = state.size() - kDigestLength;
    if (sha256(state.data(), bodyLength) != bytes(state.begin() + static_cast<std::ptrdiff_t>(bodyLength), state.end()))
        throw StateError("state digest does not match");
    // Reads stop at the body: for a 50-byte state length_ is 18, so the trailing digest can never
    // be read as a field.
    length_ = bodyLength;
    if (raw(kStateMagicLength) != bytes(magic, magic + kStateMagicLength)) throw StateError(notThisKind);
    version_ = u16();
    if (version_ < oldest || version_ > newest) throw StateError("unsupported state version");
}

void StateReader::need(std::size_t count) const {
    // Subtracting instead of adding keeps position_ + count from overflowing; position_ never
    // passes length_, so the subtraction cannot wrap.
    if (length_ - position_ < count) throw StateError("state truncated");
}

std::uint8_t StateReader::u8() {
    need(1);
    return data_[position_++];
}

std::uint16_t StateReader::u16() {
    // The high byte is read in its own statement because the operands of | are unsequenced;
    // reading both in one expression could take them in either order.
    const std::uint8_t high = u8();
    return static_cast<std::uint16_t>(high << 8 | u8());
}

std::uint32_t StateReader::u32() {
    const std::uint32_t high = u16();
    return high << 16 | u16();
}

bytes StateReader::raw(std::size_t count) {
    need(count);
    bytes value(data_ + position_, data_ + position_ + count);
    position_ += count;
    return value;
}

std::vector<PinObject> StateReader::pins() {
    std::vector<PinObject> pins;
    const std::uint8_t pinCount = u8();
    if (pinCount > kMostPins) throw StateError("too many PIN objects");
    for (std::uint8_t i = 0; i < pinCount; ++i) {
        PinObject pin;
        pin.reference = u8();
        const std::uint8_t pathLength = u8();
        if (pathLength == 0 || pathLength > kMostPinPath) throw StateError("wrong PIN directory length");
        for (std::uint8_t j = 0; j < pathLength; ++j) pin.directory.push_back(u16());
        pin.triesLeft = u8();
        pin.triesMax = u8();
        // Equal counts pass; for example, 3 left with a maximum of 3 is accepted, while 4 left
        // with a maximum of 3 is refused.
        if (pin.triesLeft > pin.triesMax) throw StateError("PIN tries left above the maximum");
        pin.key = shortString();
        if (pin.key.size() > kMostKey) {
            // The over-long key is wiped before the throw; otherwise it would be freed unwiped
            // when pin goes out of scope.
            wipe(pin.key);
            throw StateError("PIN key too long");
        }
        for (const PinObject& other : pins)
            if (other.reference == pin.reference) throw StateError("repeated PIN reference");
        pins.push_back(std::move(pin));
    }
    return pins;
}

std::unique_ptr<IsoFile> StateReader::fileTree(const IsoFileSystem& rules) {
    std::size_t files = 0;
    std::unique_ptr<IsoFile> root = file(rules, 0, files);
    if (root->fid != kMasterFile || !root->isDf()) throw StateError("the tree does not start at the MF");
    return root;
}

std::unique_ptr<IsoFile> StateReader::file(const IsoFileSystem& rules, std::size_t depth, std::size_t& files) {
    if (++files > kMostFiles) throw StateError("too many files");
    auto node = std::make_unique<IsoFile>();
    node->fid = u16();
    const std::uint8_t type = u8();
    if (type == static_cast<std::uint8_t>(FileType::Ef))
        node->type = FileType::Ef;
    else if (type == static_cast<std::uint8_t>(FileType::Df))
        node->type = FileType::Df;
    else
        throw StateError("unknown file type");
    node->access = shortString();
    if (node->access.size() != (node->isDf() ? rules.dfAccessLength() : rules.efAccessLength()))
        throw StateError("wrong security attribute length");
    if (!node->isDf()) {
        node->data = raw(u16());
        return node;
    }
    const std::uint16_t childCount = u16();
    // Depth counts levels below the MF: a DF at depth 16 may exist but must be empty, since its
    // children would exceed the bound.
    if (childCount && depth >= kMostDepth) throw StateError("file tree too deep");
    for (std::uint16_t i = 0; i < childCount; ++i) {
        std::unique_ptr<IsoFile> entry = file(rules, depth + 1, files);
        // Each child is checked against the reserved identifiers and against the siblings already
        // added; the root's own identifier is checked in fileTree instead.
        if (rules.reservedFid(entry->fid) || node->child(entry->fid))
            throw StateError("reserved or repeated file identifier");
        // The raw parent pointer stays valid because the node owns the child through the
        // unique_ptr it keeps.
        entry->parent = node.get();
        node->children.push_back(std::move(entry));
    }
    return node;
}

void checkPinDirectories(const std::vector<PinObject>& pins, const IsoFileSystem& files) {
    for (const PinObject& pin : pins) {
        const IsoFile* directory = files.find(pin.directory);
        // The path must resolve to a DF; a PIN object whose path names an EF is refused the same
        // as a missing one.
        if (!directory || !directory->isDf()) throw StateError("PIN object in a missing directory");
    }
}

void saveStateFile(bytes state, const std::string& path) {
    const std::string temporary = path + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(state.data()), static_cast<std::streamsize>(state.size()));
        out.flush();
        const bool written = static_cast<bool>(out);
        // The buffer is wiped as soon as the write ends, before success is known, so it holds no
        // state on either path.
        wipe(state);
        if (!written) {
            out.close();
            std::remove(temporary.c_str());
            throw StateError("cannot write " + temporary);
        }
    }
    // The target is touched only by this rename; on a failed write or rename the temporary file is
    // removed and the old target is left as it was.
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        std::remove(temporary.c_str());
        throw StateError("cannot replace " + path);
    }
}

bytes loadStateFile(const std::string& path) {
    // Opening at the end lets tellg report the file size before anything is read.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) throw StateError("cannot open " + path);
    const std::streamoff size = in.tellg();
    if (size < 0 || static_cast<std::uintmax_t>(size) > kMostStateFile)
        throw StateError("state file too large: " + path);
    in.seekg(0);
    bytes state(static_cast<std::size_t>(size));
    in.read(reinterpret_cast<char*>(state.data()), size);
    if (!in) {
        // A short or failed read wipes the partly filled buffer before the error is thrown.
        wipe(state);
        throw StateError("cannot read " + path);
    }
    return state;
}

}  // namespace zvsim
