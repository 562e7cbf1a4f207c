// Connecting the three Wardshell models to a virtual Wardshell token: the exact dialogue with its
// logout of reference 0, the record 3F00/3000/C000 in its accepted and refused forms, the unique
// identifier from 80 CB 01 14 with each model's prefix, and the same-media check.
#include <gtest/gtest.h>

#include "wardshell_fixture.h"

using namespace zvhost;
using namespace e2e;

namespace {

class WardshellConnect : public ::testing::TestWithParam<WardshellModelCase> {};

TEST_P(WardshellConnect, DialogueIdentifierAndSameMedia) {
    const WardshellModelCase& model = GetParam();
    zvsim::WardshellCardOptions options;
    options.serial = {0x0A, 0xFF, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06};
    WardshellRig rig(model.card, options);
    // The card answers the model's reference ATR, except where the Wardshell reference carries a
    // reserved TA1 (00) and a wrong check byte, which the model's mask ignores: the card gives a
    // valid TA1 and the computed TCK, as a PC/SC reader needs.
    zvsim::bytes reference = model.model.atr(), answered = rig.card.atr();
    ASSERT_EQ(answered.size(), reference.size());
    if (answered[1] == 0xD5) {
        for (zvsim::bytes* atr : {&reference, &answered}) (*atr)[2] = (*atr).back() = 0;
    }
    EXPECT_EQ(answered, reference) << "the card answers the model's reference ATR";
    ASSERT_EQ(rig.session.registerContext(), SUPERR_SUCCESS);
    ASSERT_EQ(describeCode(rig.session.connect(rig.recorder)), describeCode(SUPERR_SUCCESS));
    EXPECT_TRUE(commandsMatch(rig.commands(), wardshellConnectCommands()));

    std::string id;
    ASSERT_EQ(rig.session.uniqueId(id), SUPERR_SUCCESS);
    EXPECT_EQ(id, std::string(model.idPrefix) + "0aff010203040506");

    rig.recorder.clear();
    EXPECT_EQ(describeCode(rig.session.sameMedia()), describeCode(SUPERR_SUCCESS));
    EXPECT_TRUE(commandsMatch(rig.commands(), {"80 CB 01 14 00"}));
    rig.card.setSerial({0x0A, 0xFF});  // another token: a shorter identifier
    EXPECT_EQ(describeCode(rig.session.sameMedia()), describeCode(SUPERR_OTHER_MEDIA));
}

INSTANTIATE_TEST_SUITE_P(Models, WardshellConnect, ::testing::ValuesIn(wardshellModels()), modelName);

// The applet is taken only with a record of at least 98 bytes whose byte 97 is at least 4; it is
// read whole, in chunks of 255 bytes.
TEST(WardshellRecord, SizeAndByte97DecideWhetherTheAppletIsTaken) {
    auto record = [](std::size_t size, std::uint8_t byte97) {
        bytes data = testPattern(size);
        if (size > 97) data[97] = byte97;
        return data;
    };
    const struct {
        const char* what;
        bytes record;
        bool taken;
    } cases[] = {
        {"97 bytes", record(97, 4), false},
        {"98 bytes, byte 97 = 4", record(98, 4), true},
        {"98 bytes, byte 97 = 3", record(98, 3), false},
        {"300 bytes, byte 97 = 0x80", record(300, 0x80), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        zvsim::WardshellCardOptions options;
        options.record = c.record;
        WardshellRig rig(zvsim::WardshellModel::Tarvisk, options);
        ASSERT_EQ(rig.session.registerContext(), SUPERR_SUCCESS);
        const std::uint32_t code = rig.session.connect(rig.recorder);
        if (c.taken) {
            EXPECT_EQ(describeCode(code), describeCode(SUPERR_SUCCESS));
            EXPECT_TRUE(commandsMatch(rig.commands(), wardshellConnectCommands(c.record.size())));
            continue;
        }
        EXPECT_EQ(describeCode(code), describeCode(SUPERR_TOKEN_UNUSABLE));
        // A record too short is refused from its size, before it is read.
        std::vector<std::string> dialogue = wardshellDialogue(c.record.size());
        if (c.record.size() < 98) dialogue.pop_back();
        std::vector<std::string> expected = {"00 A4 04 00 08 A0 00 00 04 48 00 03 01",
                                             "00 A4 04 00 07 A0 00 00 03 12 02 02",
                                             "00 A4 04 00 08 A0 00 00 04 48 00 04 01"};
        expected.insert(expected.end(), dialogue.begin(), dialogue.end());
        expected.push_back("00 A4 04 00 0A A0 00 00 04 48 01 01 01 06 02");
        EXPECT_TRUE(commandsMatch(rig.commands(), expected));
    }
}

// A card that refuses the record read with 6B 00: the Wardshell dialect makes it a memory error,
// the applet is not taken.
TEST(WardshellRecord, ARefusedRecordLeavesNoApplet) {
    WardshellRig rig;
    rig.interceptor.answer("00 B0", "6B 00", 2);
    ASSERT_EQ(rig.session.registerContext(), SUPERR_SUCCESS);
    EXPECT_EQ(describeCode(rig.session.connect(rig.recorder)), describeCode(SUPERR_TOKEN_UNUSABLE));
    EXPECT_EQ(rig.interceptor.claimed(), 1u) << "the applet was dropped after its first read";
}

}  // namespace
