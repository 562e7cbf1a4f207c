// libFuzzer target: the flat TLV reader over arbitrary bytes. Every item it returns lies inside the
// scanned range; a violation aborts.
#include <cstdlib>

#include "fuzz/answers.h"
#include "token/tlv.h"

using vuvozez::bytes;
using vuvozez::CTlvItem;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    // The first byte bounds the scanned range from the end, so that items cut by the range are tried too.
    const bytes input(data + 1, data + size);
    const std::size_t end = input.size() - std::min<std::size_t>(input.size(), data[0] & 0x0F);
    zvfuzz::tolerant([&] {
        std::size_t position = 0;
        CTlvItem item;
        while (vuvozez::TlvNext(input, position, end, item)) {
            if (item.end() > end || position > end || item.begin > item.end()) std::abort();
            (void)vuvozez::TlvValue(input, item);
            (void)vuvozez::TlvNumber(input, item);
        }
    });
    for (unsigned tag : {0x80u, 0x81u, 0x82u, 0x86u, 0x87u, 0x8Eu, static_cast<unsigned>(data[0])}) {
        zvfuzz::tolerant([&] {
            const CTlvItem item = vuvozez::TlvFind(input, 0, end, static_cast<unsigned char>(tag));
            if (item.found && item.end() > end) std::abort();
            if (item.found) (void)vuvozez::TlvValue(input, item);
        });
    }
    return 0;
}
