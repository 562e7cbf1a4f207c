// Container folders and files on a virtual PRO token through the module's ABI: folder names,
// the container root on a blank token, the seven container files with their sizes and access
// bytes, unlink, operations without an open file, refused host input, card status words reaching
// the host as host codes, and the exact commands of a connect, a new folder and file, and 4096-byte
// transfers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>

#include "pro_fixture.h"

using namespace zvhost;
using namespace e2e;
using zvsim::ProModel;

namespace {

const bytes kFreeDirectoryAccess(8, 0x00);

void expectDirectory(const zvsim::ProCard& card, const zvsim::IsoPath& path) {
    const zvsim::IsoFile* file = card.file(path);
    ASSERT_NE(file, nullptr) << "no directory " << zvsim::toHex(bytes(path.begin(), path.end()));
    EXPECT_TRUE(file->isDf());
    EXPECT_EQ(zvsim::toHex(file->access), zvsim::toHex(kFreeDirectoryAccess));
}

TEST(ProFolders, NamesAreFourHexadecimalDigitsInEitherCase) {
    ProRig rig;
    ASSERT_EQ(rig.connect(), SUPERR_SUCCESS);
    const std::string selectFolder = "00 A4 08 00 08 66 66 E0 0E 0B 00 00 AF";

    EXPECT_EQ(describeCode(rig.session.openFolder("00AF")), describeCode(SUPERR_NO_FOLDER));
    EXPECT_TRUE(commandsMatch(rig.commands(), {selectFolder}));
    EXPECT_EQ(rig.card.file(applicationPath({0xE00E})), nullptr) << "nothing created without the flag";

    ASSERT_EQ(describeCode(rig.session.openFolder("00AF", true)), describeCode(SUPERR_SUCCESS));
    expectDirectory(rig.card, containerPath({0x00AF}));

    rig.recorder.clear();
    EXPECT_EQ(describeCode(rig.session.openFolder("00af")), describeCode(SUPERR_SUCCESS));
    EXPECT_TRUE(commandsMatch(rig.commands(), {selectFolder}));

    // A name that is not four hexadecimal digits is refused before anything is sent.
    for (const char* name : {"0AF", "00AG", "00AF0", "0x0A", " 0AF"}) {
        for (bool create : {false, true}) {
            SCOPED_TRACE(std::string("name '") + name + (create ? "' with create" : "'"));
            rig.recorder.clear();
            EXPECT_EQ(describeCode(rig.session.openFolder(name, create)),
                      describeCode(create ? SUPERR_FILE_NOT_FOUND : SUPERR_NO_FOLDER));
            EXPECT_TRUE(rig.commands().empty());
        }
    }
    EXPECT_EQ(rig.card.file(containerPath())->children.size(), 1u) << "only 00AF was created";
}

TEST(ProFiles, UnlinkDeletesTheFileOfTheOpenFolder) {
    ProRig rig;
    ASSERT_EQ(rig.connect(), SUPERR_SUCCESS);
    ASSERT_EQ(rig.openNewFile("A1B2", 4), SUPERR_SUCCESS);
    ASSERT_EQ(rig.session.openFile(5, true), SUPERR_SUCCESS);

    EXPECT_EQ(describeCode(rig.session.unlink(4)), describeCode(SUPERR_SUCCESS));
    EXPECT_EQ(rig.card.file(containerPath({0xA1B2, 0xF004})), nullptr);
    EXPECT_NE(rig.card.file(containerPath({0xA1B2, 0xF005})), nullptr) << "only file 4 goes";
    const std::vector<std::string> sent = rig.commands();
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "00 E4 00 00 02 F0 04"), 1) << "one DELETE FILE, of F004";
    EXPECT_EQ(rig.count(0x00, 0xE4), 1u);

    EXPECT_EQ(describeCode(rig.session.unlink(4)), describeCode(SUPERR_FILE_NOT_FOUND));
    EXPECT_EQ(describeCode(rig.session.openFile(4)), describeCode(SUPERR_FILE_NOT_FOUND));

    // The open file (5) is still open after unlinking another; unlinking it leaves its path,
    // which then names nothing.
    std::uint64_t size = 0;
    EXPECT_EQ(rig.session.length(size), SUPERR_SUCCESS);
    EXPECT_EQ(describeCode(rig.session.unlink(5)), describeCode(SUPERR_SUCCESS));
    EXPECT_EQ(describeCode(rig.session.length(size)), describeCode(SUPERR_FILE_NOT_FOUND));
}

// Without an open file (or folder) nothing is sent: an empty path would select the application
// directory, and deleting it would delete that.
TEST(ProFiles, OperationsWithoutAnOpenFileOrFolderSendNothing) {
    ProRig rig;
    ASSERT_EQ(rig.connect(), SUPERR_SUCCESS);
    ASSERT_EQ(rig.session.openFolder("A1B2", true), SUPERR_SUCCESS);
    ASSERT_EQ(rig.session.login(zvsim::kProDefaultUserPin), SUPERR_SUCCESS);
    rig.recorder.clear();

    const struct {
        const char* name;
        std::function<std::uint32_t(Session&)> run;
        std::uint32_t expected;
    } cases[] = {
        {"read",
         [](Session& s) {
             bytes data;
             return s.read(0, 10, data);
         },
         SUPERR_FILE_NOT_FOUND},
        {"write", [](Session& s) { return s.write(0, testPattern(10)); }, SUPERR_FILE_NOT_FOUND},
        {"length",
         [](Session& s) {
             std::uint64_t size;
             return s.length(size);
         },
         SUPERR_FILE_NOT_FOUND},
        {"resize", [](Session& s) { return s.chsize(100); }, SUPERR_FILE_NOT_FOUND},
        {"unlink without a folder",
         [](Session& s) {
             s.closeFolder();
             return s.unlink(1);
         },
         SUPERR_NO_FOLDER},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(describeCode(c.run(rig.session)), describeCode(c.expected));
        EXPECT_TRUE(rig.commands().empty());
    }
    EXPECT_NE(rig.card.file(applicationPath()), nullptr);
}

// File numbers index a seven-row table, and offsets and sizes are 16-bit on the token: what
// lies outside is refused, not wrapped.
TEST(ProFiles, FileNumbersOutsideOneToSevenAndValuesAbove0xFFFFAreRefused) {
    ProRig rig;
    ASSERT_EQ(rig.connect(), SUPERR_SUCCESS);
    ASSERT_EQ(rig.openNewFile("A1B2", 3), SUPERR_SUCCESS);
    const bytes before = *rig.card.fileContent(containerPath({0xA1B2, 0xF003}));

    const struct {
        const char* name;
        std::function<std::uint32_t(Session&)> run;
    } cases[] = {
        {"open file 0", [](Session& s) { return s.openFile(0, true); }},
        {"open file 8", [](Session& s) { return s.openFile(8, true); }},
        {"unlink file 0", [](Session& s) { return s.unlink(0); }},
        {"unlink file 8", [](Session& s) { return s.unlink(8); }},
        {"read at 65536",
         [](Session& s) {
             bytes data;
             return s.read(65536, 10, data);
         }},
        {"read at 2^32",
         [](Session& s) {
             bytes data;
             return s.read(0x100000000ULL, 10, data);
         }},
        {"write at 65536", [](Session& s) { return s.write(65536, testPattern(10)); }},
        {"resize to 65536", [](Session& s) { return s.chsize(65536); }},
        {"resize to 65536 + 5000", [](Session& s) { return s.chsize(65536 + 5000); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        rig.recorder.clear();
        EXPECT_EQ(describeCode(c.run(rig.session)), describeCode(SUPERR_BAD_ARGUMENT));
        EXPECT_TRUE(rig.commands().empty());
    }
    EXPECT_EQ(rig.card.file(containerPath({0xA1B2}))->children.size(), 1u);
    EXPECT_EQ(*rig.card.fileContent(containerPath({0xA1B2, 0xF003})), before);
}

// Refusals that the virtual token gives by itself.
TEST(ProStatusWords, TheTokensRefusalsReachTheHostAsTheirCodes) {
    ProRig rig;
    ASSERT_EQ(rig.connect(), SUPERR_SUCCESS);
    ASSERT_EQ(rig.openNewFile("A1B2", 1), SUPERR_SUCCESS);
    ASSERT_EQ(rig.session.openFile(3, true), SUPERR_SUCCESS);
    ASSERT_EQ(rig.session.logout(), SUPERR_SUCCESS);
    bytes data;

    // 69 82, security status not satisfied: writing any container file, or reading a key file,
    // without the user PIN.
    EXPECT_EQ(describeCode(rig.session.write(0, testPattern(10))), describeCode(SUPERR_FAILURE));
    EXPECT_EQ(describeCode(rig.session.read(0, 10, data)), describeCode(SUPERR_SUCCESS)) << "file 3 is readable";
    ASSERT_EQ(rig.session.openFile(1), SUPERR_SUCCESS);
    EXPECT_EQ(describeCode(rig.session.read(0, 10, data)), describeCode(SUPERR_FAILURE));

    // 6A 82: the open file is gone.
    ASSERT_EQ(rig.session.login(zvsim::kProDefaultUserPin), SUPERR_SUCCESS);
    ASSERT_EQ(rig.session.unlink(1), SUPERR_SUCCESS);
    EXPECT_EQ(describeCode(rig.session.read(0, 10, data)), describeCode(SUPERR_FILE_NOT_FOUND));

    // 6A 84: no room on the token for a new file; nothing is created.
    rig.card.setMemoryFree(200);
    EXPECT_EQ(describeCode(rig.session.openFile(6, true)), describeCode(SUPERR_NO_SPACE));
    EXPECT_EQ(rig.card.file(containerPath({0xA1B2, 0xF006})), nullptr);
    EXPECT_EQ(describeCode(rig.session.openFile(5, true)), describeCode(SUPERR_SUCCESS)) << "80 bytes still fit";
}

// Status words a READ BINARY may answer, through the PRO mapping to host codes.
TEST(ProStatusWords, EveryStatusClassOfAReadMapsToItsHostCode) {
    const struct {
        std::uint16_t statusWord;
        std::uint32_t expected;
    } cases[] = {
        {0x6A84, SUPERR_NO_SPACE},       {0x6400, SUPERR_NO_SPACE},       {0x6A82, SUPERR_FILE_NOT_FOUND},
        {0x6F86, SUPERR_FILE_NOT_FOUND},  // the PRO dialect's "not found"
        {0x6986, SUPERR_FILE_NOT_FOUND}, {0x6982, SUPERR_FAILURE},        {0x6985, SUPERR_FAILURE},
        {0x9850, SUPERR_FAILURE},        {0x6F00, SUPERR_FAILURE},        {0x6B00, SUPERR_FAILURE},
        {0x6283, SUPERR_DATA_INVALID},   {0x6981, SUPERR_DATA_INVALID},   {0x6281, SUPERR_DATA_INVALID},
        {0x6282, SUPERR_END_OF_FILE},    {0x6300, SUPERR_WRONG_PIN},      {0x6983, SUPERR_PIN_BLOCKED},
        {0x6A89, SUPERR_FILE_EXISTS},    {0x6B01, SUPERR_TOKEN_UNUSABLE}, {0x0000, SUPERR_TOKEN_UNUSABLE},
    };
    ProRig rig;
    ASSERT_EQ(rig.connect(), SUPERR_SUCCESS);
    ASSERT_EQ(rig.openNewFile("A1B2", 3), SUPERR_SUCCESS);
    for (const auto& c : cases) {
        char text[8];
        std::snprintf(text, sizeof text, "%04X", c.statusWord);
        SCOPED_TRACE(std::string("status word ") + text);
        rig.interceptor.clear();
        rig.interceptor.answer(startsWith("00 B0"), zvsim::status(c.statusWord));
        bytes data;
        EXPECT_EQ(describeCode(rig.session.read(0, 10, data)), describeCode(c.expected));
    }
}

bool generation4(ProModel model) { return model == ProModel::Pro42 || model == ProModel::Pro42b; }

std::string repeat(const std::string& byte, std::size_t times) {
    std::string text;
    for (std::size_t i = 0; i < times; ++i) text += " " + byte;
    return text;
}

// CREATE FILE of a directory with its access byte for creating and deleting in it.
std::string createDirectory(ProModel model, const std::string& fid, const std::string& access) {
    if (generation4(model))
        return "00 E0 00 00 1A 62 18 82 01 38 85 01 00 83 02 " + fid + " 81 02 00 00 86 08" + repeat(access, 8);
    return "00 E0 00 00 1E 6F 1C 82 03 38 00 00 85 03 00 00 00 83 02 " + fid + " 81 02 00 00 86 08" + repeat(access, 8);
}

// CREATE FILE of a transparent file: read byte once, write byte six times.
std::string createFile(ProModel model, const std::string& fid, const std::string& size, const std::string& read,
                       const std::string& write) {
    if (generation4(model))
        return "00 E0 00 00 19 62 17 82 01 01 85 01 00 83 02 " + fid + " 80 02 " + size + " 86 07 " + read +
               repeat(write, 6);
    return "00 E0 00 00 1D 6F 1B 82 03 01 00 00 85 03 00 00 00 83 02 " + fid + " 81 02 " + size + " 86 07 " + read +
           repeat(write, 6);
}

// After every create the change-marker file gets 16 fresh random bytes.
const std::vector<std::string> kChangeMarker = {"00 A4 08 00 04 66 66 00 01", "00 D6 00 00 10 *"};

std::vector<std::string> newFolderCommands(ProModel model) {
    std::vector<std::string> commands = {
        "00 A4 08 00 08 66 66 E0 0E 0B 00 A1 B2",  // the folder: not there
        "00 A4 08 00 08 66 66 E0 0E 0B 00 A1 B2",  // the longest existing prefix, from the whole path
        "00 A4 08 00 06 66 66 E0 0E 0B 00",
        "00 A4 08 00 04 66 66 E0 0E",
        "00 A4 08 00 02 66 66",  // the application directory
    };
    const struct {
        const char* parent;
        const char* fid;
    } levels[] = {{"00 A4 08 00 02 66 66", "E0 0E"},
                  {"00 A4 08 00 04 66 66 E0 0E", "0B 00"},
                  {"00 A4 08 00 06 66 66 E0 0E 0B 00", "A1 B2"}};
    for (const auto& level : levels) {
        commands.push_back(level.parent);
        commands.push_back(createDirectory(model, level.fid, "00"));
        commands.insert(commands.end(), kChangeMarker.begin(), kChangeMarker.end());
    }
    return commands;
}

std::vector<std::string> newFile3Commands(ProModel model) {
    std::vector<std::string> commands = {
        "00 A4 08 00 0A 66 66 E0 0E 0B 00 A1 B2 F0 03",  // not there
        "00 A4 08 00 08 66 66 E0 0E 0B 00 A1 B2",        // the folder path exists
        "00 A4 08 00 08 66 66 E0 0E 0B 00 A1 B2",        // the directory to create in
        createFile(model, "F0 03", "10 00", "00", "01"),
    };
    commands.insert(commands.end(), kChangeMarker.begin(), kChangeMarker.end());
    return commands;
}

std::vector<std::string> transferCommands(const char* claIns) {
    std::vector<std::string> commands = {"00 A4 08 00 0A 66 66 E0 0E 0B 00 A1 B2 F0 03"};
    for (std::size_t offset = 0; offset < 4096; offset += 255) {
        char text[32];
        std::snprintf(text, sizeof text, "%s %02X %02X %02X", claIns, static_cast<unsigned>(offset >> 8),
                      static_cast<unsigned>(offset & 0xFF),
                      static_cast<unsigned>(offset + 255 <= 4096 ? 255 : 4096 - offset));
        commands.push_back(std::string(text) + (claIns[3] == 'D' ? " *" : ""));
    }
    return commands;
}

// The commands of a connect, a new container folder on a blank token, file 3 created in it, and a
// 4096-byte write and read, each held to its exact bytes (their counts: tests/e2e/apdu_counts_test.cpp).
TEST(ProFiles, ConnectNewFolderNewFileAndTransfersOf4096BytesSendTheseCommands) {
    for (const ProModelCase& model : proModels()) {
        SCOPED_TRACE(model.model.uiName);
        ProRig rig(model.card);
        ASSERT_EQ(rig.session.registerContext(), SUPERR_SUCCESS);

        ASSERT_EQ(describeCode(rig.session.connect(rig.recorder)), describeCode(SUPERR_SUCCESS));
        EXPECT_TRUE(commandsMatch(rig.commands(), proConnectCommands()));

        rig.recorder.clear();
        ASSERT_EQ(describeCode(rig.session.openFolder("A1B2", true)), describeCode(SUPERR_SUCCESS));
        EXPECT_TRUE(commandsMatch(rig.commands(), newFolderCommands(model.card)));

        rig.recorder.clear();
        ASSERT_EQ(describeCode(rig.session.openFile(3, true)), describeCode(SUPERR_SUCCESS));
        EXPECT_TRUE(commandsMatch(rig.commands(), newFile3Commands(model.card)));

        // Writing needs the user PIN.
        ASSERT_EQ(describeCode(rig.session.login(zvsim::kProDefaultUserPin)), describeCode(SUPERR_SUCCESS));
        const bytes data = testPattern(4096);
        rig.recorder.clear();
        ASSERT_EQ(describeCode(rig.session.write(0, data)), describeCode(SUPERR_SUCCESS));
        EXPECT_TRUE(commandsMatch(rig.commands(), transferCommands("00 D6")));

        rig.recorder.clear();
        bytes read;
        ASSERT_EQ(describeCode(rig.session.read(0, 4096, read)), describeCode(SUPERR_SUCCESS));
        EXPECT_TRUE(commandsMatch(rig.commands(), transferCommands("00 B0")));
        EXPECT_EQ(read, data);
    }
}

}  // namespace
