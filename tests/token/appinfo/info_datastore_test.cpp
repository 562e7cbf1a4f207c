// CInfoDataStore on a scripted card: answers from the status record.
#include <gtest/gtest.h>

#include "tests/token/scripted_sender.h"
#include "token/appinfo/info_datastore.h"
#include "token/applet_wiring.h"

using namespace vuvozez;
using zvtest::codeOf;
using zvtest::hex;
using zvtest::ScriptedSender;

namespace {

// Asks for the 30-byte (1E) status record; each answer below is read from a fresh copy of it.
const char kStatus[] = "80 30 30 00 1E";
// The version is bytes 0 to 2, free memory is bytes 5 and 6, and the identifier is the last eight
// bytes.
const char kRecord[] = "01 02 03 00 10 34 12 00 00 00  00 00 00  0A 0A 05  04 06 04  08 10 0C  B1 B2 B3 B4 B5 B6 B7 B8";

TEST(InfoDataStore, AnswersFromTheStatusRecord) {
    ScriptedSender card;
    zvtest::TestApplet applet(&card);
    CAppletWiring::dataStore(applet);
    auto* info = static_cast<CInfoDataStore*>(applet.info());
    card.expect(kStatus, std::string(kRecord) + " 90 00");
    EXPECT_EQ(info->id(2), hex("B1 B2 B3 B4 B5 B6 B7 B8"));
    card.expect(kStatus, std::string(kRecord) + " 90 00");
    EXPECT_EQ(info->version(0), hex("01 02 03"));
    card.expect(kStatus, std::string(kRecord) + " 90 00");
    EXPECT_EQ(info->memoryFree(), 0x1234u);  // byte 5 is the low byte
    // memoryTotal, color and isFips return fixed values, and rnd fails with 0xFACE; the count of
    // three shows that none of them made an exchange.
    EXPECT_EQ(info->memoryTotal(), 0xFFFFFFFFu);
    EXPECT_EQ(info->color(), 255);
    EXPECT_FALSE(info->isFips());
    EXPECT_EQ(codeOf([&] { info->rnd(4); }), 0xFACEu);
    EXPECT_EQ(card.exchanges.size(), 3u);

    // Dropping the last byte leaves 29 of 30 record bytes, which fails with 6281. Card status 67
    // 0A comes back as 6B00.
    const std::string shortRecord = std::string(kRecord).substr(0, std::string(kRecord).size() - 3);
    card.expect(kStatus, shortRecord + " 90 00");
    EXPECT_EQ(codeOf([&] { info->id(2); }), 0x6281u);
    card.expect(kStatus, "67 0A");
    EXPECT_EQ(codeOf([&] { info->memoryFree(); }), 0x6B00u);
    EXPECT_EQ(card.pending(), 0u);
}

}  // namespace
