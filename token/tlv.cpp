/*
 * Reads flat TLV items from a byte range. TlvNext decodes one header and checks it against the
 * range, and TlvFind, TlvValue and TlvNumber build on it. Every bad length raises 0x6281 with this
 * file's name and line.
 */
#include "token/tlv.h"

namespace vuvozez {

namespace {
const wchar_t kSource[] = L"../token/tlv.cpp";

// An item's value must lie inside the buffer it was found in.
void checkItem(const bytes& data, const CTlvItem& item) {
    // The subtraction runs after the begin check, so begin + length is never formed and cannot
    // overflow. Begin 10 and length 5 in a 12-byte buffer fail because 2 < 5.
    if (item.begin > data.size() || data.size() - item.begin < item.length) ExternalRaise(0x6281, kSource, __LINE__);
}
}  // namespace

bool TlvNext(const bytes& data, std::size_t& position, std::size_t end, CTlvItem& item) {
    if (end > data.size()) ExternalRaise(0x6281, kSource, __LINE__);
    if (position >= end) return false;
    const unsigned char tag = data[position];
    // The tag is tested before any length byte is read, so a padding byte in the last position
    // ends the scan instead of raising.
    if (tag == 0x00 || tag == 0xFF) return false;
    if (end - position < 2) ExternalRaise(0x6281, kSource, __LINE__);
    std::size_t length = data[position + 1];
    std::size_t header = 2;
    if (length == 0xFF) {
        if (end - position < 4) ExternalRaise(0x6281, kSource, __LINE__);
        // In the long form, the bytes FF 01 2C give a length of 0x012C = 300 and a header of 4
        // bytes.
        length = (std::size_t(data[position + 2]) << 8) | data[position + 3];
        header = 4;
    }
    // end - position is at least header here, so this subtraction cannot wrap.
    if (end - position - header < length) ExternalRaise(0x6281, kSource, __LINE__);
    item.found = true;
    item.tag = tag;
    item.begin = position + header;
    item.length = length;
    position = item.end();
    return true;
}

CTlvItem TlvFind(const bytes& data, std::size_t begin, std::size_t end, unsigned char tag) {
    std::size_t position = begin;
    CTlvItem item;
    while (TlvNext(data, position, end, item)) {
        if (item.tag == tag) return item;
    }
    return CTlvItem();
}

bytes TlvValue(const bytes& data, const CTlvItem& item) {
    checkItem(data, item);
    return bytes(data.begin() + item.begin, data.begin() + item.end());
}

std::uint32_t TlvNumber(const bytes& data, const CTlvItem& item) {
    checkItem(data, item);
    std::uint32_t value = 0;
    // Only the first four bytes of a longer value count, so 01 02 03 04 05 gives 0x01020304; an
    // empty value gives 0.
    const std::size_t count = item.length < 4 ? item.length : 4;
    for (std::size_t i = 0; i < count; ++i) value = (value << 8) | data[item.begin + i];
    return value;
}

}  // namespace vuvozez
