// Container folders and files on the Wardshell applet's logical file system: a blank token whose
// base directory 5000 is created first, folders below an existing base directory, the free card
// id found across a chained list, short reads, growing a file against the free memory, deleting a
// file, 6B 00 through the family's dialect, and the exact commands of a connect, a new folder and
// file, the login, 4096-byte transfers and a PIN change.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "wardshell_fixture.h"

using namespace zvhost;
using namespace e2e;

namespace {

const zvsim::IsoPath kBase = zvsim::kWardshellBaseDirectory;

// A blank token has no base directory; creating in the PIN directory needs the user PIN, so the
// first folder comes after a login, and 5000 gets the user-PIN directory attributes.
TEST(WardshellFolders, ABlankTokenGetsItsBaseDirectoryWithTheFirstFolder) {
    zvsim::WardshellCardOptions options;
    options.baseDirectory = false;
    WardshellRig rig(zvsim::WardshellModel::Wardshell, options);
    ASSERT_EQ(rig.connect(), SUPERR_SUCCESS);
    EXPECT_EQ(describeCode(rig.session.openFolder("A1B2", true)), describeCode(SUPERR_FAILURE))
        << "the PIN directory is closed without the user PIN";
    EXPECT_EQ(rig.card.file(kBase), nullptr);

    ASSERT_EQ(describeCode(rig.session.login(kWardshellPin)), describeCode(SUPERR_SUCCESS));
    rig.recorder.clear();
    ASSERT_EQ(describeCode(rig.session.openFolder("A1B2", true)), describeCode(SUPERR_SUCCESS));
    const std::vector<std::string> sent = rig.commands();
    const std::string createBase =
        "00 E0 38 00 1C 62 81 19 8A 01 04 83 02 50 00 80 02 00 00 86 0C 00 20 00 20 00 20 00 20 00 20 00 20";
    EXPECT_EQ(std::count(sent.begin(), sent.end(), createBase), 1) << ::testing::PrintToString(sent);
    const std::vector<std::string> afterBase = {selectPath({0x3F00, 0x3000, 0x3002}), createBase, selectPath(kBase)};
    EXPECT_NE(std::search(sent.begin(), sent.end(), afterBase.begin(), afterBase.end()), sent.end())
        << "the base is created in the PIN directory and selected";
    const zvsim::IsoFile* base = rig.card.file(kBase);
    ASSERT_NE(base, nullptr);
    EXPECT_EQ(zvsim::toHex(base->access), "00 20 00 20 00 20 00 20 00 20 00 20");
    for (const zvsim::IsoPath& path : {basePath({0xE00E}), wardshellContainer(), wardshellContainer({0xA1B2})})
        EXPECT_NE(rig.logical(path), nullptr) << zvsim::toHex(bytes(path.begin(), path.end()));
    EXPECT_EQ(base->children.size(), 3u) << "three named DFs, flat in the base";
}

// Card ids are taken from the list of the base directory: the first free one from 1. Here the
// list comes two entries per answer, so it takes several GET RESPONSE rounds.
TEST(WardshellFolders, TheFreeCardIdIsFoundAcrossAChainedList) {
    zvsim::WardshellCardOptions options;
    options.answerChunk = 8;
    WardshellRig rig(zvsim::WardshellModel::TarviskLt, options);
    zvsim::IsoFile& base = *rig.card.fileSystem().find(kBase);
    // Container root and four other named DFs under 1, 2, 3, 5, 6, 7: 4 is free.
    const struct {
        std::uint16_t id;
        zvsim::IsoPath name;
    } existing[] = {{1, {0xE00E}}, {2, {0xE00E, 0x0B00}}, {3, {0x1111}}, {5, {0x2222}}, {6, {0x3333}}, {7, {0x4444}}};
    for (const auto& e : existing) {
        zvsim::IsoFile& directory = rig.card.fileSystem().addDf(base, e.id, 0x00);
        rig.card.fileSystem().setName(directory, zvsim::wardshellName(e.name));
    }
    ASSERT_EQ(rig.connect(), SUPERR_SUCCESS);
    ASSERT_EQ(describeCode(rig.session.openFolder("C0DE", true)), describeCode(SUPERR_SUCCESS));
    const std::vector<std::string> sent = rig.commands();
    EXPECT_EQ(std::count(sent.begin(), sent.end(), createNamedDirectory(4, {0xE00E, 0x0B00, 0xC0DE})), 1)
        << ::testing::PrintToString(sent);
    // Six entries of four bytes, eight bytes an answer: the list and two GET RESPONSE rounds.
    const std::vector<std::string> list = {kListDirectories, "00 C0 00 00 10", "00 C0 00 00 08"};
    EXPECT_NE(std::search(sent.begin(), sent.end(), list.begin(), list.end()), sent.end())
        << ::testing::PrintToString(sent);
    const zvsim::IsoFile* folder = rig.logical(wardshellContainer({0xC0DE}));
    ASSERT_NE(folder, nullptr);
    EXPECT_EQ(folder->fid, 0x0004);
}

// A card that answers 61 xx for ever: the list stops after 64 KiB of answer data.
TEST(WardshellFolders, AnEndlessChainIsCutOff) {
    WardshellRig rig;
    ASSERT_EQ(rig.connect(), SUPERR_SUCCESS);
    rig.interceptor.answer(startsWith(kListDirectories), zvsim::hex("D2 02 00 01 61 FF"));
    rig.interceptor.answer(startsWith("00 C0 00 00 FF"), zvsim::respond(bytes(255, 0xD2), 0x61FF));
    EXPECT_EQ(describeCode(rig.session.openFolder("A1B2", true)), describeCode(SUPERR_DATA_INVALID));
    EXPECT_EQ(rig.count(0x00, 0xC0), 65536u / 255) << "64 KiB and not one round more";
    EXPECT_EQ(rig.count(0x00, 0xE0), 0u);
}

TEST(WardshellFiles, ShortReadResizeUnlinkAndTheDialect) {
    WardshellRig rig(zvsim::WardshellModel::Tarvisk);
    ASSERT_EQ(rig.connect(), SUPERR_SUCCESS);
    ASSERT_EQ(rig.openNewFile("A1B2", 7), SUPERR_SUCCESS);
    const zvsim::IsoPath file7 = wardshellContainer({0xA1B2, 0xF007});
    ASSERT_EQ(rig.session.write(0, testPattern(8)), SUPERR_SUCCESS);

    // Reading past the end: the bytes there, the shortfall, and no command beyond the file.
    rig.recorder.clear();
    bytes read;
    std::uint64_t notTransferred = 0;
    EXPECT_EQ(describeCode(rig.session.read(0, 100, read, &notTransferred)), describeCode(SUPERR_SHORT_TRANSFER));
    EXPECT_EQ(read, testPattern(8));
    EXPECT_EQ(notTransferred, 92u);
    EXPECT_EQ(rig.commands().back(), "00 B0 00 00 08");

    // 6B 00 is the Wardshell card's "no room": a memory error.
    rig.interceptor.answer("00 D6", "6B 00");
    EXPECT_EQ(describeCode(rig.session.write(0, testPattern(8, 2))), describeCode(SUPERR_NO_SPACE));
    rig.interceptor.clear();

    // Growing asks the free memory with 80 CB 01 11, then re-creates the file empty.
    rig.recorder.clear();
    std::uint64_t size = 0;
    ASSERT_EQ(describeCode(rig.session.chsize(600, &size)), describeCode(SUPERR_SUCCESS));
    EXPECT_EQ(size, 600u);
    EXPECT_EQ(rig.count(0x80, 0xCB), 1u);
    const std::vector<std::string> sent = rig.commands();
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "80 CB 01 11 00"), 1);
    EXPECT_EQ(std::count(sent.begin(), sent.end(), createFile(0xF007, 600, 0x00, kWardshellUser)), 1);
    EXPECT_EQ(rig.logical(file7)->data, bytes(600, 0x00));

    // Not enough free memory: 0x3009, the file as it was.
    rig.card.setMemoryFree(100);
    EXPECT_EQ(describeCode(rig.session.chsize(800, &size)), describeCode(SUPERR_NO_SPACE));
    EXPECT_EQ(size, 600u);
    EXPECT_EQ(rig.logical(file7)->data.size(), 600u);

    // Unlink: the selected file is deleted with 00 E4 00 00.
    rig.recorder.clear();
    ASSERT_EQ(describeCode(rig.session.unlink(7)), describeCode(SUPERR_SUCCESS));
    EXPECT_EQ(rig.commands().back(), "00 E4 00 00");
    EXPECT_EQ(rig.logical(file7), nullptr);
    EXPECT_NE(rig.logical(wardshellContainer({0xA1B2})), nullptr) << "the folder stays";
    EXPECT_EQ(describeCode(rig.session.unlink(7)), describeCode(SUPERR_FILE_NOT_FOUND));
}

// Files cross a save and load of the card's state, DF names included.
TEST(WardshellFiles, TheStateKeepsFilesNamesAndPins) {
    WardshellRig rig;
    ASSERT_EQ(rig.connect(), SUPERR_SUCCESS);
    ASSERT_EQ(rig.openNewFile("A1B2", 3), SUPERR_SUCCESS);
    ASSERT_EQ(rig.session.write(10, testPattern(300)), SUPERR_SUCCESS);
    ASSERT_EQ(rig.session.passwdChange("13572468"), SUPERR_SUCCESS);

    const bytes state = rig.row.save(*rig.token);
    FamilyRig again(rig.row, rig.row.load(state));
    ASSERT_EQ(again.connect(), SUPERR_SUCCESS);
    ASSERT_EQ(describeCode(again.session.login("13572468")), describeCode(SUPERR_SUCCESS));
    ASSERT_EQ(describeCode(again.session.openFolder("A1B2")), describeCode(SUPERR_SUCCESS));
    ASSERT_EQ(describeCode(again.session.openFile(3)), describeCode(SUPERR_SUCCESS));
    bytes read;
    EXPECT_EQ(again.session.read(10, 300, read), SUPERR_SUCCESS);
    EXPECT_EQ(read, testPattern(300));
    EXPECT_EQ(rig.row.save(*again.token), rig.row.save(*rig.token)) << "saving again gives the same state";

    bytes damaged = state;
    damaged[damaged.size() / 2] ^= 0x01;
    EXPECT_THROW(rig.row.load(damaged), zvsim::StateError);
}

const zvsim::IsoPath kFolder = {0xE00E, 0x0B00, 0xA1B2};

// select of a logical directory that is not there: the base, then its name and its parent's.
std::vector<std::string> missing(const zvsim::IsoPath& logical) {
    std::vector<std::string> commands = {selectPath(kBase), selectName(logical)};
    if (logical.size() > 1) commands.push_back(selectName(zvsim::IsoPath(logical.begin(), logical.end() - 1)));
    return commands;
}

// select of an existing logical directory: the base, its name, the card DF.
std::vector<std::string> present(const zvsim::IsoPath& logical, std::uint16_t cardId) {
    return {selectPath(kBase), selectName(logical), selectPath(below(kBase, {cardId}))};
}

void append(std::vector<std::string>& to, const std::vector<std::string>& part) {
    to.insert(to.end(), part.begin(), part.end());
}

// The container root E00E/0B00 and the folder A1B2 made on a token whose base directory is empty:
// each level probed, then created as a named DF of the base under the first free card id.
std::vector<std::string> newFolderCommands() {
    std::vector<std::string> commands = missing({0xE00E, 0x0B00, 0xA1B2});  // open: not there
    append(commands, missing({0xE00E, 0x0B00, 0xA1B2}));                    // the longest existing prefix
    append(commands, missing({0xE00E, 0x0B00}));
    append(commands, {selectPath(kBase), selectName({0xE00E})});
    commands.push_back(selectPath(kBase));  // the base directory itself
    // E00E: the base selected, the probe, the list of card ids, the creation under 0001.
    append(commands, {selectPath(kBase), selectPath(kBase), selectName({0xE00E}), selectPath(kBase), kListDirectories,
                      createNamedDirectory(1, {0xE00E})});
    // 0B00 in E00E: the probe finds E00E but no 0B00 in it.
    append(commands, present({0xE00E}, 1));
    append(commands, {selectPath(kBase), selectName({0xE00E, 0x0B00}), selectName({0xE00E}),
                      selectPath(below(kBase, {0x0001, 0x0B00})), selectPath(kBase), kListDirectories,
                      createNamedDirectory(2, {0xE00E, 0x0B00})});
    append(commands, present({0xE00E, 0x0B00}, 2));
    append(commands, {selectPath(kBase), selectName(kFolder), selectName({0xE00E, 0x0B00}),
                      selectPath(below(kBase, {0x0002, 0xA1B2})), selectPath(kBase), kListDirectories,
                      createNamedDirectory(3, kFolder)});
    return commands;
}

std::vector<std::string> selectFile3() {
    return {selectPath(kBase), selectName({0xE00E, 0x0B00, 0xA1B2, 0xF003}), selectName(kFolder),
            selectPath(below(kBase, {0x0003, 0xF003}))};
}

// The first file of a session also reads the user PIN reference from the PIN directory, once:
// the file's access bytes name it.
std::vector<std::string> newFile3Commands() {
    std::vector<std::string> commands = selectFile3();  // not there
    commands.push_back("80 A4 08 0C 06 3F 00 30 00 30 02");
    append(commands, present(kFolder, 3));  // the folder path exists
    append(commands, present(kFolder, 3));  // the directory to create in
    append(commands, selectFile3());        // the probe
    append(commands, present(kFolder, 3));  // the folder again
    commands.push_back(createFile(0xF003, 4096, 0x00, kWardshellUser));
    return commands;
}

std::vector<std::string> transferCommands(const char* claIns) {
    std::vector<std::string> commands = selectFile3();
    for (std::size_t offset = 0; offset < 4096; offset += 255) {
        char text[32];
        std::snprintf(text, sizeof text, "%s %02X %02X %02X", claIns, static_cast<unsigned>(offset >> 8),
                      static_cast<unsigned>(offset & 0xFF),
                      static_cast<unsigned>(offset + 255 <= 4096 ? 255 : 4096 - offset));
        commands.push_back(std::string(text) + (claIns[3] == 'D' ? " *" : ""));
    }
    return commands;
}

// The user PIN object selected again, then one key agreement: the parameters (256 bytes and the
// rest through GET RESPONSE), the host value, the protected command, the close.
std::vector<std::string> changeCommands() {
    return {"80 A4 08 0C 04 3F 00 00 20", "80 CE 00 00 00", "80 48 00 80 00", "00 C0 00 00 *", "80 86 00 00 80 *",
            "8C 24 00 00 1D 87 11 01 *",  "80 86 FF FF"};
}

// The commands of a connect, a new container folder, file 3 created in it, the login, a 4096-byte
// write and read and a PIN change, each held to its exact bytes (their counts:
// tests/e2e/apdu_counts_test.cpp).
TEST(WardshellFiles, ConnectFolderFileTransfersLoginAndChangeSendTheseCommands) {
    for (const WardshellModelCase& model : wardshellModels()) {
        SCOPED_TRACE(model.model.uiName);
        WardshellRig rig(model.card);
        ASSERT_EQ(rig.session.registerContext(), SUPERR_SUCCESS);
        auto expectCommands = [&](const char* name, const std::vector<std::string>& expected) {
            EXPECT_TRUE(commandsMatch(rig.commands(), expected)) << name;
            rig.recorder.clear();
        };

        ASSERT_EQ(describeCode(rig.session.connect(rig.recorder)), describeCode(SUPERR_SUCCESS));
        expectCommands("connect", wardshellConnectCommands());
        ASSERT_EQ(describeCode(rig.session.openFolder("A1B2", true)), describeCode(SUPERR_SUCCESS));
        expectCommands("new folder", newFolderCommands());
        ASSERT_EQ(describeCode(rig.session.openFile(3, true)), describeCode(SUPERR_SUCCESS));
        expectCommands("file 3 created in it", newFile3Commands());
        ASSERT_EQ(describeCode(rig.session.login(kWardshellPin)), describeCode(SUPERR_SUCCESS));
        expectCommands("login", wardshellLogin());

        const bytes data = testPattern(4096);
        ASSERT_EQ(describeCode(rig.session.write(0, data)), describeCode(SUPERR_SUCCESS));
        expectCommands("4096-byte write", transferCommands("00 D6"));
        bytes read;
        ASSERT_EQ(describeCode(rig.session.read(0, 4096, read)), describeCode(SUPERR_SUCCESS));
        EXPECT_EQ(read, data);
        expectCommands("4096-byte read", transferCommands("00 B0"));
        ASSERT_EQ(describeCode(rig.session.passwdChange("24681357")), describeCode(SUPERR_SUCCESS));
        expectCommands("PIN change", changeCommands());
    }
}

}  // namespace
