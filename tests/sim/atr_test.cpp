// Every virtual card's answer-to-reset read as ISO/IEC 7816-3 lays it out: the interface bytes
// that T0 and each TDi announce, the historical bytes, and the check byte TCK (the XOR of T0 to
// the last historical byte) wherever a protocol other than T=0 is offered. A PC/SC reader
// refuses a card whose check byte is wrong or whose TA1 is a reserved value.
#include <gtest/gtest.h>

#include <set>

#include "sim/registry.h"

namespace zvsim {
namespace {

struct ParsedAtr {
    bool complete = false;  // every announced byte is there and nothing follows but TCK
    std::set<int> protocols;
    int ta1 = -1;
    bool hasTck = false;
    std::uint8_t tck = 0;
    std::uint8_t expectedTck = 0;
};

ParsedAtr parseAtr(const bytes& atr) {
    ParsedAtr parsed;
    if (atr.size() < 2) return parsed;
    std::size_t at = 1;
    const std::size_t historical = atr[1] & 0x0F;
    std::uint8_t indicator = atr[1] >> 4;
    ++at;
    for (int level = 1;; ++level) {
        if (indicator & 0x1) {
            if (at >= atr.size()) return parsed;
            if (level == 1) parsed.ta1 = atr[at];
            ++at;
        }
        if (indicator & 0x2) ++at;
        if (indicator & 0x4) ++at;
        if (!(indicator & 0x8)) break;
        if (at >= atr.size()) return parsed;
        parsed.protocols.insert(atr[at] & 0x0F);
        indicator = atr[at] >> 4;
        ++at;
    }
    at += historical;
    if (parsed.protocols.empty()) parsed.protocols.insert(0);
    parsed.hasTck = parsed.protocols != std::set<int>{0};
    if (at + (parsed.hasTck ? 1 : 0) != atr.size()) return parsed;
    for (std::size_t i = 1; i < at; ++i) parsed.expectedTck ^= atr[i];
    if (parsed.hasTck) parsed.tck = atr[at];
    parsed.complete = true;
    return parsed;
}

// TA1: the clock rate conversion Fi (high nibble) and the baud rate adjustment Di (low nibble);
// the reserved values of either make the byte invalid.
bool validTa1(int ta1) {
    const int fi = ta1 >> 4, di = ta1 & 0x0F;
    const bool fiReserved = fi == 7 || fi == 8 || fi == 14 || fi == 15;
    const bool diReserved = di == 0 || di >= 10;
    return !fiReserved && !diReserved;
}

TEST(Atr, TheCheckByteAndTa1OfEveryVirtualCardAreValid) {
    for (const VirtualCardRow& row : virtualCards()) {
        const bytes atr = row.fresh({})->atr();
        SCOPED_TRACE(std::string(row.model) + " (" + row.applets + "): " + toHex(atr));
        ASSERT_GE(atr.size(), 2u);
        EXPECT_EQ(atr[0], 0x3B) << "direct convention";
        const ParsedAtr parsed = parseAtr(atr);
        ASSERT_TRUE(parsed.complete) << "the interface and historical bytes do not fill the ATR";
        EXPECT_TRUE(!parsed.hasTck || parsed.tck == parsed.expectedTck)
            << "TCK " << int(parsed.tck) << ", the XOR gives " << int(parsed.expectedTck);
        EXPECT_TRUE(parsed.ta1 < 0 || validTa1(parsed.ta1)) << "TA1 " << parsed.ta1;
    }
}

TEST(Atr, TheParserSeesWhatACheckByteOrTa1GetsWrong) {
    struct Case {
        const char* atr;
        bool tckRight;
        bool ta1Valid;
    };
    const Case cases[] = {
        {"3B F2 18 00 00 C1 0A 31 FE 55 C8 06 75", true, true},
        {"3B F2 18 00 00 C1 0A 31 FE 55 C8 06 00", false, true},
        {"3B D5 00 FF 80 91 FE 1F C3 80 73 C8 21 10 13", true, false},
        {"3B 81 1F 00 CC 52", true, true},
    };
    for (const Case& c : cases) {
        const ParsedAtr parsed = parseAtr(hex(c.atr));
        ASSERT_TRUE(parsed.complete) << c.atr;
        EXPECT_EQ(parsed.tck == parsed.expectedTck, c.tckRight) << c.atr;
        EXPECT_EQ(parsed.ta1 < 0 || validTa1(parsed.ta1), c.ta1Valid) << c.atr;
    }
}

}  // namespace
}  // namespace zvsim
