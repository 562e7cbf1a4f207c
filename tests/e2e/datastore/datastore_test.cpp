// The DataStore applet end to end on a Zorvik Java v1.0b token that carries it alone: connect,
// the status record, folders stored through the code map, transactional writes, the 6F 00
// re-creation, the list loop's bound, PIN commands and restore.
#include <gtest/gtest.h>

#include "datastore/datastore_fixture.h"

namespace e2e {
namespace {

using namespace zvhost;

const zvsim::VirtualCardRow& dataStoreRow() {
    return *zvsim::findVirtualCard("zorvik_java_10b_media_get_handle", "datastore");
}

class DataStoreTest : public ::testing::Test {
protected:
    DataStoreTest() : rig(dataStoreRow()), applet(dataStoreOf(*rig.token)) {}
    void loginAndOpen(std::uint32_t number) {
        ASSERT_EQ(rig.connect(), SUPERR_SUCCESS);
        ASSERT_EQ(describeCode(rig.openNewFile("CC01", number)), describeCode(SUPERR_SUCCESS));
    }
    FamilyRig rig;
    zvsim::DataStoreApplet& applet;
};

TEST_F(DataStoreTest, ConnectSelectsTheAppletAndTakesTheIdentifierFromTheStatusRecord) {
    applet.options().serial = zvsim::hex("0A 0B 0C 0D 0E 0F 10 11");
    ASSERT_EQ(rig.session.registerContext(), SUPERR_SUCCESS);
    ASSERT_EQ(describeCode(rig.session.connect(rig.recorder)), describeCode(SUPERR_SUCCESS));
    EXPECT_TRUE(commandsMatch(
        rig.commands(), {datastore::kSelect, kSelectJava, kSelectZovev, kSelectWardshell,
                         "00 A4 04 00 0A A0 00 00 04 48 01 01 01 06 02", datastore::kSelect, datastore::kStatus}));
    std::string id;
    ASSERT_EQ(rig.session.uniqueId(id), SUPERR_SUCCESS);
    EXPECT_EQ(id, "ZORVIK_JAVA_0a0b0c0d0e0f1011");
}

TEST_F(DataStoreTest, AStatusRecordOneByteShortAnswersInvalidData) {
    bytes record = applet.statusRecord();
    record.pop_back();
    rig.interceptor.answer(startsWith(datastore::kStatus), zvsim::respond(record), 0, 0);
    ASSERT_EQ(rig.session.registerContext(), SUPERR_SUCCESS);
    EXPECT_EQ(describeCode(rig.session.connect(rig.recorder)), describeCode(SUPERR_DATA_INVALID));
}

// A blank token gets the root object, E00E, 0B00 and the folder, each a begin and a commit as a
// new object under its parent with the code of its identifier; an identifier outside the code
// map cannot be stored. A commit's 256-byte response buffer leaves 254 bytes of room, which the
// host sends as the commit's Le FE (its list, begin and read commands have 256 or 0 and carry none).
TEST_F(DataStoreTest, FoldersAreObjectsUnderTheirParentsWithTheirCodes) {
    ASSERT_EQ(rig.connect(), SUPERR_SUCCESS);
    ASSERT_EQ(describeCode(rig.session.openFolder("CC01", true)), describeCode(SUPERR_SUCCESS));
    EXPECT_TRUE(commandsMatch(
        rig.commands(), {datastore::list(0), "80 20 10 00 02 00 00", "80 20 50 00 04 01 00 3F 3F FE",
                         "80 20 10 00 02 00 00", "80 20 50 00 04 01 00 01 EE FE", "80 20 10 00 02 00 00",
                         "80 20 50 00 04 01 00 02 0B FE", "80 20 10 00 02 00 00", "80 20 50 00 04 01 00 03 C1 FE"}));
    rig.recorder.clear();
    ASSERT_EQ(describeCode(rig.session.openFile(2, true)), describeCode(SUPERR_SUCCESS));
    EXPECT_TRUE(
        commandsMatch(rig.commands(), {datastore::kStatus, "80 20 10 00 02 00 50", "80 20 50 00 04 01 01 04 F2 FE"}));
    EXPECT_EQ(applet.objects().at(5).privateFlag, 1);

    rig.recorder.clear();
    EXPECT_EQ(describeCode(rig.session.openFolder("A1B2", true)), describeCode(SUPERR_FAILURE));
    EXPECT_EQ(rig.count(0x80, 0x20), 0u) << "refused before anything is stored";
}

// The whole object is rewritten: begin with its size, 240-byte chunks, commit into the object;
// a partial write reads the whole object first.
TEST_F(DataStoreTest, WritesAreTransactionsOf240ByteChunks) {
    loginAndOpen(6);
    const bytes data = testPattern(296);
    ASSERT_EQ(describeCode(rig.session.write(0, data)), describeCode(SUPERR_SUCCESS));
    EXPECT_TRUE(commandsMatch(rig.commands(), {"80 20 10 00 02 01 28", "80 20 40 00 F4 00 00 00 F0 *",
                                               "80 20 40 00 3C 00 F0 00 38 *", "80 20 50 00 03 00 00 05 FE"}));
    rig.recorder.clear();
    ASSERT_EQ(describeCode(rig.session.write(290, testPattern(6, 9))), describeCode(SUPERR_SUCCESS));
    EXPECT_TRUE(commandsMatch(rig.commands(), {"80 20 30 00 06 00 05 00 00 00 F0", "80 20 30 00 06 00 05 00 F0 00 38",
                                               "80 20 10 00 02 01 28", "80 20 40 00 F4 00 00 00 F0 *",
                                               "80 20 40 00 3C 00 F0 00 38 *", "80 20 50 00 03 00 00 05 FE"}));
    bytes expected = data;
    std::copy_n(testPattern(6, 9).begin(), 6, expected.begin() + 290);
    bytes read;
    std::uint64_t missing = 0;
    EXPECT_EQ(describeCode(rig.session.read(0, 300, read, &missing)), describeCode(SUPERR_SHORT_TRANSFER));
    EXPECT_EQ(missing, 4u);
    EXPECT_EQ(read, expected);
}

// No room for the transaction beside the object: 6F 00 to begin, so the object is deleted, the
// transaction begun again and committed as a new object with the same parent and code.
TEST_F(DataStoreTest, ABeginAnsweredNoRoomReCreatesTheObject) {
    loginAndOpen(3);
    applet.options().totalMemory = applet.memoryUsed() + 4000;
    const bytes data = testPattern(4096);
    ASSERT_EQ(describeCode(rig.session.write(0, data)), describeCode(SUPERR_SUCCESS));
    const std::vector<std::string> sent = rig.commands();
    ASSERT_EQ(sent.size(), 3u + 18 + 1);
    EXPECT_EQ(sent[0], "80 20 10 00 02 10 00");
    EXPECT_EQ(zvsim::toHex(rig.recorder.exchanges()[0].response), "6F 00");
    EXPECT_EQ(sent[1], "80 20 20 00 02 00 05");
    EXPECT_EQ(sent[2], "80 20 10 00 02 10 00");
    EXPECT_EQ(sent.back(), "80 20 50 00 04 01 00 04 F3 FE");
    bytes read;
    ASSERT_EQ(rig.session.read(0, 4096, read), SUPERR_SUCCESS);
    EXPECT_EQ(read, data);
    EXPECT_EQ(dataStoreObject(*rig.token, {0x3F00, 0xE00E, 0x0B00, 0xCC01, 0xF003}), 5)
        << "the new object, found again";

    // A commit as new object that names no object is not taken as done.
    rig.interceptor.answer("80 20 10 00 02 10 00", "6F 00");
    rig.interceptor.answer("80 20 50 00 04 01", "90 00");
    EXPECT_EQ(describeCode(rig.session.write(0, data)), describeCode(SUPERR_DATA_INVALID));
}

TEST_F(DataStoreTest, RefusedCommitsAreNotAnsweredAsDone) {
    loginAndOpen(3);
    const struct {
        const char* answer;
        std::uint32_t code;
    } cases[] = {{"67 02", SUPERR_NO_SPACE}, {"67 09", SUPERR_FAILURE}, {"67 01", SUPERR_FILE_NOT_FOUND}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        rig.interceptor.clear();
        rig.interceptor.answer("80 20 50 00 03", c.answer);
        EXPECT_EQ(describeCode(rig.session.write(0, testPattern(4096))), describeCode(c.code));
    }
    bytes read;
    ASSERT_EQ(rig.session.read(0, 16, read), SUPERR_SUCCESS);
    EXPECT_EQ(read, bytes(16, 0x00)) << "the card kept the old contents";
}

// A card whose list answers never end: the loop stops at the last object number, or at the
// first answer that does not move it on.
TEST_F(DataStoreTest, AListThatNeverEndsStops) {
    const struct {
        const char* record;
        std::uint32_t code;
    } cases[] = {{"FF FF 01 F1 00 00 10", SUPERR_NO_FOLDER}, {"00 05 01 F1 00 00 10", SUPERR_DATA_INVALID}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.record);
        FamilyRig scripted(dataStoreRow());
        ASSERT_EQ(scripted.connect(), SUPERR_SUCCESS);
        scripted.interceptor.answer(startsWith("80 20 60"), answerOf(c.record), 0, 0);
        EXPECT_EQ(describeCode(scripted.session.openFolder("CC01")), describeCode(c.code));
        EXPECT_LE(scripted.count(0x80, 0x20), 2u);
    }
}

TEST_F(DataStoreTest, UnlinkDeletesTheObject) {
    loginAndOpen(7);
    ASSERT_EQ(describeCode(rig.session.unlink(7)), describeCode(SUPERR_SUCCESS));
    EXPECT_TRUE(commandsMatch(rig.commands(), {"80 20 20 00 02 00 05"}));
    EXPECT_EQ(applet.objects().count(5), 0u);
}

TEST_F(DataStoreTest, PinCommandsAndTheRecordsLimits) {
    ASSERT_EQ(rig.connect(), SUPERR_SUCCESS);
    std::uint32_t tries = 0;
    EXPECT_EQ(describeCode(rig.session.login("87654321", &tries)), describeCode(SUPERR_WRONG_PIN));
    EXPECT_EQ(tries, 9u);
    EXPECT_TRUE(commandsMatch(rig.commands(), {datastore::kStatus, datastore::login("87654321")}));

    // Longer than the record's maximum (16): refused before it is sent.
    rig.recorder.clear();
    EXPECT_EQ(describeCode(rig.session.login(std::string(17, '1'), &tries)), describeCode(SUPERR_FAILURE));
    EXPECT_TRUE(commandsMatch(rig.commands(), {datastore::kStatus}));
    EXPECT_EQ(tries, 9u);

    rig.recorder.clear();
    ASSERT_EQ(rig.session.login(zvsim::kDataStoreDefaultUserPin), SUPERR_SUCCESS);
    ASSERT_EQ(rig.session.passwdChange("new-pin"), SUPERR_SUCCESS);
    ASSERT_EQ(rig.session.logout(), SUPERR_SUCCESS);
    EXPECT_TRUE(commandsMatch(rig.commands(), {datastore::kStatus, datastore::login(zvsim::kDataStoreDefaultUserPin),
                                               datastore::kStatus, datastore::change("new-pin"), datastore::kLogout}));
    EXPECT_FALSE(applet.security().verified(zvsim::DataStoreApplet::kUserPin));
}

TEST_F(DataStoreTest, RestoreOnAnotherTokenSendsNoPin) {
    ASSERT_EQ(rig.connect(), SUPERR_SUCCESS);
    ASSERT_EQ(rig.session.login(zvsim::kDataStoreDefaultUserPin), SUPERR_SUCCESS);
    applet.options().serial = zvsim::hex("99 99 99 99 99 99 99 99");
    rig.recorder.clear();
    EXPECT_EQ(describeCode(rig.session.restore()), describeCode(SUPERR_OTHER_MEDIA));
    EXPECT_TRUE(commandsMatch(rig.commands(), {datastore::kSelect, datastore::kStatus}));
}

// Growing key file 1 when the card commits the new object and the answer is lost: the card's list
// holds the object under the file's link at the new size, so the resize is done and answers 0; the
// old file is not put back over it.
TEST_F(DataStoreTest, AGrowWhoseCommitAnswerIsLostTakesTheCommittedObject) {
    loginAndOpen(1);
    ASSERT_EQ(rig.session.write(0, testPattern(64)), SUPERR_SUCCESS);
    const std::size_t objects = applet.objects().size();
    rig.recorder.clear();
    FamilyRig* card = &rig;
    rig.interceptor.fail(
        [card](const bytes& command) {
            if (zvsim::toHex(command).rfind("80 20 50 00 04 01 01", 0) != 0) return false;
            card->virtualCard.transmit(command);
            return true;
        },
        0x80100069, 0, 1);
    std::uint64_t size = 0;
    ASSERT_EQ(describeCode(rig.session.chsize(100, &size)), describeCode(SUPERR_SUCCESS));
    EXPECT_EQ(size, 100u);
    const std::vector<std::string> sent = rig.commands();
    ASSERT_GE(sent.size(), 7u);
    EXPECT_TRUE(
        commandsMatch(std::vector<std::string>(sent.begin() + 2, sent.begin() + 6),
                      {"80 20 20 00 02 *", datastore::kStatus, "80 20 10 00 02 00 64", "80 20 50 00 04 01 01 *"}));
    // Then the list from object 0 until an answer holds no record; nothing more.
    for (std::size_t k = 6; k < sent.size(); ++k) EXPECT_EQ(sent[k].rfind("80 20 60 00 02", 0), 0u) << sent[k];
    EXPECT_EQ(applet.objects().size(), objects);
    bytes read;
    ASSERT_EQ(rig.session.read(0, 100, read), SUPERR_SUCCESS);
    EXPECT_EQ(read, bytes(100, 0x00));
}

}  // namespace
}  // namespace e2e
