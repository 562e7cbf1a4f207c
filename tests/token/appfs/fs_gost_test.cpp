// The GOST file system on a scripted card: the tree emulated over objects and attributes.
#include <gtest/gtest.h>

#include "tests/token/scripted_sender.h"
#include "token/app_error.h"
#include "token/appfs/fs_gost.h"
#include "token/applet_wiring.h"

using namespace vuvozez;
using zvtest::codeOf;
using zvtest::hex;
using zvtest::hexOf;
using zvtest::ScriptedSender;

namespace {

const char kListFile[] = "80 12 10 00 00";
const char kNewFile[] = "80 12 20 00 01 04 00";

// Free memory answered by the information component.
class FreeMemoryInfo : public IAppInfo {
public:
    std::uint32_t memoryFree() override {
        ++calls;
        return free;
    }
    std::uint32_t free = 0x10000;
    int calls = 0;
};

struct GostFixture {
    GostFixture() : applet(&card) {
        CAppletWiring::gost(applet);
        info = new FreeMemoryInfo;
        applet.setInfo(info);
        fs = static_cast<CFSGost*>(applet.fs());
    }
    // A blank token: no objects.
    void blank() { card.expect(kListFile, "00 00 00 90 00"); }
    ScriptedSender card;
    zvtest::TestApplet applet;
    FreeMemoryInfo* info;
    CFSGost* fs;
};

// listAtr answer record: id (4 bytes, most significant first), length (2), value.
std::string attr(const char* id, const std::string& value) {
    const bytes v = hex(value);
    char length[8];
    std::snprintf(length, sizeof length, "%02X %02X ", unsigned(v.size() >> 8), unsigned(v.size() & 0xFF));
    return std::string(id) + " " + length + value + " ";
}

TEST(FSGostInit, OneFileGivesItsEntryAndTheFixedDirectories) {
    GostFixture f;
    f.card.expect(kListFile, "00 00 02 00 07 04 00 09 01 90 00");  // object 9 is not a file
    f.card.expect("80 13 40 00 02 00 07 00",
                  attr("80 00 F1 1E", "00 3F 0E E0 01 00") + attr("00 00 01 61", "00 20") + "90 00");
    f.fs->select({0xE00E, 0x0001});
    EXPECT_EQ(f.card.exchanges.size(), 2u);
    EXPECT_EQ(f.card.exchanges[0].capacity, 16386u);  // the list may be longer than 256 bytes
    EXPECT_EQ(f.card.exchanges[1].capacity, 18434u);
    const CFileInfo info = f.fs->info();
    EXPECT_EQ(info.type, 1);
    EXPECT_EQ(info.size, 0x20);
    EXPECT_EQ(info.readAccess, 0);
    EXPECT_EQ(info.writeAccess, 2);  // the user PIN is object 0002

    // Afterwards the table answers alone.
    f.fs->select({0x3F00});
    EXPECT_EQ(f.fs->list(2), (std::vector<unsigned short>{0xE00E}));
    f.fs->select({});
    f.fs->select({0xE00E});
    EXPECT_EQ(f.fs->list(1), (std::vector<unsigned short>{0x0001}));
    EXPECT_EQ(f.fs->list(2), std::vector<unsigned short>{});
    EXPECT_EQ(codeOf([&] { f.fs->list(3); }), 0xFACEu);
    EXPECT_EQ(codeOf([&] { f.fs->select({0xE00E, 0x0002}); }), 0x6A82u);
    EXPECT_EQ(f.fs->info().type, 2);  // a failed select keeps the selection
    EXPECT_EQ(f.card.exchanges.size(), 2u);
}

TEST(FSGostInit, PathsPrivateFilesAndDirectoryOrder) {
    GostFixture f;
    f.card.expect(kListFile, "00 00 02 00 01 04 00 02 04 90 00");
    // An odd last byte of the path is dropped; the size keeps 16 bits of its value.
    f.card.expect("80 13 40 00 02 00 01 00", attr("80 00 F1 1E", "00 3F 0E E0 00 0B B2 A1 01 F0 77") +
                                                 attr("00 00 01 61", "01 00 40") + attr("80 00 BA DA", "02 00") +
                                                 "90 00");
    // No path: not a file of the tree.
    f.card.expect("80 13 40 00 02 00 02 00", attr("00 00 00 02", "01") + "90 00");
    f.fs->select({0xE00E, 0x0B00, 0xA1B2, 0xF001});
    EXPECT_EQ(f.fs->info().size, 0x0040);
    EXPECT_EQ(f.fs->info().readAccess, 2);
    EXPECT_EQ(f.fs->current().object, 1);
    EXPECT_EQ(f.fs->current().dataObject, 2);
    // Files first, then the directories: 3F00, E00E, then the ones found, longest first.
    const auto& table = f.fs->table();
    ASSERT_EQ(table.size(), 5u);
    EXPECT_EQ(table[3].path, (path_t{0x3F00, 0xE00E, 0x0B00, 0xA1B2}));
    EXPECT_EQ(table[4].path, (path_t{0x3F00, 0xE00E, 0x0B00}));
}

// A token of 100 objects answers a list of 303 bytes, more than 256: the list is read in one answer
// with the attribute read's room. Here 100 public files, fourteen folders of seven and two more.
TEST(FSGostInit, AListOfAHundredObjectsIsReadInOneAnswer) {
    GostFixture f;
    std::string list = "00 00 64";
    char item[16];
    for (unsigned object = 1; object <= 100; ++object) {
        std::snprintf(item, sizeof item, " %02X %02X 04", object >> 8, object & 0xFF);
        list += item;
    }
    ASSERT_EQ(hex(list).size(), 303u);
    f.card.expect(kListFile, list + " 90 00");
    for (unsigned object = 1; object <= 100; ++object) {
        const unsigned folder = 0x1000 + (object - 1) / 7, file = 0xF001 + (object - 1) % 7;
        char command[40], path[40];
        std::snprintf(command, sizeof command, "80 13 40 00 02 %02X %02X 00", object >> 8, object & 0xFF);
        std::snprintf(path, sizeof path, "00 3F 0E E0 00 0B %02X %02X %02X %02X", folder & 0xFF, folder >> 8,
                      file & 0xFF, file >> 8);
        f.card.expect(command, attr("80 00 F1 1E", path) + attr("00 00 01 61", "00 08") + "90 00");
    }
    f.fs->select({0xE00E, 0x0B00});
    EXPECT_EQ(f.card.pending(), 0u);
    EXPECT_EQ(f.card.exchanges[0].capacity, 16386u);
    std::vector<unsigned short> folders;
    for (unsigned short k = 0; k < 15; ++k) folders.push_back(static_cast<unsigned short>(0x1000 + k));
    EXPECT_EQ(f.fs->list(2), folders);
    f.fs->select({0xE00E, 0x0B00, 0x100E});
    EXPECT_EQ(f.fs->list(1), (std::vector<unsigned short>{0xF001, 0xF002}));
}

TEST(FSGostInit, MalformedAnswersRaise6281) {
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"00 00 90 00", ""},                      // no count
        {"00 00 02 00 01 04 90 00", ""},          // count says 2 records, 1 and a bit given
        {"00 00 01 00 01 04 00 90 00", ""},       // one byte too many
        {"00 00 01 00 01 04 90 00", "80 00 F1"},  // attribute id cut short
        {"00 00 01 00 01 04 90 00", "80 00 F1 1E 00"},
        {"00 00 01 00 01 04 90 00", "80 00 F1 1E 00 04 00 3F 0E"},  // value shorter than announced
        {"00 00 01 00 01 04 90 00", "80 00 BA DA 00 01 02"},        // data object of one byte
    };
    for (const auto& c : cases) {
        GostFixture f;
        f.card.expect(kListFile, c.first);
        if (!c.second.empty()) f.card.expect("80 13 40 00 02 00 01 00", c.second + " 90 00");
        EXPECT_EQ(codeOf([&] { f.fs->select({}); }), 0x6281u) << c.first << " / " << c.second;
        EXPECT_EQ(f.card.pending(), 0u);
    }
}

TEST(FSGostInit, CardErrorsUseTheGostDialect) {
    GostFixture f;
    f.card.expect(kListFile, "6D 12");
    EXPECT_EQ(codeOf([&] { f.fs->select({}); }), 0x6A82u);
    // The table was not built: the next select asks again.
    f.blank();
    f.fs->select({});
    EXPECT_EQ(f.fs->info().type, 2);
}

TEST(FSGostCreate, DirectoriesLiveInTheTableOnly) {
    GostFixture f;
    f.blank();
    f.fs->select({0xE00E});
    f.fs->create(0x0B00, CFileInfo{2, 0, 0, 0});
    f.fs->select({0xE00E, 0x0B00});
    EXPECT_EQ(f.fs->info().type, 2);
    EXPECT_EQ(f.fs->info().writeAccess, 2);
    EXPECT_EQ(codeOf([&] { f.fs->select({0xE00E}), f.fs->create(0x0B00, CFileInfo{2, 0, 0, 0}); }), 0x6A89u);
    EXPECT_EQ(f.card.exchanges.size(), 1u);
    EXPECT_EQ(f.info->calls, 0);
}

// setAtr of a value: Lc one byte up to 255, else 00 LcH LcL.
bytes setAtr(const std::string& objectAndId, const bytes& value) {
    const std::size_t lc = value.size() + 8;
    bytes command = hex("80 13 30 00");
    if (lc <= 255) {
        command.push_back(static_cast<unsigned char>(lc));
    } else {
        command.push_back(0x00);
        command.push_back(static_cast<unsigned char>(lc >> 8));
        command.push_back(static_cast<unsigned char>(lc & 0xFF));
    }
    const bytes head = hex(objectAndId);
    command.insert(command.end(), head.begin(), head.end());
    command.push_back(static_cast<unsigned char>(value.size() >> 8));
    command.push_back(static_cast<unsigned char>(value.size() & 0xFF));
    command.insert(command.end(), value.begin(), value.end());
    command.push_back(0x00);
    return command;
}

TEST(FSGostCreate, PrivateFileOf100Bytes) {
    GostFixture f;
    f.blank();
    f.fs->select({0xE00E});
    f.card.expect(kNewFile, "00 11 90 00").expect(kNewFile, "00 12 90 00");
    f.card.expect("80 13 30 00 0A 00 11 DA BA 00 80 00 02 12 00 00", "90 00");
    f.card.expect("80 13 30 00 09 00 12 02 00 00 00 00 01 01 00", "90 00");
    f.card.expect("80 13 30 00 0E 00 11 1E F1 00 80 00 06 00 3F 0E E0 01 00 00", "90 00");
    f.card.expect(setAtr("00 12 11 00 00 00", bytes(100, 0)), hex("90 00"));
    f.card.expect("80 13 30 00 0A 00 11 61 01 00 00 00 02 00 64 00", "90 00");
    f.fs->create(0x0001, CFileInfo{1, 100, 2, 2});
    EXPECT_EQ(f.card.pending(), 0u);
    EXPECT_EQ(f.info->calls, 1);
    EXPECT_EQ(f.card.exchanges.at(3).capacity, 2u);  // setAtr answers only a status word
    f.fs->select({0xE00E, 0x0001});
    EXPECT_EQ(f.fs->info().readAccess, 2);
    EXPECT_EQ(f.fs->current().dataObject, 0x12);
}

TEST(FSGostCreate, PublicFileAndAnEmptyValue) {
    GostFixture f;
    f.blank();
    f.fs->select({0xE00E});
    f.fs->create(0x0B00, CFileInfo{2, 0, 0, 0});
    f.fs->select({0xE00E, 0x0B00});
    f.card.expect(kNewFile, "01 05 90 00");
    f.card.expect("80 13 30 00 10 01 05 1E F1 00 80 00 08 00 3F 0E E0 00 0B 07 F0 00", "90 00");
    // Size 0: the data attribute is the single byte 00.
    f.card.expect("80 13 30 00 09 01 05 11 00 00 00 00 01 00 00", "90 00");
    f.card.expect("80 13 30 00 0A 01 05 61 01 00 00 00 02 00 00 00", "90 00");
    f.fs->create(0xF007, CFileInfo{1, 0, 0, 2});
    EXPECT_EQ(f.card.pending(), 0u);
    EXPECT_EQ(f.info->calls, 0);  // an empty file needs no room
}

TEST(FSGostCreate, RefusalsBeforeAnyCommand) {
    struct Case {
        unsigned short fid;
        CFileInfo info;
        std::uint32_t free;
        std::uint64_t code;
    };
    const std::vector<Case> cases = {
        {0x0000, {1, 10, 0, 2}, 0x10000, 0x6900},
        {0xFFFF, {1, 10, 0, 2}, 0x10000, 0x6900},
        {0x3FFF, {2, 0, 0, 2}, 0x10000, 0x6900},
        {0x3F00, {2, 0, 0, 2}, 0x10000, 0x6900},
        {0x0001, {1, 16377, 0, 2}, 0x10000, 0x6400},  // above what getAtr can read back
        {0x0001, {1, 100, 0, 2}, 100 + 0x2000 - 1, 0x6400},
        {0x0001, {1, 0xE00E, 0, 2}, 0x10000, 0x6400},
    };
    for (const Case& c : cases) {
        GostFixture f;
        f.info->free = c.free;
        f.blank();
        f.fs->select({});
        EXPECT_EQ(codeOf([&] { f.fs->create(c.fid, c.info); }), c.code) << std::hex << c.fid;
        EXPECT_EQ(f.card.exchanges.size(), 1u);
    }
    // Not in a directory.
    GostFixture f;
    f.card.expect(kListFile, "00 00 01 00 01 04 90 00");
    f.card.expect("80 13 40 00 02 00 01 00", attr("80 00 F1 1E", "00 3F 01 00") + "90 00");
    f.fs->select({0x0001});
    EXPECT_EQ(codeOf([&] { f.fs->create(0x0002, CFileInfo{2, 0, 0, 0}); }), 0x6283u);
    EXPECT_EQ(codeOf([&] { f.fs->list(1); }), 0x6283u);
    EXPECT_EQ(codeOf([&] { f.fs->create(0x0001, CFileInfo{1, 10, 0, 0}); }), 0x6283u);
    // The largest readable size is accepted with just enough room.
    GostFixture g;
    g.info->free = 16376 + 0x2000;
    g.blank();
    g.fs->select({});
    g.card.expect(kNewFile, "6E 31");
    EXPECT_EQ(codeOf([&] { g.fs->create(0x0001, CFileInfo{1, 16376, 0, 2}); }), 0x6400u);
}

TEST(FSGostCreate, AFailedCreateLeavesNoEntryAndGivesTheObjectsBack) {
    GostFixture f;
    f.blank();
    f.fs->select({});
    f.card.expect(kNewFile, "00 11 90 00").expect(kNewFile, "00 12 90 00");
    f.card.expect("80 13 30 00 0A 00 11 DA BA 00 80 00 02 12 00 00", "6E 31");
    f.card.expect("80 12 30 00 02 00 12 00", "90 00").expect("80 12 30 00 02 00 11 00", "90 00");
    EXPECT_EQ(codeOf([&] { f.fs->create(0x0001, CFileInfo{1, 8, 2, 2}); }), 0x6400u);
    EXPECT_EQ(f.card.pending(), 0u);
    EXPECT_EQ(codeOf([&] { f.fs->select({0x0001}); }), 0x6A82u);
}

// A file of the given size at 3F00/0001 on object 0005, public.
void oneFile(GostFixture& f, unsigned short size) {
    char sizeHex[8];
    std::snprintf(sizeHex, sizeof sizeHex, "%02X %02X", size >> 8, size & 0xFF);
    f.card.expect(kListFile, "00 00 01 00 05 04 90 00");
    f.card.expect("80 13 40 00 02 00 05 00",
                  attr("80 00 F1 1E", "00 3F 01 00") + attr("00 00 01 61", sizeHex) + "90 00");
    f.fs->select({0x0001});
}

TEST(FSGostData, ReadTakesTheWholeAttributeOnce) {
    GostFixture f;
    oneFile(f, 4096);
    bytes value(4096);
    for (std::size_t i = 0; i < value.size(); ++i) value[i] = static_cast<unsigned char>(i * 7);
    bytes answer(8, 0xAA);  // header
    answer.insert(answer.end(), value.begin(), value.end());
    answer.push_back(0x90);
    answer.push_back(0x00);
    f.card.expect(hex("80 13 20 00 06 00 05 11 00 00 00 00"), answer);
    bytes data(4096);
    f.fs->read(data, 0);
    EXPECT_EQ(data, value);
    EXPECT_EQ(f.card.exchanges.back().capacity, 16386u);
    EXPECT_EQ(f.card.exchanges.size(), 3u);  // list, attributes, one getAtr

    // Ranges outside the file are refused before sending; a short attribute is 0x6282.
    bytes one(1);
    EXPECT_EQ(codeOf([&] { f.fs->read(one, 4096); }), 0x6282u);
    bytes none;
    f.fs->read(none, 4096);
    f.card.expect("80 13 20 00 06 00 05 11 00 00 00 00", "00 00 00 00 00 00 00 00 01 02 90 00");
    bytes three(3);
    EXPECT_EQ(codeOf([&] { f.fs->read(three, 0); }), 0x6282u);
    f.card.expect("80 13 20 00 06 00 05 11 00 00 00 00", "00 00 00 00 00 00 00 90 00");
    EXPECT_EQ(codeOf([&] { f.fs->read(three, 0); }), 0x6281u);  // no full header
    EXPECT_EQ(f.card.pending(), 0u);
}

TEST(FSGostData, WriteSendsTheWholeValueWithAnExtendedLc) {
    GostFixture f;
    oneFile(f, 300);
    bytes stored(300, 0x11);
    bytes answer(8, 0);
    answer.insert(answer.end(), stored.begin(), stored.end());
    answer.push_back(0x90);
    answer.push_back(0x00);
    f.card.expect(hex("80 13 20 00 06 00 05 11 00 00 00 00"), answer);
    bytes expected = stored;
    expected[298] = 0xA1;
    expected[299] = 0xA2;
    const bytes command = setAtr("00 05 11 00 00 00", expected);
    EXPECT_EQ(hexOf(bytes(command.begin(), command.begin() + 15)), "80 13 30 00 00 01 34 00 05 11 00 00 00 01 2C");
    f.card.expect(command, hex("90 00"));
    f.fs->write(hex("A1 A2"), 298);
    EXPECT_EQ(f.card.pending(), 0u);
    EXPECT_EQ(codeOf([&] { f.fs->write(hex("01 02"), 299); }), 0x6A84u);

    // An attribute shorter than the file cannot be patched.
    f.card.expect("80 13 20 00 06 00 05 11 00 00 00 00", "00 00 00 00 00 00 00 00 01 02 90 00");
    EXPECT_EQ(codeOf([&] { f.fs->write(hex("01 02"), 10); }), 0x6A84u);
    EXPECT_EQ(f.card.pending(), 0u);
}

TEST(FSGostData, DirectoriesAreNotReadOrWritten) {
    GostFixture f;
    f.blank();
    f.fs->select({});
    bytes one(1);
    EXPECT_EQ(codeOf([&] { f.fs->read(one, 0); }), 0x6283u);
    EXPECT_EQ(codeOf([&] { f.fs->write(one, 0); }), 0x6283u);
    EXPECT_EQ(f.card.exchanges.size(), 1u);
}

TEST(FSGostRemove, FilesDirectoriesAndTheRoot) {
    GostFixture f;
    f.card.expect(kListFile, "00 00 02 00 05 04 00 06 04 90 00");
    f.card.expect("80 13 40 00 02 00 05 00",
                  attr("80 00 F1 1E", "00 3F 0E E0 01 00") + attr("80 00 BA DA", "06 00") + "90 00");
    f.card.expect("80 13 40 00 02 00 06 00", attr("00 00 00 02", "01") + "90 00");
    f.fs->select({0xE00E});
    EXPECT_EQ(codeOf([&] { f.fs->remove(); }), 0x6900u);  // still holds 0001
    f.fs->select({});
    EXPECT_EQ(codeOf([&] { f.fs->remove(); }), 0x6900u);
    f.fs->select({0xE00E, 0x0001});
    f.card.expect("80 12 30 00 02 00 06 00", "90 00").expect("80 12 30 00 02 00 05 00", "90 00");
    f.fs->remove();
    EXPECT_EQ(codeOf([&] { f.fs->select({0xE00E, 0x0001}); }), 0x6A82u);
    f.fs->select({0xE00E});
    f.fs->remove();  // empty now: only the table changes
    EXPECT_EQ(codeOf([&] { f.fs->select({0xE00E}); }), 0x6A82u);
    EXPECT_EQ(f.card.pending(), 0u);
    EXPECT_EQ(f.card.exchanges.size(), 5u);
}

TEST(FSGostRemove, NothingSelectedSendsNothing) {
    GostFixture f;
    EXPECT_EQ(codeOf([&] { f.fs->remove(); }), 0x6283u);
    EXPECT_TRUE(f.card.exchanges.empty());
}

// A private file 3F00/E00E/0001 on objects 5 (path, size) and 6 (contents), and the directory
// E00E/0B00 made in this session (in memory only).
void privateFileAndAMemoryDirectory(GostFixture& f) {
    f.card.expect(kListFile, "00 00 02 00 05 04 00 06 04 90 00");
    f.card.expect("80 13 40 00 02 00 05 00", attr("80 00 F1 1E", "00 3F 0E E0 01 00") + attr("00 00 01 61", "00 40") +
                                                 attr("80 00 BA DA", "06 00") + "90 00");
    f.card.expect("80 13 40 00 02 00 06 00", attr("00 00 00 02", "01") + "90 00");
    f.fs->select({0xE00E});
    f.fs->create(0x0B00, CFileInfo{2, 0, 0, 0});
    f.fs->select({0xE00E, 0x0001});
}

// After a failed delete the card's object list decides: a file whose objects are gone was removed
// (its answer lost); a file object whose contents are gone is removed as well; a file whose contents
// are there is whole and the failure stands. The directories made in memory stay in every case, and
// a list that fails too makes the next selection read the objects again, keeping them as well.
TEST(FSGostRemove, AFailedDeleteIsSettledByTheObjectList) {
    const char kDeleteData[] = "80 12 30 00 02 00 06 00";
    const char kDeleteFile[] = "80 12 30 00 02 00 05 00";
    struct Step {
        const char* command;
        const char* answer;  // null: the transmission fails (host code 0x1005)
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::uint64_t code;
        bool fileListed;    // the file is still in the tree afterwards
        bool reloadNeeded;  // the next selection reads the objects again
    };
    const std::uint64_t refused = codeOf([] { CErrorGost().raiseSW(0x6E10); });
    ASSERT_NE(refused, 0u);
    const std::vector<Case> cases = {
        {"the contents' delete refused",
         {{kDeleteData, "6E 10"}, {kListFile, "00 00 02 00 05 04 00 06 04 90 00"}},
         refused,
         true,
         false},
        {"the contents' delete lost",
         {{kDeleteData, nullptr}, {kListFile, "00 00 01 00 05 04 90 00"}, {kDeleteFile, "90 00"}},
         0,
         false,
         false},
        {"the contents' delete lost, the file object's refused",
         {{kDeleteData, nullptr}, {kListFile, "00 00 01 00 05 04 90 00"}, {kDeleteFile, "6E 10"}},
         0x1005,
         false,
         false},
        {"both deletes lost",
         {{kDeleteData, "90 00"}, {kDeleteFile, nullptr}, {kDeleteFile, "6E 12"}, {kListFile, "00 00 00 90 00"}},
         0,
         false,
         false},
        {"the card gone", {{kDeleteData, nullptr}, {kListFile, nullptr}}, 0x1005, true, true},
    };
    for (const Case& c : cases) {
        GostFixture f;
        privateFileAndAMemoryDirectory(f);
        for (const Step& step : c.steps) {
            if (step.answer)
                f.card.expect(step.command, step.answer);
            else
                f.card.expectTransmitFailure(step.command, 0x1005);
        }
        EXPECT_EQ(codeOf([&] { f.fs->remove(); }), c.code) << c.name;
        EXPECT_EQ(f.card.pending(), 0u) << c.name;
        const std::size_t sent = f.card.exchanges.size();
        if (c.reloadNeeded) {
            // The card is back with both objects.
            f.card.expect(kListFile, "00 00 02 00 05 04 00 06 04 90 00");
            f.card.expect("80 13 40 00 02 00 05 00", attr("80 00 F1 1E", "00 3F 0E E0 01 00") +
                                                         attr("00 00 01 61", "00 40") + attr("80 00 BA DA", "06 00") +
                                                         "90 00");
            f.card.expect("80 13 40 00 02 00 06 00", attr("00 00 00 02", "01") + "90 00");
        }
        f.fs->select({0xE00E, 0x0B00});
        EXPECT_EQ(f.fs->info().type, 2) << c.name;
        EXPECT_EQ(f.card.exchanges.size(), sent + (c.reloadNeeded ? 3u : 0u)) << c.name;
        EXPECT_EQ(codeOf([&] { f.fs->select({0xE00E, 0x0001}); }), c.fileListed ? 0u : 0x6A82u) << c.name;
        f.fs->select({0xE00E});
        EXPECT_EQ(f.fs->list(2), (std::vector<unsigned short>{0x0B00})) << c.name;
        EXPECT_EQ(f.card.pending(), 0u) << c.name;
    }
}

// A private file whose data object is not in the list has lost its contents: it is no file of the tree,
// so the host can create it again.
TEST(FSGostInit, APrivateFileWithoutItsDataObjectIsLeftOut) {
    GostFixture f;
    f.card.expect(kListFile, "00 00 02 00 05 04 00 07 04 90 00");
    f.card.expect("80 13 40 00 02 00 05 00", attr("80 00 F1 1E", "00 3F 0E E0 01 00") + attr("00 00 01 61", "00 40") +
                                                 attr("80 00 BA DA", "06 00") + "90 00");
    f.card.expect("80 13 40 00 02 00 07 00",
                  attr("80 00 F1 1E", "00 3F 0E E0 02 00") + attr("00 00 01 61", "00 08") + "90 00");
    EXPECT_EQ(codeOf([&] { f.fs->select({0xE00E, 0x0001}); }), 0x6A82u);
    f.fs->select({0xE00E, 0x0002});
    EXPECT_EQ(f.fs->info().size, 8);
    EXPECT_EQ(f.card.pending(), 0u);
}

}  // namespace
