// The R2 token end to end: connect without a probe of its own, the configuration record, paths
// sent whole from 3F00 with little-endian identifiers, 255-byte chunks (a whole chunk needs the
// extended length), the card's reversed status words, PIN commands and the change's logout.
#include <gtest/gtest.h>

#include "gost/gost_fixture.h"
#include "sim/r2/r2_card.h"

namespace e2e {
namespace {

using namespace zvhost;

const zvsim::VirtualCardRow& r2Row() { return *zvsim::findVirtualCard("zorvik_r2_media_get_handle"); }

class R2Test : public ::testing::Test {
protected:
    R2Test() : rig(r2Row()), card(dynamic_cast<zvsim::R2Card&>(*rig.token)) {}
    FamilyRig rig;
    zvsim::R2Card& card;
};

const std::string kConfiguration = "00 DA 00 00 01 00";

TEST_F(R2Test, ConnectSendsOnlyTheOtherFamiliesProbesAndReadsTheConfiguration) {
    card.setSerial(zvsim::hex("DE AD BE EF"));
    ASSERT_EQ(rig.session.registerContext(), SUPERR_SUCCESS);
    ASSERT_EQ(describeCode(rig.session.connect(rig.recorder)), describeCode(SUPERR_SUCCESS));
    EXPECT_TRUE(commandsMatch(
        rig.commands(), {"00 A4 04 00 08 A0 00 00 04 48 00 03 01", "00 A4 04 00 07 A0 00 00 03 12 02 02",
                         "00 A4 04 00 08 A0 00 00 04 48 00 04 01", "00 A4 04 00 0C A0 00 00 01 64 4B 41 5A 45 4E 00 01",
                         gost::kSelect, kConfiguration}));
    // Every answer comes with its status word reversed.
    EXPECT_EQ(zvsim::toHex(rig.recorder.exchanges().front().response), "82 6A");
    EXPECT_EQ(zvsim::toHex(bytes(rig.recorder.exchanges().back().response.end() - 2,
                                 rig.recorder.exchanges().back().response.end())),
              "00 90");
    std::string id;
    ASSERT_EQ(rig.session.uniqueId(id), SUPERR_SUCCESS);
    EXPECT_EQ(id, "ZORVIK_R2_deadbeef");
}

TEST_F(R2Test, AConfigurationRecordOneByteShortAnswersInvalidData) {
    bytes record = card.applet().configuration();
    record.pop_back();
    bytes answer = zvsim::respond(record);
    std::swap(answer[answer.size() - 2], answer[answer.size() - 1]);
    rig.interceptor.answer(startsWith(kConfiguration), answer, 0, 0);
    ASSERT_EQ(rig.session.registerContext(), SUPERR_SUCCESS);
    EXPECT_EQ(describeCode(rig.session.connect(rig.recorder)), describeCode(SUPERR_DATA_INVALID));
}

// Paths go whole from 3F00, identifiers low byte first, and the select asks for its 8-byte answer
// with Le 08; each missing level is created in its selected parent.
TEST_F(R2Test, FoldersAndFilesAreCreatedThroughLittleEndianPaths) {
    ASSERT_EQ(rig.connect(), SUPERR_SUCCESS);
    ASSERT_EQ(describeCode(rig.session.openFolder("A1B2", true)), describeCode(SUPERR_SUCCESS));
    EXPECT_TRUE(commandsMatch(rig.commands(), {
                                                  "00 A4 00 00 0A 00 04 00 3F 0E E0 00 0B B2 A1 08",
                                                  "00 A4 00 00 0A 00 04 00 3F 0E E0 00 0B B2 A1 08",
                                                  "00 A4 00 00 08 00 03 00 3F 0E E0 00 0B 08",
                                                  "00 A4 00 00 06 00 02 00 3F 0E E0 08",
                                                  "00 A4 00 00 04 00 01 00 3F 08",  // 3F00 is there
                                                  "00 A4 00 00 04 00 01 00 3F 08",
                                                  "00 E0 00 00 06 02 00 00 00 0E E0",
                                                  "00 A4 00 00 06 00 02 00 3F 0E E0 08",
                                                  "00 E0 00 00 06 02 00 00 00 00 0B",
                                                  "00 A4 00 00 08 00 03 00 3F 0E E0 00 0B 08",
                                                  "00 E0 00 00 06 02 00 00 00 B2 A1",
                                              }));
    rig.recorder.clear();
    ASSERT_EQ(describeCode(rig.session.openFile(1, true)), describeCode(SUPERR_SUCCESS));
    EXPECT_EQ(rig.commands().back(), "00 E0 00 00 06 01 01 40 00 01 F0") << "a key file: read byte 01, 64 bytes";
    const zvsim::IsoFile* file = card.applet().fileSystem().find({0x3F00, 0xE00E, 0x0B00, 0xA1B2, 0xF001});
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(zvsim::toHex(file->access), "01 01");
}

// 255-byte chunks: the command of a whole chunk has Lc 259, sent in the extended form. A read's
// response buffer holds its length and the status word, so the host sends the length as its Le.
TEST_F(R2Test, WritesAndReadsGoIn255ByteChunks) {
    ASSERT_EQ(rig.connect(), SUPERR_SUCCESS);
    ASSERT_EQ(rig.openNewFile("A1B2", 6), SUPERR_SUCCESS);
    const bytes data = testPattern(296);
    ASSERT_EQ(describeCode(rig.session.write(0, data)), describeCode(SUPERR_SUCCESS));
    EXPECT_TRUE(commandsMatch(rig.commands(), {"00 A4 00 00 0C 00 05 00 3F 0E E0 00 0B B2 A1 06 F0 08",
                                               "00 D0 00 00 00 01 03 00 00 FF 00 *", "00 D0 00 00 2D FF 00 29 00 *"}));
    rig.recorder.clear();
    bytes read;
    std::uint64_t missing = 0;
    EXPECT_EQ(describeCode(rig.session.read(0, 300, read, &missing)), describeCode(SUPERR_SHORT_TRANSFER));
    EXPECT_EQ(missing, 4u);
    EXPECT_EQ(read, data);
    EXPECT_TRUE(commandsMatch(rig.commands(), {"00 A4 00 00 0C 00 05 00 3F 0E E0 00 0B B2 A1 06 F0 08",
                                               "00 B0 00 00 04 00 00 FF 00 FF", "00 B0 00 00 04 FF 00 29 00 29"}));
}

TEST_F(R2Test, UnlinkDeletesTheSelectedFile) {
    ASSERT_EQ(rig.connect(), SUPERR_SUCCESS);
    ASSERT_EQ(rig.openNewFile("A1B2", 2), SUPERR_SUCCESS);
    ASSERT_EQ(describeCode(rig.session.unlink(2)), describeCode(SUPERR_SUCCESS));
    EXPECT_TRUE(
        commandsMatch(rig.commands(), {"00 A4 00 00 0C 00 05 00 3F 0E E0 00 0B B2 A1 02 F0 08", "00 E2 00 00 01 01"}));
    EXPECT_EQ(card.applet().fileSystem().find({0x3F00, 0xE00E, 0x0B00, 0xA1B2, 0xF002}), nullptr);
}

// The PIN is sent as it is; the card's 64 16 is a wrong PIN and its 67 00 refuses a PIN longer
// than it takes. The module reports the R2 tries as a constant.
TEST_F(R2Test, LoginAnswersOfTheCard) {
    ASSERT_EQ(rig.connect(), SUPERR_SUCCESS);
    std::uint32_t tries = 0;
    EXPECT_EQ(describeCode(rig.session.login("87654321", &tries)), describeCode(SUPERR_WRONG_PIN));
    EXPECT_EQ(tries, 255u);
    EXPECT_TRUE(commandsMatch(rig.commands(), {"00 20 00 00 09 08 " + hexOf("87654321")}));
    EXPECT_EQ(zvsim::toHex(rig.recorder.exchanges().back().response), "16 64");
    EXPECT_EQ(card.applet().security().pin(zvsim::R2Applet::kUserPin)->triesLeft, 9);

    rig.recorder.clear();
    EXPECT_EQ(describeCode(rig.session.login(std::string(17, '1'))), describeCode(SUPERR_FAILURE));
    EXPECT_EQ(rig.apdus(), 1u) << "sent; the card refuses it";
    EXPECT_EQ(card.applet().security().pin(zvsim::R2Applet::kUserPin)->triesLeft, 9);

    // 69 82 is a wrong PIN too.
    rig.interceptor.answer("00 20", "82 69");
    EXPECT_EQ(describeCode(rig.session.login(zvsim::kR2DefaultUserPin)), describeCode(SUPERR_WRONG_PIN));
}

// The change is decided by its own answer: a logout after it that fails does not undo it, the new
// PIN is verified again, and restore logs in with the new PIN.
TEST_F(R2Test, AChangeWhoseLogoutFailsStillCounts) {
    ASSERT_EQ(rig.connect(), SUPERR_SUCCESS);
    ASSERT_EQ(rig.session.login(zvsim::kR2DefaultUserPin), SUPERR_SUCCESS);
    rig.interceptor.answer("00 DC", "82 69");
    rig.recorder.clear();
    EXPECT_EQ(describeCode(rig.session.passwdChange("new-pin-2")), describeCode(SUPERR_SUCCESS));
    EXPECT_TRUE(commandsMatch(rig.commands(), {"00 D4 00 00 0A 09 " + hexOf("new-pin-2"), "00 DC 00 00 01 00",
                                               "00 20 00 00 0A 09 " + hexOf("new-pin-2")}));
    EXPECT_EQ(card.applet().security().pin(zvsim::R2Applet::kUserPin)->key, zvsim::hex(hexOf("new-pin-2")));

    card.reset();
    rig.recorder.clear();
    EXPECT_EQ(describeCode(rig.session.restore()), describeCode(SUPERR_SUCCESS));
    EXPECT_TRUE(commandsMatch(rig.commands(), {kConfiguration, "00 20 00 00 0A 09 " + hexOf("new-pin-2")}));
    EXPECT_TRUE(card.applet().security().verified(zvsim::R2Applet::kUserPin));

    // A change the card refuses (64 16) is a wrong PIN, and the logout is still sent.
    rig.interceptor.answer("00 D4", "16 64");
    rig.recorder.clear();
    EXPECT_EQ(describeCode(rig.session.passwdChange("other-pin")), describeCode(SUPERR_WRONG_PIN));
    EXPECT_EQ(rig.apdus(), 2u);
}

// The card logs out after every change; the module verifies the new PIN again (one command), so that
// the session the host believes logged in can still write a key file. A refused verify there does
// not fail the change, which the card has carried out.
TEST_F(R2Test, AChangedPinStaysLoggedInForProtectedWrites) {
    ASSERT_EQ(rig.connect(), SUPERR_SUCCESS);
    ASSERT_EQ(rig.openNewFile("A1B2", 1), SUPERR_SUCCESS);  // a key file: written only under the PIN
    ASSERT_EQ(rig.session.login(zvsim::kR2DefaultUserPin), SUPERR_SUCCESS);
    rig.recorder.clear();
    ASSERT_EQ(describeCode(rig.session.passwdChange("new-pin-3")), describeCode(SUPERR_SUCCESS));
    EXPECT_TRUE(commandsMatch(rig.commands(), {"00 D4 00 00 0A 09 " + hexOf("new-pin-3"), "00 DC 00 00 01 00",
                                               "00 20 00 00 0A 09 " + hexOf("new-pin-3")}));
    EXPECT_TRUE(card.applet().security().verified(zvsim::R2Applet::kUserPin));
    EXPECT_EQ(describeCode(rig.session.write(0, testPattern(16))), describeCode(SUPERR_SUCCESS));

    rig.interceptor.answer("00 20", "16 64");
    rig.recorder.clear();
    EXPECT_EQ(describeCode(rig.session.passwdChange("new-pin-4")), describeCode(SUPERR_SUCCESS));
    EXPECT_EQ(rig.apdus(), 3u);
    EXPECT_EQ(card.applet().security().pin(zvsim::R2Applet::kUserPin)->key, zvsim::hex(hexOf("new-pin-4")));
}

TEST_F(R2Test, RestoreOnAnotherTokenSendsNoPin) {
    ASSERT_EQ(rig.connect(), SUPERR_SUCCESS);
    ASSERT_EQ(rig.session.login(zvsim::kR2DefaultUserPin), SUPERR_SUCCESS);
    card.setSerial(zvsim::hex("01 01 01 01"));
    rig.recorder.clear();
    EXPECT_EQ(describeCode(rig.session.restore()), describeCode(SUPERR_OTHER_MEDIA));
    EXPECT_TRUE(commandsMatch(rig.commands(), {kConfiguration}));
}

}  // namespace
}  // namespace e2e
