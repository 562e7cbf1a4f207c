#pragma once
// Host argument records chosen to hurt: sizes below, at and above each entry's minimum, null and
// real pointers to buffers of exactly the lengths the record states (PINs not terminated within
// them), and numbers at and past every limit. Used by the hostile-record fuzz target and test.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "host/session.h"

namespace zvfuzz {

// Where the choices come from: the bytes of a fuzz input or a seeded generator.
class Choices {
public:
    virtual ~Choices() = default;
    virtual std::uint8_t byte() = 0;
    // A number in [0, bound).
    std::uint64_t below(std::uint64_t bound);
    // Any 64-bit number.
    std::uint64_t word();
};

class InputChoices : public Choices {
public:
    InputChoices(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    std::uint8_t byte() override { return position_ < size_ ? data_[position_++] : 0; }
    bool exhausted() const { return position_ >= size_; }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t position_ = 0;
};

class RandomChoices : public Choices {
public:
    explicit RandomChoices(std::uint64_t seed) : generator_(seed) {}
    std::uint8_t byte() override { return static_cast<std::uint8_t>(generator_()); }

private:
    std::mt19937_64 generator_;
};

// What one hostile call did.
struct HostileCall {
    std::uint32_t id = 0;
    std::uint64_t sizeWord = 0;   // the record's size as the record states it
    std::uint64_t minimum = 0;    // the least size the entry accepts
    std::uint32_t code = 0;       // the host code answered
    bool recordUnchanged = true;  // every byte of the record as before the call
    // What went wrong, empty when nothing did: a write outside the record or a buffer it names, a
    // code that is not a host code, or a record below the minimum that was not refused untouched.
    std::string fault;
};

// The entries every handle serves, with the least record size each accepts.
struct HostileEntry {
    std::uint32_t id;
    std::uint64_t minimum;
};
const std::vector<HostileEntry>& hostileEntries();

// Calls entry id of the session's handle with a record built from choices: on the session's context,
// or now and then on none. Register, duplicate, free and unregister get contexts of their own, and
// whatever context a call creates is freed again, so the session stays usable.
HostileCall callHostile(zvhost::Session& session, std::uint32_t id, Choices& choices);

}  // namespace zvfuzz
