// CInfoGost on a scripted card: answers from the status record, random bytes in one exchange.
#include <gtest/gtest.h>

#include "tests/token/scripted_sender.h"
#include "token/appinfo/info_gost.h"
#include "token/applet_wiring.h"

using namespace vuvozez;
using zvtest::codeOf;
using zvtest::hex;
using zvtest::ScriptedSender;

namespace {

const char kStatus[] = "80 15 10 00 00";
// The version is bytes 1 to 4, free memory is bytes 9 and 10 low byte first, and the identifier is
// the last eight of the 24 bytes.
const char kRecord[] = "00 01 02 03 04 05 06 07 08 34 12 0A 00 00 00 08 A1 A2 A3 A4 A5 A6 A7 A8";

struct GostInfoFixture {
    GostInfoFixture() : applet(&card) {
        CAppletWiring::gost(applet);
        info = static_cast<CInfoGost*>(applet.info());
    }
    ScriptedSender card;
    zvtest::TestApplet applet;
    CInfoGost* info;
};

TEST(InfoGost, AnswersFromTheStatusRecord) {
    GostInfoFixture f;
    f.card.expect(kStatus, std::string(kRecord) + " FF FF 90 00");  // bytes past the record are not used
    EXPECT_EQ(f.info->id(2), hex("A1 A2 A3 A4 A5 A6 A7 A8"));
    f.card.expect(kStatus, std::string(kRecord) + " 90 00");
    EXPECT_EQ(f.info->version(0), hex("01 02 03 04"));
    f.card.expect(kStatus, std::string(kRecord) + " 90 00");
    EXPECT_EQ(f.info->memoryFree(), 0x1234u);
    // memoryTotal, color and isFips answer without an exchange, and value fails with 0xFACE. So
    // the three exchanges serve only the three calls that read the record.
    EXPECT_EQ(f.info->memoryTotal(), 0xFFFFFFFFu);
    EXPECT_EQ(f.info->color(), 255);
    EXPECT_FALSE(f.info->isFips());
    EXPECT_EQ(codeOf([&] { f.info->value(1); }), 0xFACEu);
    EXPECT_EQ(f.card.exchanges.size(), 3u);
    // The status exchange offers 258 bytes: 256 data bytes and two status bytes.
    EXPECT_EQ(f.card.exchanges[0].capacity, 258u);
}

TEST(InfoGost, ShortRecordAndCardErrors) {
    GostInfoFixture f;
    // A 23-byte record fails with 6281 both for the identifier and for free memory. Card status 6E
    // 05 comes back as 6F00.
    const std::string shortRecord = std::string(kRecord).substr(0, std::string(kRecord).size() - 3);
    f.card.expect(kStatus, shortRecord + " 90 00");
    EXPECT_EQ(codeOf([&] { f.info->id(2); }), 0x6281u);
    f.card.expect(kStatus, shortRecord + " 90 00");
    EXPECT_EQ(codeOf([&] { f.info->memoryFree(); }), 0x6281u);
    f.card.expect(kStatus, "6E 05");
    EXPECT_EQ(codeOf([&] { f.info->version(0); }), 0x6F00u);
}

TEST(InfoGost, RandomBytes) {
    GostInfoFixture f;
    // The length goes out as two data bytes, high byte first ("00 04"). Three bytes for four fail
    // with 6281. rnd(0) returns empty with no exchange, so the count stays at two.
    f.card.expect("80 14 40 00 02 00 04 00", "01 02 03 04 90 00");
    EXPECT_EQ(f.info->rnd(4), hex("01 02 03 04"));
    f.card.expect("80 14 40 00 02 00 04 00", "01 02 03 90 00");
    EXPECT_EQ(codeOf([&] { f.info->rnd(4); }), 0x6281u);
    EXPECT_TRUE(f.info->rnd(0).empty());
    EXPECT_EQ(f.card.exchanges.size(), 2u);
}

}  // namespace
