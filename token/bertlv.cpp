/*
 * Reads BER-TLV items from a byte buffer without copying it: each CBERTLV is a window (begin,
 * length) over shared bytes. getChild walks the items inside a constructed window one by one and
 * returns a new window for the first with the wanted tag. Walks are chained by passing the
 * previous child, and value and number copy or decode a window.
 */
#include "token/bertlv.h"

#include <algorithm>

namespace vuvozez {

CBERTLV::CBERTLV(const bytes& data, std::size_t begin, std::size_t length, bool constructed, unsigned int tag)
    : data_(&data), constructed_(constructed), tag_(tag) {
    // Clipping keeps the window inside data: e.g. begin 10 and length 20 over 15 bytes give begin
    // 10 and length 5.
    begin_ = std::min(begin, data.size());
    length_ = std::min(length, data.size() - begin_);
}

CBERTLV CBERTLV::fromResponse(const bytes& response) {
    // An answer shorter than two bytes gives an empty window.
    return CBERTLV(response, 0, response.size() >= 2 ? response.size() - 2 : 0);
}

std::optional<CBERTLV> CBERTLV::getChild(unsigned int wanted, const CBERTLV* after) const {
    if (!constructed_) return std::nullopt;
    const bytes& data = *data_;
    const std::size_t end = begin_ + length_;
    std::size_t position = begin_;
    if (after) {
        // The earlier child must lie inside this value.
        if (after->data_ != data_ || after->begin_ < begin_ || after->begin_ + after->length_ > end)
            return std::nullopt;
        // Searching resumes behind the earlier child's value, so repeated calls visit same-tag
        // children in order.
        position = after->begin_ + after->length_;
    }
    while (position < end) {
        // Tag.
        const unsigned char first = data[position++];
        const bool constructed = (first & 0x20) != 0;
        unsigned int tag = first;
        // Low five bits of 1F mark a multi-byte tag, and a second byte with bit 8 set adds a
        // third: e.g. 9F 38 gives tag 0x389F.
        if ((first & 0x1F) == 0x1F) {
            if (position >= end) return std::nullopt;
            const unsigned char second = data[position++];
            if (second == 0x00 || second == 0x80 || second == 0x1E) return std::nullopt;
            tag += static_cast<unsigned int>(second) << 8;
            if (second & 0x80) {
                if (position >= end) return std::nullopt;
                const unsigned char third = data[position++];
                if (third & 0x80) return std::nullopt;
                tag += static_cast<unsigned int>(third) << 16;
            }
        }
        // Length.
        if (position >= end) return std::nullopt;
        const unsigned char lengthByte = data[position++];
        std::size_t length = lengthByte;
        // Indefinite length (80) and more than four length bytes are refused; e.g. 82 01 00 gives
        // 256.
        if (lengthByte == 0x80 || lengthByte > 0x84) return std::nullopt;
        if (lengthByte > 0x80) {
            const std::size_t count = lengthByte - 0x80;
            if (end - position < count) return std::nullopt;
            length = 0;
            for (std::size_t i = 0; i < count; ++i) length = (length << 8) | data[position++];
        }
        // The value must lie inside this item's value.
        if (length > end - position) return std::nullopt;
        // Only the tag number is compared; items with other tags are skipped whole, without
        // descending into them.
        if (tag == wanted) return CBERTLV(data, position, length, constructed, tag);
        position += length;
    }
    return std::nullopt;
}

bytes CBERTLV::value() const { return bytes(data_->begin() + begin_, data_->begin() + begin_ + length_); }

std::uint32_t CBERTLV::number() const {
    std::uint32_t result = 0;
    const std::size_t count = std::min<std::size_t>(length_, 4);
    // Longer values are read from their first four bytes only: e.g. 01 02 03 04 05 gives
    // 0x01020304.
    for (std::size_t i = 0; i < count; ++i) result = (result << 8) | (*data_)[begin_ + i];
    return result;
}

}  // namespace vuvozez
