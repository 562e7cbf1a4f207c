// CInfoPro on a scripted card.
#include <gtest/gtest.h>

#include "tests/token/scripted_sender.h"
#include "token/appinfo/info_pro.h"
#include "token/applet_wiring.h"

using namespace vuvozez;
using zvtest::codeOf;
using zvtest::hex;
using zvtest::ScriptedSender;

namespace {

// The answer to the select of the 6666 directory that each memory query on this card sends first;
// it ends in the success status 90 00.
const char kDirFci[] = "6F 0A 82 03 38 00 00 86 03 00 00 00 90 00";

struct InfoFixture {
    // Wires the test applet as a PRO applet on the scripted card. The cast below relies on that
    // wiring installing a CInfoPro as the info component.
    InfoFixture() : applet(&card) {
        CAppletWiring::pro(applet);
        info = static_cast<CInfoPro*>(applet.info());
    }
    // A sender with reader control that answers the PRO configuration with these bytes.
    void configuration(const bytes& answer) {
        // Every reader-control call must use code 0x9C41264C. The request 02 00 00 00 always gets
        // the same eight bytes, which id(1) reads. Any other request must be the configuration
        // query and gets answer, so an empty answer suits tests that only call id(1).
        card.onControl = [answer](unsigned int code, const bytes& in, bytes& out) {
            EXPECT_EQ(code, 0x9C41264Cu);
            if (in == hex("02 00 00 00")) {
                out = hex("10 20 30 40 01 02 03 04");
                return;
            }
            EXPECT_EQ(in, hex("01 00 00 00 C0 AA 00 00 08 00 00 00"));
            out = answer;
        };
    }
    ScriptedSender card;
    zvtest::TestApplet applet;
    CInfoPro* info;
};

TEST(InfoPro, TokenIdentifierIsDataBytes10To15) {
    InfoFixture f;
    // Four answers to the same command: 16 data bytes, then 18, then 15, then status 6A 88. The
    // first two both yield bytes 10 to 15. Fifteen bytes are too few and give 0x6281, and 6A 88
    // comes out as 0x6A82.
    f.card.expect("00 CA 01 81 00", "00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 90 00");
    f.card.expect("00 CA 01 81 00", "00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11 90 00");
    f.card.expect("00 CA 01 81 00", "00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 90 00");
    f.card.expect("00 CA 01 81 00", "6A 88");
    EXPECT_EQ(f.info->id(2), hex("0A 0B 0C 0D 0E 0F"));
    // id(3) sends the same command as id(2) and is given the second, 18-byte answer.
    EXPECT_EQ(f.info->id(3), hex("0A 0B 0C 0D 0E 0F"));
    EXPECT_EQ(codeOf([&] { f.info->id(2); }), 0x6281u);
    EXPECT_EQ(codeOf([&] { f.info->id(2); }), 0x6A82u);
    // The first exchange offered a 258-byte buffer: room for 256 data bytes and the two-byte
    // status word.
    EXPECT_EQ(f.card.exchanges[0].capacity, 258u);
}

TEST(InfoPro, BasicInformationBlockNeedsReaderControl) {
    InfoFixture f;
    // Before onControl is set, the sender has no reader control, so id(1) raises 0xFACE.
    EXPECT_EQ(codeOf([&] { f.info->id(1); }), 0xFACEu);
    f.configuration({});
    // The last four bytes of the 02 00 00 00 answer, 01 02 03 04, come back reversed as 04 03 02
    // 01.
    EXPECT_EQ(f.info->id(1), hex("04 03 02 01"));
    f.card.onControl = [](unsigned int, const bytes&, bytes& out) { out = hex("01 02 03 04 05 06 07"); };
    // Seven bytes are one short of the eight expected, which gives 0x6281.
    EXPECT_EQ(codeOf([&] { f.info->id(1); }), 0x6281u);
    // id(1) goes only through reader control and sends no APDU.
    EXPECT_TRUE(f.card.exchanges.empty());
}

TEST(InfoPro, VersionIsTheFirstTwoDataBytes) {
    InfoFixture f;
    f.card.expect("00 CA 01 82 00", "04 02 07 90 00").expect("00 CA 01 82 00", "04 90 00");
    EXPECT_EQ(f.info->version(0), hex("04 02"));
    // One data byte is too few for the two-byte version.
    EXPECT_EQ(codeOf([&] { f.info->version(0); }), 0x6281u);
}

TEST(InfoPro, MemoryFigures) {
    InfoFixture f;
    const char* selectRoot = "00 A4 08 00 02 66 66 00";
    f.card.expect(selectRoot, kDirFci).expect("00 CA 01 8A 00", "12 34 90 00");
    f.card.expect(selectRoot, kDirFci).expect("00 CA 01 8A 00", "12 34 56 90 00");
    f.card.expect(selectRoot, kDirFci).expect("00 CA 01 8A 00", "12 90 00");
    f.card.expect(selectRoot, kDirFci).expect("00 CA 01 89 00", "00 00 00 40 90 00");
    f.card.expect(selectRoot, kDirFci).expect("00 CA 01 89 00", "00 00 00 90 00");
    f.card.expect(selectRoot, "6A 82");
    // Free memory needs exactly two data bytes, read big-endian, so 12 34 is 0x1234. Three bytes
    // and one byte both give 0x6281.
    EXPECT_EQ(f.info->memoryFree(), 0x1234u);
    EXPECT_EQ(codeOf([&] { f.info->memoryFree(); }), 0x6281u);
    EXPECT_EQ(codeOf([&] { f.info->memoryFree(); }), 0x6281u);
    // Total memory takes four data bytes: 00 00 00 40 is 64, returned as 64 × 1024. Three bytes
    // give 0x6281.
    EXPECT_EQ(f.info->memoryTotal(), 64u * 1024u);
    EXPECT_EQ(codeOf([&] { f.info->memoryTotal(); }), 0x6281u);
    // A failing select (6A 82) ends the query before any GET DATA is sent and raises 0x6A82.
    EXPECT_EQ(codeOf([&] { f.info->memoryTotal(); }), 0x6A82u);
    EXPECT_EQ(f.card.pending(), 0u);
}

TEST(InfoPro, RandomBytesInCommandsOfAtMost240) {
    InfoFixture f;
    // A request for zero bytes returns an empty result without any exchange.
    EXPECT_TRUE(f.info->rnd(0).empty());
    EXPECT_TRUE(f.card.exchanges.empty());

    // Each command is answered with as many 0x5A bytes as its fifth byte (Le) asks for, then 90
    // 00.
    f.card.responder = [](const bytes& command) {
        bytes answer(command.at(4), 0x5A);
        answer.push_back(0x90);
        answer.push_back(0x00);
        return answer;
    };
    EXPECT_EQ(f.info->rnd(100).size(), 100u);
    ASSERT_EQ(f.card.exchanges.size(), 1u);
    EXPECT_EQ(f.card.exchanges[0].command, hex("00 84 00 00 64"));
    EXPECT_EQ(f.info->rnd(500).size(), 500u);
    // The first command is from rnd(100). The 500 bytes are asked for as 240 + 240 + 20, since F0
    // is 240 and 14 is 20.
    EXPECT_EQ(f.card.commandsHex(),
              (std::vector<std::string>{"00 84 00 00 64", "00 84 00 00 F0", "00 84 00 00 F0", "00 84 00 00 14"}));

    // Clearing the responder makes the card use its queue of expected commands again.
    f.card.responder = nullptr;
    f.card.expect("00 84 00 00 08", "01 02 03 90 00");
    // Three bytes given for eight asked gives 0x6281.
    EXPECT_EQ(codeOf([&] { f.info->rnd(8); }), 0x6281u);
}

// No reader control means not FIPS, cached, no APDU.
TEST(InfoPro, WithoutReaderControlNotFipsAndCached) {
    InfoFixture f;
    // 16 is the state before the FIPS answer is known.
    EXPECT_EQ(f.info->fipsState(), 16);
    EXPECT_FALSE(f.info->isFips());
    EXPECT_FALSE(f.info->isFips());
    // Two isFips calls made a single reader-control attempt, so the missing control is remembered
    // as not FIPS, state 0.
    EXPECT_EQ(f.card.controls.size(), 1u);
    EXPECT_EQ(f.info->fipsState(), 0);
    EXPECT_TRUE(f.card.exchanges.empty());
    // Without reader control there is no colour, so color() raises 0xFACE.
    EXPECT_EQ(codeOf([&] { f.info->color(); }), 0xFACEu);
}

TEST(InfoPro, ConfigurationGivesFipsAndColour) {
    InfoFixture f;
    // The first configuration byte 01 means FIPS, state 255, and the second byte gives the colour,
    // 7.
    f.configuration(hex("01 07 00 00 00 00 00 00"));
    EXPECT_TRUE(f.info->isFips());
    EXPECT_TRUE(f.info->isFips());
    // The configuration is read once and the answer is reused.
    EXPECT_EQ(f.card.controls.size(), 1u);
    EXPECT_EQ(f.info->fipsState(), 255);
    EXPECT_EQ(f.info->color(), 7);

    InfoFixture plain;
    // A first byte of FE is not FIPS; the colour is 3.
    plain.configuration(hex("FE 03 00 00 00 00 00 00"));
    EXPECT_FALSE(plain.info->isFips());
    EXPECT_EQ(plain.info->color(), 3);
    EXPECT_TRUE(plain.card.exchanges.empty());
}

TEST(InfoPro, ShortConfigurationOrOtherFailureIsNotCached) {
    InfoFixture f;
    f.configuration(hex("01"));
    // One byte is too short, giving 0x6281. The state stays 16, so the next call asks again.
    EXPECT_EQ(codeOf([&] { f.info->isFips(); }), 0x6281u);
    EXPECT_EQ(f.info->fipsState(), 16);
    // An error raised by the control itself comes through unchanged and also leaves nothing
    // cached.
    f.card.onControl = [](unsigned int, const bytes&, bytes&) { RaisePlain(0x1005); };
    EXPECT_EQ(codeOf([&] { f.info->isFips(); }), 0x1005u);
    EXPECT_EQ(f.info->fipsState(), 16);
    f.configuration(hex("01 00"));
    // Two bytes are enough for the FIPS flag.
    EXPECT_TRUE(f.info->isFips());
}

TEST(InfoPro, OperationsPartNotDefinedStayUnavailable) {
    InfoFixture f;
    // value() is not defined for PRO and raises 0xFACE.
    EXPECT_EQ(codeOf([&] { f.info->value(1); }), 0xFACEu);
}

TEST(InfoPro, WithoutSenderNotAvailable) {
    // Both an applet without a sender and a CInfoPro without an applet give 0xFACE instead of
    // sending.
    zvtest::TestApplet applet(nullptr);
    CInfoPro info(&applet);
    EXPECT_EQ(codeOf([&] { info.version(0); }), 0xFACEu);
    EXPECT_EQ(codeOf([&] { info.isFips(); }), 0xFACEu);
    CInfoPro orphan(nullptr);
    EXPECT_EQ(codeOf([&] { orphan.id(2); }), 0xFACEu);
}

}  // namespace
