// The GOST applet end to end on a Zorvik Java v1.0 token that carries it alone: the exact
// commands of connect, folders kept in the module's table, files as objects with attributes, the
// whole value moved by one command, the PIN commands with their status words, and the
// status record's checks.
#include <gtest/gtest.h>

#include "gost/gost_fixture.h"

namespace e2e {
namespace {

using namespace zvhost;

const zvsim::VirtualCardRow& gostRow() { return *zvsim::findVirtualCard("zorvik_java_10_media_get_handle", "gost"); }

class GostTest : public ::testing::Test {
protected:
    GostTest() : rig(gostRow()), applet(gostOf(*rig.token)) {}
    void loginAndOpen(std::uint32_t number) {
        ASSERT_EQ(rig.connect(), SUPERR_SUCCESS);
        ASSERT_EQ(describeCode(rig.openNewFile("A1B2", number)), describeCode(SUPERR_SUCCESS));
    }
    FamilyRig rig;
    zvsim::GostApplet& applet;
};

const std::vector<std::string> kProbes = {
    "00 A4 04 00 08 A0 00 00 04 48 00 03 01",  // DataStore; R2 and PRO send nothing on this ATR
    "00 A4 04 00 07 A0 00 00 03 12 02 02",
    "00 A4 04 00 08 A0 00 00 04 48 00 04 01",
    "00 A4 04 00 0C A0 00 00 01 64 4B 41 5A 45 4E 00 01",
};

TEST_F(GostTest, ConnectSelectsTheAppletChecksItsStatusAndTakesTheIdentifierFromIt) {
    applet.options().serial = zvsim::hex("01 02 03 04 05 06 07 08");
    ASSERT_EQ(rig.session.registerContext(), SUPERR_SUCCESS);
    ASSERT_EQ(describeCode(rig.session.connect(rig.recorder)), describeCode(SUPERR_SUCCESS));
    std::vector<std::string> expected = kProbes;
    expected.insert(expected.end(), {gost::kSelect, gost::kStatus, gost::kSelect, gost::kStatus, gost::kStatus});
    EXPECT_TRUE(commandsMatch(rig.commands(), expected));
    std::string id;
    ASSERT_EQ(rig.session.uniqueId(id), SUPERR_SUCCESS);
    EXPECT_EQ(id, "ZORVIK_JAVA_0102030405060708");
}

// Byte 15 of the status record without bit 08: the applet is not initialised and no candidate.
TEST_F(GostTest, AnUninitialisedAppletIsNoCandidate) {
    applet.options().initialised = false;
    ASSERT_EQ(rig.session.registerContext(), SUPERR_SUCCESS);
    EXPECT_EQ(describeCode(rig.session.connect(rig.recorder)), describeCode(SUPERR_TOKEN_UNUSABLE));
    std::vector<std::string> expected = kProbes;
    expected.insert(expected.end(), {gost::kSelect, gost::kStatus});
    EXPECT_TRUE(commandsMatch(rig.commands(), expected));
}

// The record carries the identifier at bytes 16 to 23: one byte short is invalid data, not an
// identifier of stray bytes (the initialisation check itself needs only 16 bytes).
TEST_F(GostTest, AStatusRecordOneByteShortAnswersInvalidData) {
    bytes record = applet.statusRecord();
    record.pop_back();
    rig.interceptor.answer(startsWith(gost::kStatus), zvsim::respond(record), 0, 0);
    ASSERT_EQ(rig.session.registerContext(), SUPERR_SUCCESS);
    EXPECT_EQ(describeCode(rig.session.connect(rig.recorder)), describeCode(SUPERR_DATA_INVALID));
}

TEST_F(GostTest, FoldersLiveInTheModulesTableFilesAreObjectsWithAttributes) {
    ASSERT_EQ(rig.connect(), SUPERR_SUCCESS);
    ASSERT_EQ(describeCode(rig.session.openFolder("A1B2", true)), describeCode(SUPERR_SUCCESS));
    EXPECT_TRUE(commandsMatch(rig.commands(), {gost::kListObjects})) << "the table is read once; folders cost nothing";

    rig.recorder.clear();
    ASSERT_EQ(describeCode(rig.session.openFile(1, true)), describeCode(SUPERR_SUCCESS));
    // A key file: the file object, its data object marked private, then path, data and size.
    EXPECT_TRUE(
        commandsMatch(rig.commands(), {
                                          gost::kStatus,  // free memory
                                          gost::kNewObject,
                                          gost::kNewObject,
                                          "80 13 30 00 0A 00 01 DA BA 00 80 00 02 02 00",
                                          "80 13 30 00 09 00 02 02 00 00 00 00 01 01",
                                          "80 13 30 00 12 00 01 1E F1 00 80 00 0A 00 3F 0E E0 00 0B B2 A1 01 F0",
                                          "80 13 30 00 48 00 02 11 00 00 00 00 40 *",
                                          "80 13 30 00 0A 00 01 61 01 00 00 00 02 00 40",
                                      }));
    EXPECT_EQ(applet.objects().size(), 2u);
    EXPECT_TRUE(applet.objects().at(2).isPrivate());

    rig.recorder.clear();
    ASSERT_EQ(describeCode(rig.session.openFile(3, true)), describeCode(SUPERR_SUCCESS));
    EXPECT_EQ(rig.count(0x80, 0x12), 1u) << "a public file is one object";
}

// The whole value travels in one set-attribute command, with an extended length for 4 KiB, and
// comes back in one get-attribute answer.
TEST_F(GostTest, WritesAndReadsMoveTheWholeValue) {
    loginAndOpen(3);
    const bytes data = testPattern(4096);
    ASSERT_EQ(describeCode(rig.session.write(0, data)), describeCode(SUPERR_SUCCESS));
    ASSERT_TRUE(commandsMatch(rig.commands(),
                              {"80 13 20 00 06 00 01 11 00 00 00", "80 13 30 00 00 10 08 00 01 11 00 00 00 10 00 *"}));
    EXPECT_EQ(rig.recorder.exchanges()[1].command.size(), 7u + 8 + 4096);

    rig.recorder.clear();
    bytes read;
    ASSERT_EQ(rig.session.read(0, 4096, read), SUPERR_SUCCESS);
    EXPECT_EQ(read, data);
    EXPECT_TRUE(commandsMatch(rig.commands(), {"80 13 20 00 06 00 01 11 00 00 00"}));

    // A part is read out of the whole value; past the end is a short transfer.
    std::uint64_t missing = 0;
    EXPECT_EQ(describeCode(rig.session.read(4000, 200, read, &missing)), describeCode(SUPERR_SHORT_TRANSFER));
    EXPECT_EQ(missing, 104u);
    EXPECT_EQ(read, bytes(data.begin() + 4000, data.end()));
}

// A token of 100 objects, fifteen containers: its list (303 bytes, more than one 256-byte answer)
// comes in one answer to the module's one list command, and every container and file opens.
TEST_F(GostTest, AHundredObjectsConnectAndEveryContainerOpens) {
    for (std::uint16_t k = 0; k < 100; ++k)
        addGostFile(applet,
                    {0x3F00, 0xE00E, 0x0B00, static_cast<std::uint16_t>(0xA000 + k / 7),
                     static_cast<std::uint16_t>(0xF001 + k % 7)},
                    testPattern(8, k));
    ASSERT_EQ(describeCode(rig.connect()), describeCode(SUPERR_SUCCESS));
    rig.recorder.clear();
    for (std::uint16_t folder = 0; folder < 15; ++folder) {
        char name[8];
        std::snprintf(name, sizeof name, "%04X", 0xA000 + folder);
        ASSERT_EQ(describeCode(rig.session.openFolder(name)), describeCode(SUPERR_SUCCESS)) << name;
        for (std::uint32_t number = 1; number <= (folder < 14 ? 7u : 2u); ++number) {
            ASSERT_EQ(describeCode(rig.session.openFile(number)), describeCode(SUPERR_SUCCESS)) << name << number;
            bytes read;
            ASSERT_EQ(rig.session.read(0, 8, read), SUPERR_SUCCESS);
            EXPECT_EQ(read, testPattern(8, folder * 7 + number - 1)) << name << number;
        }
        EXPECT_EQ(describeCode(rig.session.openFile(folder < 14 ? 1 : 3)),
                  describeCode(folder < 14 ? SUPERR_SUCCESS : SUPERR_FILE_NOT_FOUND));
    }
    EXPECT_EQ(describeCode(rig.session.openFolder("A00F")), describeCode(SUPERR_NO_FOLDER));
    ASSERT_EQ(rig.count(0x80, 0x12), 1u) << "the list is read once";
    const zvhost::Exchange& list = rig.recorder.exchanges().front();
    EXPECT_EQ(zvsim::toHex(list.command), gost::kListObjects);
    ASSERT_EQ(list.response.size(), 3u + 3 * 100 + 2);
    EXPECT_EQ(zvsim::toHex(bytes(list.response.begin(), list.response.begin() + 3)), "00 00 64");
    EXPECT_EQ(rig.count(0x80, 0x13), 100u + 100u) << "the attributes of each object, then each file's data";
}

// Growing key file 1 (objects 1 and 2) when the card deletes the contents (object 2) and the answer is
// lost: the card's list shows the file object alone, the module deletes it as well and goes on, and
// the resize answers 0 with the grown, empty file.
TEST_F(GostTest, AGrowWhoseContentsDeleteAnswerIsLostFinishesTheRemoval) {
    loginAndOpen(1);
    ASSERT_EQ(rig.session.write(0, testPattern(64)), SUPERR_SUCCESS);
    rig.recorder.clear();
    FamilyRig* card = &rig;
    rig.interceptor.fail(
        [card](const bytes& command) {
            if (zvsim::toHex(command) != "80 12 30 00 02 00 02") return false;
            card->virtualCard.transmit(command);
            return true;
        },
        0x80100069, 0, 1);
    std::uint64_t size = 0;
    ASSERT_EQ(describeCode(rig.session.chsize(100, &size)), describeCode(SUPERR_SUCCESS));
    EXPECT_EQ(size, 100u);
    EXPECT_TRUE(commandsMatch(
        rig.commands(), {gost::kStatus, "80 13 20 00 06 00 02 11 00 00 00", "80 12 30 00 02 00 02", gost::kListObjects,
                         "80 12 30 00 02 00 01", gost::kStatus, gost::kNewObject, gost::kNewObject,
                         "80 13 30 00 0A 00 01 DA BA 00 80 00 02 02 00", "80 13 30 00 09 00 02 02 00 00 00 00 01 01",
                         "80 13 30 00 12 00 01 1E F1 00 80 00 0A *", "80 13 30 00 6C 00 02 11 *",
                         "80 13 30 00 0A 00 01 61 01 00 00 00 02 00 64"}));
    EXPECT_EQ(applet.objects().size(), 2u);
    bytes read;
    ASSERT_EQ(rig.session.read(0, 100, read), SUPERR_SUCCESS);
    EXPECT_EQ(read, bytes(100, 0x00));
}

TEST_F(GostTest, UnlinkRemovesTheDataObjectAndTheFileObject) {
    loginAndOpen(2);
    ASSERT_EQ(describeCode(rig.session.unlink(2)), describeCode(SUPERR_SUCCESS));
    EXPECT_TRUE(commandsMatch(rig.commands(), {"80 12 30 00 02 00 02", "80 12 30 00 02 00 01"}));
    EXPECT_TRUE(applet.objects().empty());
    EXPECT_EQ(describeCode(rig.session.openFile(2)), describeCode(SUPERR_FILE_NOT_FOUND));
}

// A value above 16376 bytes could never be read back in one answer: no such file is made, and the
// grown file's old contents are put back.
TEST_F(GostTest, AFileTooLargeToReadBackIsRefusedAndTheOldFileStays) {
    loginAndOpen(3);
    std::uint64_t size = 0;
    ASSERT_EQ(describeCode(rig.session.chsize(16376, &size)), describeCode(SUPERR_SUCCESS));
    const bytes data = testPattern(16376);
    ASSERT_EQ(rig.session.write(0, data), SUPERR_SUCCESS);
    rig.recorder.clear();
    EXPECT_EQ(describeCode(rig.session.chsize(16377, &size)), describeCode(SUPERR_NO_SPACE));
    for (const zvhost::Exchange& exchange : rig.recorder.exchanges())
        EXPECT_LE(exchange.command.size(), 7u + 8 + 16376) << "no value above 16376 bytes is sent";
    ASSERT_EQ(rig.session.length(size), SUPERR_SUCCESS);
    EXPECT_EQ(size, 16376u);
    bytes read;
    ASSERT_EQ(rig.session.read(0, 16376, read), SUPERR_SUCCESS);
    EXPECT_EQ(read, data);
}

TEST_F(GostTest, LoginSendsThePinOfIndexOneAndTheRecordGivesTheTries) {
    ASSERT_EQ(rig.connect(), SUPERR_SUCCESS);
    std::uint32_t tries = 0;
    EXPECT_EQ(describeCode(rig.session.login("wrong-pin", &tries)), describeCode(SUPERR_WRONG_PIN));
    EXPECT_EQ(tries, 9u);
    EXPECT_TRUE(commandsMatch(rig.commands(), {gost::kStatus, gost::login("wrong-pin")}));

    // Longer than 32 bytes: refused before it is sent, the card counts nothing.
    rig.recorder.clear();
    EXPECT_EQ(describeCode(rig.session.login(std::string(33, '1'), &tries)), describeCode(SUPERR_FAILURE));
    EXPECT_TRUE(commandsMatch(rig.commands(), {gost::kStatus}));
    EXPECT_EQ(applet.security().pin(zvsim::GostApplet::kUserPin)->triesLeft, 9);
}

// The card's answers to a logout that the module takes as success: 6E 01 and 6D 01 (nobody was
// logged in) and 01 01.
TEST_F(GostTest, LogoutStatusWordsThatCountAsSuccess) {
    ASSERT_EQ(rig.connect(), SUPERR_SUCCESS);
    const struct {
        const char* answer;
        std::uint32_t code;
    } cases[] = {{"90 00", SUPERR_SUCCESS}, {"6E 01", SUPERR_SUCCESS}, {"6D 01", SUPERR_SUCCESS},
                 {"01 01", SUPERR_SUCCESS}, {"6E 10", SUPERR_FAILURE}, {"6D 02", SUPERR_TOKEN_UNUSABLE}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        ASSERT_EQ(rig.session.login(zvsim::kGostDefaultUserPin), SUPERR_SUCCESS);
        rig.interceptor.clear();
        rig.interceptor.answer(gost::kLogout, c.answer);
        EXPECT_EQ(describeCode(rig.session.logout()), describeCode(c.code));
    }
    // Unscripted, a card with nobody logged in answers 6E 01.
    rig.interceptor.clear();
    rig.recorder.clear();
    ASSERT_EQ(rig.session.login(zvsim::kGostDefaultUserPin), SUPERR_SUCCESS);
    ASSERT_EQ(rig.session.logout(), SUPERR_SUCCESS);
    EXPECT_EQ(describeCode(rig.session.logout()), describeCode(SUPERR_SUCCESS));
    EXPECT_EQ(zvsim::toHex(rig.recorder.exchanges().back().response), "6E 01");
}

// The change sends the PIN of the session as the old one; after a change the new PIN is that
// PIN, so a second change in the same session is accepted too.
TEST_F(GostTest, TwoChangesInOneSessionBothSucceed) {
    ASSERT_EQ(rig.connect(), SUPERR_SUCCESS);
    ASSERT_EQ(rig.session.login(zvsim::kGostDefaultUserPin), SUPERR_SUCCESS);
    rig.recorder.clear();
    ASSERT_EQ(describeCode(rig.session.passwdChange("first-new")), describeCode(SUPERR_SUCCESS));
    ASSERT_EQ(describeCode(rig.session.passwdChange("second-new")), describeCode(SUPERR_SUCCESS));
    EXPECT_TRUE(commandsMatch(rig.commands(), {gost::kStatus, gost::change(zvsim::kGostDefaultUserPin, "first-new"),
                                               gost::kStatus, gost::change("first-new", "second-new")}));
    EXPECT_EQ(applet.security().pin(zvsim::GostApplet::kUserPin)->key, zvsim::hex(hexOf("second-new")));
    EXPECT_EQ(applet.security().pin(zvsim::GostApplet::kUserPin)->triesLeft, 10) << "no wrong try counted";
}

// The applet's error numbers as host codes.
TEST_F(GostTest, CardErrorNumbersMapToHostCodes) {
    loginAndOpen(3);
    const struct {
        const char* answer;
        std::uint32_t code;
    } cases[] = {{"6E 31", SUPERR_NO_SPACE},       {"6D 06", SUPERR_NO_SPACE}, {"6E 10", SUPERR_FAILURE},
                 {"6E 12", SUPERR_FILE_NOT_FOUND}, {"6E 05", SUPERR_FAILURE},  {"6E 99", SUPERR_TOKEN_UNUSABLE}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        rig.interceptor.clear();
        rig.interceptor.answer("80 13 30", c.answer);
        EXPECT_EQ(describeCode(rig.session.write(0, testPattern(16))), describeCode(c.code));
    }
}

// Restore reads the identifier first: on another token it sends no PIN.
TEST_F(GostTest, RestoreOnAnotherTokenSendsNoPin) {
    ASSERT_EQ(rig.connect(), SUPERR_SUCCESS);
    ASSERT_EQ(rig.session.login(zvsim::kGostDefaultUserPin), SUPERR_SUCCESS);
    applet.options().serial = zvsim::hex("99 99 99 99 99 99 99 99");
    rig.recorder.clear();
    EXPECT_EQ(describeCode(rig.session.restore()), describeCode(SUPERR_OTHER_MEDIA));
    EXPECT_TRUE(commandsMatch(rig.commands(), {gost::kSelect, gost::kStatus, gost::kStatus}));
}

}  // namespace
}  // namespace e2e
