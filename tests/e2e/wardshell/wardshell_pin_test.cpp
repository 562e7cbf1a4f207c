// The user PIN of the Wardshell applet through the host interface: the challenge-response login
// and its counters from item 85, a blocked PIN, logout, restore on the same and on another token,
// and a 132-character PIN that is no authentication record.
#include <gtest/gtest.h>

#include <algorithm>

#include "wardshell_fixture.h"

using namespace zvhost;
using namespace e2e;

namespace {

class WardshellPin : public ::testing::TestWithParam<WardshellModelCase> {};

TEST_P(WardshellPin, LoginRightWrongBlockedAndLogout) {
    WardshellRig rig(GetParam().card);
    ASSERT_EQ(rig.connect(), SUPERR_SUCCESS);

    // The first login reads the user PIN reference from the PIN directory.
    std::uint32_t tries = 0;
    ASSERT_EQ(describeCode(rig.session.login(kWardshellPin, &tries)), describeCode(SUPERR_SUCCESS));
    std::vector<std::string> expected = {"80 A4 08 0C 06 3F 00 30 00 30 02"};
    const std::vector<std::string> login = wardshellLogin();
    expected.insert(expected.end(), login.begin(), login.end());
    EXPECT_TRUE(commandsMatch(rig.commands(), expected));
    EXPECT_EQ(tries, 10u);
    EXPECT_TRUE(rig.card.security().verified(kWardshellUser));

    rig.recorder.clear();
    ASSERT_EQ(describeCode(rig.session.logout()), describeCode(SUPERR_SUCCESS));
    EXPECT_TRUE(commandsMatch(rig.commands(), {"80 28 00 00 04 00 00 00 20"}));
    EXPECT_FALSE(rig.card.security().verified(kWardshellUser));

    // The tries come from the PIN object's FCP (item 85, byte 4: left and maximum): 3 of 10.
    rig.card.security().pin(kWardshellUser)->triesLeft = 3;
    rig.recorder.clear();
    EXPECT_EQ(describeCode(rig.session.login("00000000", &tries)), describeCode(SUPERR_WRONG_PIN));
    EXPECT_EQ(tries, 2u);
    EXPECT_EQ(rig.cardTriesLeft(), 2u);
    EXPECT_TRUE(commandsMatch(rig.commands(), login));

    // At 0 tries the card refuses; the module's count wraps below 0, as the family has it.
    rig.card.security().pin(kWardshellUser)->triesLeft = 0;
    EXPECT_EQ(describeCode(rig.session.login(kWardshellPin, &tries)), describeCode(SUPERR_PIN_BLOCKED));
    EXPECT_EQ(tries, 0xFFu);
    EXPECT_EQ(rig.cardTriesLeft(), 0u);
    EXPECT_FALSE(rig.card.security().verified(kWardshellUser));
}

TEST_P(WardshellPin, RestoreReplaysTheLoginOnlyOnTheSameToken) {
    WardshellRig rig(GetParam().card);
    ASSERT_EQ(rig.connect(), SUPERR_SUCCESS);
    ASSERT_EQ(rig.session.login(kWardshellPin), SUPERR_SUCCESS);
    rig.token->reset();
    rig.recorder.clear();
    ASSERT_EQ(describeCode(rig.session.restore()), describeCode(SUPERR_SUCCESS));
    EXPECT_TRUE(rig.card.security().verified(kWardshellUser));

    // Another token in the reader: the identifier read first, then nothing more, no PIN spent.
    rig.token->reset();
    rig.card.setSerial({0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08});
    rig.recorder.clear();
    EXPECT_EQ(describeCode(rig.session.restore()), describeCode(SUPERR_OTHER_MEDIA));
    std::vector<std::string> expected = wardshellDialogue();
    expected.push_back("80 CB 01 14 00");
    EXPECT_TRUE(commandsMatch(rig.commands(), expected));
    EXPECT_EQ(rig.cardTriesLeft(), 10u);
}

INSTANTIATE_TEST_SUITE_P(Models, WardshellPin, ::testing::ValuesIn(wardshellModels()), modelName);

// 132 bytes whose first four are no record kind are a PIN: a wrong one logs nobody in, keeps
// nothing to change with, and costs one try.
TEST(WardshellPinRecord, AWrong132CharacterPinIsAPinAndNeverLogsIn) {
    WardshellRig rig;
    ASSERT_EQ(rig.connect(), SUPERR_SUCCESS);
    std::uint32_t tries = 0;
    EXPECT_EQ(describeCode(rig.session.login(std::string(132, 'A'), &tries)), describeCode(SUPERR_WRONG_PIN));
    EXPECT_EQ(tries, 9u);
    EXPECT_EQ(rig.count(0x80, 0x20), 1u) << "the card was asked";
    EXPECT_FALSE(rig.card.security().verified(kWardshellUser));

    rig.recorder.clear();
    EXPECT_EQ(describeCode(rig.session.passwdChange("abcdef")), describeCode(SUPERR_WRONG_PIN));
    EXPECT_EQ(rig.apdus(), 0u) << "no PIN was kept";
    EXPECT_EQ(describeCode(rig.session.restore()), describeCode(SUPERR_SUCCESS));
    EXPECT_EQ(rig.count(0x80, 0x20), 0u);
}

}  // namespace
