// Token information of the Java, Zovev and JavaManager applets on a scripted card.
#include <gtest/gtest.h>

#include "tests/token/scripted_sender.h"
#include "token/appinfo/info_java.h"
#include "token/applet_wiring.h"

using namespace vuvozez;
using zvtest::codeOf;
using zvtest::hex;
using zvtest::hexOf;
using zvtest::ScriptedSender;

namespace {

// One applet family: which wiring to use, and the CLA INS pairs that its GET DATA and random
// commands begin with.
struct Family {
    const char* name;
    bool zovev;
    const char* getData;  // CLA INS of GET DATA
    const char* random;   // CLA INS of the random command
};
const Family kJava = {"Java", false, "00 CA", "80 17"};
const Family kZovev = {"Zovev", true, "80 02", "80 12"};
const Family kFamilies[] = {kJava, kZovev};

// Joins a CLA INS pair with the rest of an APDU.
std::string cmd(const char* claIns, const std::string& rest) { return std::string(claIns) + " " + rest; }

// Wires the applet as Zovev or Java; both give a CInfoJava.
struct InfoFixture {
    explicit InfoFixture(const Family& family) : applet(&card) {
        if (family.zovev)
            CAppletWiring::zovev(applet);
        else
            CAppletWiring::java(applet);
        info = static_cast<CInfoJava*>(applet.info());
    }
    ScriptedSender card;
    zvtest::TestApplet applet;
    CInfoJava* info;
};

// Item 07: identifier 00 1A 2B 3C, manufacturing date 20 24 05, colour 02.
const char kTokenItem[] = "07 0E 01 04 00 1A 2B 3C 04 03 20 24 05 05 01 02 90 00";

TEST(InfoJava, TokenItemAnswers) {
    for (const Family& family : kFamilies) {
        InfoFixture f(family);
        // Every call sends its own GET DATA for item 07, so id twice, colour, date and value(1)
        // take five exchanges. value(2) returns empty without one, and the sixth exchange is the
        // answer with an empty colour item.
        const std::string getData07 = cmd(family.getData, "01 07 00");
        f.card.expect(getData07, kTokenItem).expect(getData07, kTokenItem);
        EXPECT_EQ(f.info->id(2), hex("00 1A 2B 3C")) << family.name;
        // id(1) answers the same identifier as id(2).
        EXPECT_EQ(f.info->id(1), hex("00 1A 2B 3C"));
        f.card.expect(getData07, kTokenItem).expect(getData07, kTokenItem);
        EXPECT_EQ(f.info->color(), 0x02);
        EXPECT_EQ(f.info->ManufacturingDate(), hex("20 24 05"));
        f.card.expect(getData07, kTokenItem);
        EXPECT_EQ(f.info->value(1), hex("20 24 05"));
        EXPECT_TRUE(f.info->value(2).empty());
        f.card.expect(getData07, "07 05 01 01 09 05 00 90 00");
        EXPECT_EQ(f.info->color(), 0);  // an empty colour item
        EXPECT_EQ(f.card.pending(), 0u);
        EXPECT_EQ(f.card.exchanges.size(), 6u);
        // 258 is 256 data bytes plus two status bytes.
        EXPECT_EQ(f.card.exchanges[0].capacity, 258u);
    }
}

TEST(InfoJava, VersionAndMemory) {
    for (const Family& family : kFamilies) {
        InfoFixture f(family);
        // The version comes from item 11, total memory from item 13 and free memory from item 14,
        // all read big-endian, so 00 01 00 00 is 65536. Item 14's length byte FF is followed by
        // the two-byte length 00 02.
        f.card.expect(cmd(family.getData, "01 11 00"), "11 02 01 05 90 00")
            .expect(cmd(family.getData, "01 13 00"), "13 04 00 01 00 00 90 00")
            .expect(cmd(family.getData, "01 14 00"), "14 FF 00 02 12 34 90 00");
        EXPECT_EQ(f.info->version(0), hex("01 05")) << family.name;
        EXPECT_EQ(f.info->memoryTotal(), 65536u);
        EXPECT_EQ(f.info->memoryFree(), 0x1234u);
        EXPECT_EQ(f.card.pending(), 0u);
    }
}

TEST(InfoJava, MalformedAnswersAre6281) {
    struct Case {
        const char* name;
        const char* command;
        const char* answer;
        std::function<void(CInfoJava&)> call;
        std::uint64_t code;
    };
    // Each case feeds one malformed answer to the Java family, and all of them fail with 6281
    // except the two card statuses: 67 07 maps to 6A82, and 69 82 comes back as 6900.
    const std::vector<Case> cases = {
        {"first item has tag 00", "00 CA 01 07 00", "00 04 01 02 00 01 90 00", [](CInfoJava& i) { i.id(2); }, 0x6281},
        {"no data", "00 CA 01 07 00", "90 00", [](CInfoJava& i) { i.id(2); }, 0x6281},
        {"no sub-item 01", "00 CA 01 07 00", "07 03 05 01 02 90 00", [](CInfoJava& i) { i.id(2); }, 0x6281},
        {"sub-item past its item", "00 CA 01 07 00", "07 03 01 04 00 1A 2B 3C 90 00", [](CInfoJava& i) { i.id(2); },
         0x6281},
        {"item past the data", "00 CA 01 07 00", "07 08 01 04 00 1A 90 00", [](CInfoJava& i) { i.id(2); }, 0x6281},
        {"long length cut", "00 CA 01 07 00", "07 FF 00 90 00", [](CInfoJava& i) { i.id(2); }, 0x6281},
        {"another item only", "00 CA 01 13 00", "14 02 00 10 90 00", [](CInfoJava& i) { i.memoryTotal(); }, 0x6281},
        {"no colour item", "00 CA 01 07 00", "07 06 01 04 00 1A 2B 3C 90 00", [](CInfoJava& i) { i.color(); }, 0x6281},
        {"card status in the dialect", "00 CA 01 11 00", "67 07", [](CInfoJava& i) { i.version(0); }, 0x6A82},
        {"card status", "00 CA 01 14 00", "69 82", [](CInfoJava& i) { i.memoryFree(); }, 0x6900},
    };
    for (const Case& c : cases) {
        InfoFixture f(kJava);
        f.card.expect(c.command, c.answer);
        EXPECT_EQ(codeOf([&] { c.call(*f.info); }), c.code) << c.name;
    }
}

TEST(InfoJava, RandomBytesInPiecesOf32) {
    for (const Family& family : kFamilies) {
        InfoFixture f(family);
        EXPECT_TRUE(f.info->rnd(0).empty());
        EXPECT_TRUE(f.card.exchanges.empty());
        // Answers as many A5 bytes as each command's last byte asks for.
        f.card.responder = [](const bytes& command) {
            bytes answer(command[4], 0xA5);
            answer.insert(answer.end(), {0x90, 0x00});
            return answer;
        };
        // 100 bytes are asked in pieces of 32: 20, 20, 20 and then 04.
        EXPECT_EQ(f.info->rnd(100).size(), 100u);
        EXPECT_EQ(f.card.commandsHex(),
                  (std::vector<std::string>{cmd(family.random, "00 00 20"), cmd(family.random, "00 00 20"),
                                            cmd(family.random, "00 00 20"), cmd(family.random, "00 00 04")}))
            << family.name;
    }
    // A card that answers fewer bytes than asked: refused, not asked again and again.
    InfoFixture f(kJava);
    // A short answer fails with 6281 after one exchange instead of asking for the rest, and an
    // empty answer fails the same way.
    f.card.expect("80 17 00 00 20", "01 02 03 90 00");
    EXPECT_EQ(codeOf([&] { f.info->rnd(40); }), 0x6281u);
    f.card.expect("80 17 00 00 08", "90 00");
    EXPECT_EQ(codeOf([&] { f.info->rnd(8); }), 0x6281u);
    EXPECT_EQ(f.card.pending(), 0u);
}

TEST(InfoJava, FipsModeFromFile000AReadOnce) {
    struct Case {
        const char* content;
        bool fips;
    };
    for (const Family& family : kFamilies) {
        // In these cases the second byte decides: 00 gives false, while 01 and 80 give true,
        // whatever the first byte.
        for (const Case& c : {Case{"00 00", false}, Case{"00 01", true}, Case{"FF 80", true}, Case{"01 00", false}}) {
            InfoFixture f(family);
            // 16 marks a state not yet read; after a read it is 255 for FIPS and 0 otherwise.
            EXPECT_EQ(f.info->fipsState(), 16);
            const std::string select =
                family.zovev ? "80 03 08 04 06 66 66 50 00 00 0A 00" : "00 A4 08 04 06 66 66 50 00 00 0A 00";
            const std::string read = family.zovev ? "80 1C 00 00 04 0E 02 00 00 02" : "80 18 00 00 04 0E 02 00 00 02";
            f.card.expect(select, "01 01 02 03 02 00 02 90 00").expect(read, std::string(c.content) + " 90 00");
            EXPECT_EQ(f.info->isFips(), c.fips) << family.name << " " << c.content;
            // The second isFips answers from the stored state, so only two exchanges are made.
            EXPECT_EQ(f.info->isFips(), c.fips);
            EXPECT_EQ(f.info->fipsState(), c.fips ? 255 : 0);
            EXPECT_EQ(f.card.exchanges.size(), 2u);
        }
    }
    // A failed read is not remembered: the next call asks again.
    InfoFixture f(kJava);
    f.card.expect("00 A4 08 04 06 66 66 50 00 00 0A 00", "6A 82");
    // A failed select leaves the state at 16, so the next isFips goes to the card again.
    EXPECT_EQ(codeOf([&] { f.info->isFips(); }), 0x6A82u);
    EXPECT_EQ(f.info->fipsState(), 16);
    f.card.expect("00 A4 08 04 06 66 66 50 00 00 0A 00", "01 01 02 03 02 00 02 90 00")
        .expect("80 18 00 00 04 0E 02 00 00 02", "00 01 90 00");
    EXPECT_TRUE(f.info->isFips());
}

TEST(InfoJava, OperationsTheFamilyDoesNotOffer) {
    InfoFixture f(kJava);
    // A CInfoJavaManager built over the same applet.
    CInfoJavaManager manager(&f.applet);
    EXPECT_EQ(codeOf([&] { manager.isFips(); }), 0xFACEu);
    EXPECT_EQ(codeOf([&] { manager.rnd(8); }), 0xFACEu);
    EXPECT_EQ(codeOf([&] { manager.memoryFree(); }), 0xFACEu);
    // These three calls fail with 0xFACE and send nothing.
    EXPECT_TRUE(f.card.exchanges.empty());
}

TEST(InfoJavaManager, IdentifierAndVersion) {
    InfoFixture f(kJava);
    CInfoJavaManager manager(&f.applet);
    // id joins the data of every 46 item and skips other items, so 01 02 and 03 04 05 give five
    // bytes.
    f.card.expect("80 CA 00 46 00", "46 02 01 02 47 01 FF 46 03 03 04 05 90 00");
    EXPECT_EQ(manager.id(2), hex("01 02 03 04 05"));
    f.card.expect("80 CA 9F 7F 00", "9F 7F 0B 00 01 02 03 04 05 06 07 08 09 0A 0B 90 00");
    EXPECT_EQ(manager.version(0), hex("09 08"));  // data bytes 12 and 11

    struct Case {
        const char* command;
        const char* answer;
        bool version;
        std::uint64_t code;
    };
    // The failing cases are an answer without item 46, an item longer than the data, and a 9F 7F
    // answer of 12 bytes, too short for byte 12. Each of these fails with 6281, while 6A 88 comes
    // back as 6A82.
    const Case cases[] = {
        {"80 CA 00 46 00", "47 01 00 90 00", false, 0x6281},     // no item 46
        {"80 CA 00 46 00", "46 04 01 02 90 00", false, 0x6281},  // past the data
        {"80 CA 00 46 00", "6A 88", false, 0x6A82},
        {"80 CA 9F 7F 00", "9F 7F 0A 00 01 02 03 04 05 06 07 08 90 00", true, 0x6281},  // 12 data bytes
    };
    for (const Case& c : cases) {
        f.card.expect(c.command, c.answer);
        EXPECT_EQ(codeOf([&] { c.version ? manager.version(0) : manager.id(2); }), c.code) << c.answer;
    }
    EXPECT_EQ(f.card.pending(), 0u);
}

}  // namespace
