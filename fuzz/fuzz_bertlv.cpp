// libFuzzer target: the BER-TLV reader over a card answer. The first two bytes name the tags that
// are searched for at every level; every child lies inside its parent.
#include <cstdlib>

#include "fuzz/answers.h"
#include "token/bertlv.h"

using vuvozez::bytes;
using vuvozez::CBERTLV;

namespace {

void walk(const CBERTLV& parent, const unsigned (&tags)[4], int depth) {
    if (depth > 6) return;
    for (unsigned tag : tags) {
        std::optional<CBERTLV> child = parent.getChild(tag);
        for (int count = 0; child && count < 64; ++count) {
            if (child->begin() < parent.begin() || child->begin() + child->length() > parent.begin() + parent.length())
                std::abort();
            (void)child->value();
            (void)child->number();
            if (child->constructed()) walk(*child, tags, depth + 1);
            const CBERTLV previous = *child;
            child = parent.getChild(tag, &previous);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const bytes response(data + 2, data + size);
    // Two tags from the input, a two-byte form, and the FCP/FCI templates' usual ones.
    const unsigned tags[4] = {data[0], data[1], 0x6F, static_cast<unsigned>(data[0]) | 0x5F00u * (data[1] & 1)};
    zvfuzz::tolerant([&] {
        const CBERTLV root = CBERTLV::fromResponse(response);
        if (root.begin() + root.length() > response.size()) std::abort();
        walk(root, tags, 0);
    });
    zvfuzz::tolerant([&] { walk(CBERTLV(response, 0, response.size()), tags, 0); });
    return 0;
}
