// Restore after the host re-connected: the applet dialogue again and, while a PIN is stored, the
// login replayed, but only to the token the PIN came from and never twice after a refusal.
#include <gtest/gtest.h>

#include "pro_fixture.h"

namespace e2e::pin {
namespace {

using namespace zvhost;

// The PRO applet's start-up dialogue: select 3F00/6666, GET DATA 01 83, select 3F00.
const std::vector<std::string> kAppletDialogue = {"00 A4 08 00 02 66 66", "00 CA 01 83 00", "00 A4 00 00 00"};
const std::string kReadIdentifier = "00 CA 01 81 00";
std::vector<std::string> joined(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> out;
    for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

TEST(Restore, AFailedLoginKeepsThePinThatWorked) {
    ProRig rig;
    ASSERT_EQ(rig.connect(), SUPERR_SUCCESS);
    ASSERT_EQ(rig.session.login(kDefaultPin), SUPERR_SUCCESS);
    ASSERT_EQ(rig.session.login("00000000"), SUPERR_WRONG_PIN);
    rig.card.reset();
    EXPECT_EQ(describeCode(rig.session.restore()), describeCode(SUPERR_SUCCESS));
    EXPECT_TRUE(rig.card.verified(kUserPin));
    EXPECT_EQ(rig.counterFile(), (bytes{10, 10}));
}

// Another token in the reader: its identifier is read, the PIN is not sent and is forgotten.
TEST(Restore, AnotherTokenGetsNoPin) {
    ProRig rig;
    ASSERT_EQ(rig.connect(), SUPERR_SUCCESS);
    ASSERT_EQ(rig.session.login(kDefaultPin), SUPERR_SUCCESS);
    const bytes serial = rig.card.serial();
    rig.card.setSerial({0x00, 0x00, 0x99, 0x88, 0x77, 0x66});
    rig.card.reset();
    rig.recorder.clear();
    EXPECT_EQ(describeCode(rig.session.restore()), describeCode(SUPERR_OTHER_MEDIA));
    EXPECT_TRUE(commandsMatch(rig.commands(), joined({kAppletDialogue, {kReadIdentifier}})));
    EXPECT_EQ(rig.count(0x00, 0x82), 0u);
    EXPECT_FALSE(rig.card.verified(kUserPin));

    // The first token back in the reader: the PIN is gone, so nothing but the dialogue.
    rig.card.setSerial(serial);
    rig.recorder.clear();
    EXPECT_EQ(describeCode(rig.session.restore()), describeCode(SUPERR_SUCCESS));
    EXPECT_TRUE(commandsMatch(rig.commands(), kAppletDialogue));
    rig.recorder.clear();
    EXPECT_EQ(describeCode(rig.session.passwdChange("abcdef")), describeCode(SUPERR_WRONG_PIN));
    EXPECT_EQ(rig.apdus(), 0u);
}

// The card no longer takes the stored PIN (changed elsewhere, or blocked): the replay is
// answered once and the PIN is forgotten, so a second restore spends no try.
TEST(Restore, ARefusedReplayForgetsThePin) {
    const struct {
        const char* name;
        void (*spoil)(zvsim::ProCard&);
        std::uint32_t code;
        std::uint8_t cardTriesAfter;
    } cases[] = {
        {"changed elsewhere", [](zvsim::ProCard& card) { card.setPin(kUserPin, "changed elsewhere"); },
         SUPERR_WRONG_PIN, 9},
        {"blocked", [](zvsim::ProCard& card) { card.security().pin(kUserPin)->triesLeft = 0; }, SUPERR_PIN_BLOCKED, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProRig rig;
        ASSERT_EQ(rig.connect(), SUPERR_SUCCESS);
        ASSERT_EQ(rig.session.login(kDefaultPin), SUPERR_SUCCESS);
        c.spoil(rig.card);
        rig.card.reset();
        rig.recorder.clear();
        EXPECT_EQ(describeCode(rig.session.restore()), describeCode(c.code));
        EXPECT_EQ(rig.count(0x00, 0x82), 1u);
        EXPECT_EQ(rig.cardTriesLeft(), c.cardTriesAfter);

        rig.recorder.clear();
        EXPECT_EQ(describeCode(rig.session.restore()), describeCode(SUPERR_SUCCESS));
        EXPECT_TRUE(commandsMatch(rig.commands(), kAppletDialogue));
        EXPECT_EQ(rig.cardTriesLeft(), c.cardTriesAfter);
    }
}

}  // namespace
}  // namespace e2e::pin
