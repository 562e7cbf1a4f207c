#pragma once
// A BER-TLV reader over card answers: tags of one to three bytes, definite lengths of up to four
// length bytes, every length checked against the data it claims.

#include <cstddef>
#include <cstdint>
#include <optional>

#include "token/vuvozez.h"

namespace vuvozez {

// One item of a BER-TLV structure: the value is data[begin, begin + length). The reader keeps a
// pointer to the scanned bytes, which must outlive it and every child taken from it.
class CBERTLV {
public:
    // A constructed reader whose value is data[begin, begin + length); the range is clipped to data.
    CBERTLV(const bytes& data, std::size_t begin, std::size_t length, bool constructed = true, unsigned int tag = 0);
    // A constructed reader over a whole card answer: everything before SW1 SW2.
    static CBERTLV fromResponse(const bytes& response);

    // The child item with the given tag number, searched from the beginning of this value or, when
    // an earlier child is given, from just behind its value. Nothing when this item is primitive,
    // when no such child follows, or when the items up to it are malformed.
    std::optional<CBERTLV> getChild(unsigned int tag, const CBERTLV* after = nullptr) const;

    std::size_t begin() const { return begin_; }
    std::size_t length() const { return length_; }
    bool constructed() const { return constructed_; }
    // One byte b, or b + b2 * 0x100 (+ b3 * 0x10000) for the two- and three-byte forms.
    unsigned int tag() const { return tag_; }
    bytes value() const;
    // The value read as a big-endian number of at most its first four bytes (0 when empty).
    std::uint32_t number() const;
    const unsigned char* data() const { return data_->data() + begin_; }

private:
    const bytes* data_;
    std::size_t begin_;
    std::size_t length_;
    bool constructed_;
    unsigned int tag_;
};

}  // namespace vuvozez
