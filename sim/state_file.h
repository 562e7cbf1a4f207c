#pragma once
// What every virtual card's saved state is built from: a writer and a reader of big-endian fields
// in which every length is checked against the data, the closing SHA-256 digest, the file tree
// and the PIN objects, and state files written whole (a temporary file renamed over the target)
// and read with a size bound. Session state (verified PINs, selection) is never saved: a token
// kept in a file is a token out of the reader.
//
// A state: magic (8 bytes) u16 version, the family's own fields, then usually
//   u8 pinCount, per PIN: u8 reference  u8 pathLength path(u16 each)  u8 triesLeft  u8 triesMax  u8 keyLength key
//   file tree from the MF, depth first: u16 fid  u8 type(1 EF, 2 DF)  u8 accessLength access
//       EF: u16 size  data     DF: u16 childCount  children
//   32-byte SHA-256 of everything before it
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "sim/file_system.h"
#include "sim/security_state.h"

namespace zvsim {

class StateError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

constexpr std::size_t kStateMagicLength = 8;

class StateWriter {
public:
    // Starts a state with its magic and version.
    StateWriter(const char (&magic)[kStateMagicLength + 1], std::uint16_t version);
    void u8(std::uint8_t value) { out_.push_back(value); }
    void u16(std::uint16_t value);
    void u32(std::uint32_t value);
    void raw(const bytes& data) { out_.insert(out_.end(), data.begin(), data.end()); }
    // A byte string with a one-byte length; longer strings are a bug of the caller.
    void shortString(const bytes& data);
    void pins(const SecurityState& security);
    void fileTree(const IsoFile& root);
    // The state closed by its digest.
    bytes seal();

private:
    void file(const IsoFile& file, std::size_t& files);
    bytes out_;
};

// Reads fields from a state whose digest checked; running past the end is a truncated state.
class StateReader {
public:
    // Checks the length, the digest, the magic (refused with notThisKind) and the version.
    StateReader(const bytes& state, const char (&magic)[kStateMagicLength + 1], std::uint16_t version,
                const char* notThisKind)
        : StateReader(state, magic, version, version, notThisKind) {}
    // As above, for a format that still reads its older versions oldest to newest.
    StateReader(const bytes& state, const char (&magic)[kStateMagicLength + 1], std::uint16_t oldest,
                std::uint16_t newest, const char* notThisKind);
    // The version of the state being read.
    std::uint16_t version() const { return version_; }
    std::uint8_t u8();
    std::uint16_t u16();
    std::uint32_t u32();
    bytes raw(std::size_t count);
    bytes shortString() { return raw(u8()); }
    // PIN objects: counters within their maximum, bounded paths and keys, no repeated reference.
    std::vector<PinObject> pins();
    // The file tree from the MF, with the access lengths of the file system's files and none of its
    // reserved or repeated identifiers; bounded in depth and count.
    std::unique_ptr<IsoFile> fileTree(const IsoFileSystem& rules);
    bool atEnd() const { return position_ == length_; }

private:
    void need(std::size_t count) const;
    std::unique_ptr<IsoFile> file(const IsoFileSystem& rules, std::size_t depth, std::size_t& files);
    const std::uint8_t* data_;
    std::size_t length_;
    std::size_t position_ = 0;
    std::uint16_t version_ = 0;
};

// Every PIN object lives in a directory of the tree.
void checkPinDirectories(const std::vector<PinObject>& pins, const IsoFileSystem& files);

// The state through a file. Saving writes a temporary file beside the target and renames it, so
// the target holds either the old or the new state; the buffer is wiped. Failures throw StateError.
void saveStateFile(bytes state, const std::string& path);
bytes loadStateFile(const std::string& path);

// Reads a state file and builds a card from it with load; the buffer is wiped whether load succeeds or throws.
template <class Load>
auto loadStateFileWith(const std::string& path, Load load) -> decltype(load(std::declval<const bytes&>())) {
    bytes state = loadStateFile(path);
    try {
        auto card = load(state);
        wipe(state);
        return card;
    } catch (...) {
        wipe(state);
        throw;
    }
}

}  // namespace zvsim
