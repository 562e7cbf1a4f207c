#pragma once
// The flat TLV rule of card answers: one tag byte, one length byte (or FF and a two-byte big-endian
// length), then the value. A tag 00 or FF ends the items (padding). Pure functions over a range of
// a buffer; every length is checked against the range, and an item that runs past it is malformed
// (CSCardException 0x6281).

#include <cstddef>
#include <cstdint>

#include "token/vuvozez.h"

namespace vuvozez {

// One flat TLV item: its value is [begin, begin + length) of the scanned buffer.
struct CTlvItem {
    bool found = false;
    unsigned char tag = 0;
    std::size_t begin = 0;
    std::size_t length = 0;

    std::size_t end() const { return begin + length; }
};

// Reads the item at position of data[.., end) into item and moves position past it. False, leaving
// item and position as they were, at end or at a terminating tag.
bool TlvNext(const bytes& data, std::size_t& position, std::size_t end, CTlvItem& item);

// The first item of data[begin, end) with the given tag; found is false when none comes before the
// end or a terminating tag.
CTlvItem TlvFind(const bytes& data, std::size_t begin, std::size_t end, unsigned char tag);

// The value of an item as bytes.
bytes TlvValue(const bytes& data, const CTlvItem& item);

// Big-endian number from the first four bytes at most of an item's value.
std::uint32_t TlvNumber(const bytes& data, const CTlvItem& item);

}  // namespace vuvozez
