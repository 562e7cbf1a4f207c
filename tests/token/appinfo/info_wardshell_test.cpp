// Token information of the Wardshell applet family on a scripted card.
#include <gtest/gtest.h>

#include "tests/token/scripted_sender.h"
#include "token/appinfo/info_wardshell.h"
#include "token/applet_wiring.h"

using namespace vuvozez;
using namespace zvtest;

namespace {
struct Fixture {
    ScriptedSender card;
    TestApplet applet{&card};
    // Wires the test applet as a Wardshell applet, so info() returns that family's info component.
    Fixture() { CAppletWiring::wardshell(applet); }
    IAppInfo* info() { return applet.info(); }
};
}  // namespace

TEST(InfoWardshell, IdentifierVersionAndFixedAnswers) {
    Fixture f;
    // The identifier comes from 80 CB 01 14 and the version from 00 CB 00 03, each returned as all
    // the data bytes of its answer.
    f.card.expect("80 CB 01 14 00", "00 1A 2B 3C 4D 90 00").expect("00 CB 00 03 00", "01 02 03 90 00");
    EXPECT_EQ(f.info()->id(2), hex("00 1A 2B 3C 4D"));
    EXPECT_EQ(f.info()->version(0), hex("01 02 03"));
    // The colour 255 and the FIPS answer are fixed: only the two commands above are exchanged.
    EXPECT_EQ(f.info()->color(), 255);
    EXPECT_FALSE(f.info()->isFips());
    EXPECT_EQ(f.card.pending(), 0u);
    EXPECT_EQ(f.card.exchanges.size(), 2u);
    f.card.expect("80 CB 01 14 00", "6A 88");
    // 6A 88 comes out as 0x6A82.
    EXPECT_EQ(codeOf([&] { f.info()->id(2); }), 0x6A82u);
}

TEST(InfoWardshell, MemoryFigures) {
    struct Case {
        bool total;
        const char* answer;
        std::uint32_t value;
        std::uint64_t code;
    };
    // Total memory (80 CB 01 10) and free memory (80 CB 01 11) accept four data bytes or two, read
    // big-endian. For example, 00 01 00 00 is 65536 and 12 34 is 0x1234. Zero, one, three or five
    // bytes give 0x6281, and status 6B 00 gives 0x6400.
    const Case cases[] = {
        {true, "00 01 00 00 90 00", 65536, 0},     {true, "12 34 90 00", 0x1234, 0},
        {false, "00 00 80 00 90 00", 0x8000, 0},   {false, "12 90 00", 0, 0x6281},
        {false, "01 02 03 90 00", 0, 0x6281},      {true, "90 00", 0, 0x6281},
        {true, "01 02 03 04 05 90 00", 0, 0x6281}, {false, "6B 00", 0, 0x6400},
    };
    for (const Case& c : cases) {
        Fixture f;
        f.card.expect(c.total ? "80 CB 01 10 00" : "80 CB 01 11 00", c.answer);
        std::uint32_t value = 0;
        EXPECT_EQ(codeOf([&] { value = c.total ? f.info()->memoryTotal() : f.info()->memoryFree(); }), c.code)
            << c.answer;
        if (!c.code) {
            EXPECT_EQ(value, c.value) << c.answer;
        }
    }
}

TEST(InfoWardshell, RandomInPiecesOfEight) {
    Fixture f;
    EXPECT_TRUE(f.info()->rnd(0).empty());
    EXPECT_TRUE(f.card.exchanges.empty());
    f.card.responder = [](const bytes& c) {
        // Each answer repeats the Le byte as many times as Le asks.
        bytes out(c[4], c[4]);
        out.insert(out.end(), {0x90, 0x00});
        return out;
    };
    const bytes r = f.info()->rnd(100);
    EXPECT_EQ(r.size(), 100u);
    // 100 bytes are asked for in pieces of eight: twelve commands of 8 bytes, then one of 4.
    ASSERT_EQ(f.card.exchanges.size(), 13u);
    for (std::size_t i = 0; i < 12; ++i) EXPECT_EQ(hexOf(f.card.exchanges[i].command), "00 84 00 00 08");
    EXPECT_EQ(hexOf(f.card.exchanges[12].command), "00 84 00 00 04");
    // An answer with fewer bytes than asked for is refused, and so is one with more.
    for (const char* answer : {"01 02 03 90 00", "01 02 03 04 05 06 07 08 09 90 00"}) {
        Fixture g;
        g.card.expect("00 84 00 00 08", answer);
        EXPECT_EQ(codeOf([&] { g.info()->rnd(8); }), 0x6281u) << answer;
    }
}
