// CInfoR2 on a scripted card: answers from the configuration record.
#include <gtest/gtest.h>

#include "tests/token/scripted_sender.h"
#include "token/appinfo/info_r2.h"
#include "token/applet_wiring.h"

using namespace vuvozez;
using zvtest::codeOf;
using zvtest::hex;
using zvtest::ScriptedSender;

namespace {

const char kConfiguration[] = "00 DA 00 00 01 00 00";
// The fields sit at fixed places: bytes 0 to 3 give the id and bytes 4 to 5 the version. Bytes 6
// to 7 (00 80) give a total of 0x8000, bytes 16 to 17 (34 12) give a free figure of 0x1234, and
// byte 18 gives colour 5. The two-byte figures are read low byte first.
const char kRecord[] = "C1 C2 C3 C4 01 07 00 80 00 00 00 00 00 00 00 00 34 12 05";

TEST(InfoR2, AnswersFromTheConfigurationRecord) {
    ScriptedSender card;
    zvtest::TestApplet applet(&card);
    CAppletWiring::r2(applet);
    auto* info = static_cast<CInfoR2*>(applet.info());
    const std::string answer = std::string(kRecord) + " 00 90";  // status word low byte first
    card.expect(kConfiguration, answer);
    EXPECT_EQ(info->id(2), hex("C1 C2 C3 C4"));
    card.expect(kConfiguration, answer);
    EXPECT_EQ(info->version(0), hex("01 07"));
    card.expect(kConfiguration, answer);
    EXPECT_EQ(info->memoryTotal(), 0x8000u);
    card.expect(kConfiguration, answer);
    EXPECT_EQ(info->memoryFree(), 0x1234u);
    card.expect(kConfiguration, answer);
    EXPECT_EQ(info->color(), 5);
    // The answers to isFips and rnd send no APDU.
    EXPECT_FALSE(info->isFips());
    EXPECT_EQ(codeOf([&] { info->rnd(4); }), 0xFACEu);

    // Dropping the last byte leaves 18 bytes, one short of the record, which gives 0x6281.
    const std::string shortRecord = std::string(kRecord).substr(0, std::string(kRecord).size() - 3);
    card.expect(kConfiguration, shortRecord + " 00 90");
    EXPECT_EQ(codeOf([&] { info->id(2); }), 0x6281u);
    card.expect(kConfiguration, std::string(kRecord) + " 90 00");  // the other byte order is not success
    // With the status bytes in the other order, the answer is reported as 0xFFFF.
    EXPECT_EQ(codeOf([&] { info->id(2); }), 0xFFFFu);
    EXPECT_EQ(card.pending(), 0u);
}

}  // namespace
