// The DataStore file system on a scripted card: object list, code map, transactional writes.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/token/scripted_sender.h"
#include "token/appfs/fs_datastore.h"
#include "token/applet_wiring.h"

using namespace vuvozez;
using zvtest::codeOf;
using zvtest::hex;
using zvtest::hexOf;
using zvtest::ScriptedSender;

namespace {

class FreeMemoryInfo : public IAppInfo {
public:
    std::uint32_t memoryFree() override { return free; }
    std::uint32_t free = 0x8000;
};

struct DataStoreFixture {
    DataStoreFixture() : applet(&card) {
        CAppletWiring::dataStore(applet);
        info = new FreeMemoryInfo;
        applet.setInfo(info);
        fs = static_cast<CFSDataStore*>(applet.fs());
    }
    // The list from object 0: the given records, then an empty answer from next.
    void listing(const std::string& records, const std::string& next) {
        card.expect("80 20 60 00 02 00 00 00", records + " 90 00");
        card.expect("80 20 60 00 02 " + next + " 00", "90 00");
    }
    void blank() { card.expect("80 20 60 00 02 00 00 00", "90 00"); }
    ScriptedSender card;
    zvtest::TestApplet applet;
    FreeMemoryInfo* info;
    CFSDataStore* fs;
};

// Root 1, E00E 2, 0B00 3, folder A1B2 is not in the code map, so the folder is 0001 (code A9, object 4),
// file F001 (object 5, private, 64 bytes) and F003 (object 6, public, 500 bytes).
const char kTree[] =
    "00 01 3F 3F 00 00 00  00 02 01 EE 00 00 00  00 03 02 0B 00 00 00  00 04 03 A9 00 00 00"
    " 00 05 04 F1 01 00 40  00 06 04 F3 00 01 F4";

TEST(FSDataStoreCodeMap, CodesToIds) {
    DataStoreFixture f;
    const auto& map = f.fs->codeMap();
    EXPECT_EQ(map.size(), 46u);
    const std::vector<std::pair<unsigned short, unsigned short>> samples = {
        {0x3F, 0x3F00}, {0xEE, 0xE00E}, {0x1C, 0x0C01}, {0xC9, 0xCC09}, {0xCA, 0xCC10}, {0xCF, 0xCC15},
        {0xF7, 0xF007}, {0xDF, 0xDE02}, {0xA3, 0xE1F8}, {0xA8, 0x1805}, {0xAD, 0x6666}, {0xAF, 0x0001}};
    for (const auto& s : samples) EXPECT_EQ(map.at(s.first), s.second) << std::hex << s.first;
}

TEST(FSDataStoreInit, RecordsBecomeATree) {
    DataStoreFixture f;
    f.listing(kTree, "00 07");
    f.fs->select({0xE00E, 0x0B00, 0x0001, 0xF001});
    EXPECT_EQ(f.card.exchanges.size(), 2u);
    CFileInfo info = f.fs->info();
    EXPECT_EQ(info.type, 1);
    EXPECT_EQ(info.size, 64);
    EXPECT_EQ(info.readAccess, 1);  // user PIN 0001
    EXPECT_EQ(info.writeAccess, 1);
    EXPECT_EQ(f.fs->current().link, 0x04F1);
    f.fs->select({0xE00E, 0x0B00, 0x0001});
    EXPECT_EQ(f.fs->info().type, 2);
    EXPECT_EQ(f.fs->list(1), (std::vector<unsigned short>{0xF001, 0xF003}));
    EXPECT_EQ(f.fs->list(2), std::vector<unsigned short>{});
    f.fs->select({0xE00E, 0x0B00});
    EXPECT_EQ(f.fs->list(2), (std::vector<unsigned short>{0x0001}));
    EXPECT_EQ(codeOf([&] { f.fs->list(0); }), 0xFACEu);
    EXPECT_EQ(codeOf([&] { f.fs->select({0x0001}); }), 0x6A82u);
    EXPECT_EQ(f.card.exchanges.size(), 2u);
}

TEST(FSDataStoreInit, ParentsListedLaterAndUnknownCodes) {
    DataStoreFixture f;
    // E00E (object 2) before its parent, the root (object 1); code 99 is unknown and skipped.
    f.card.expect("80 20 60 00 02 00 00 00", "00 02 01 EE 00 00 00  00 01 3F 3F 00 00 00 90 00");
    f.card.expect("80 20 60 00 02 00 02 00", "00 05 01 99 00 00 10  00 05 01 A9 00 00 40 90 00");
    f.card.expect("80 20 60 00 02 00 06 00", "90 00");
    f.fs->select({0xE00E});
    EXPECT_EQ(f.fs->current().object, 2);
    f.fs->select({0x0001});
    EXPECT_EQ(f.fs->info().size, 0x40);
    EXPECT_EQ(f.fs->info().readAccess, 0);
}

TEST(FSDataStoreInit, LoopsAndMalformedListsAreBounded) {
    {
        // A record that names its own parent and a two-entry loop get a path of their own id only.
        DataStoreFixture f;
        f.listing("00 01 3F 3F 00 00 00  00 07 07 EE 00 00 00  00 08 09 0B 00 00 00  00 09 08 0C 00 00 00", "00 0A");
        f.fs->select({});
        EXPECT_EQ(f.fs->list(2), std::vector<unsigned short>{});
        EXPECT_EQ(f.fs->table().size(), 4u);
    }
    {
        // A card whose list never ends stops at the last object number.
        DataStoreFixture f;
        int answers = 0;
        f.card.responder = [&](const bytes& command) {
            ++answers;
            const unsigned asked = (command[5] << 8) | command[6];
            char record[40];
            std::snprintf(record, sizeof record, "%02X %02X 01 99 00 00 00 90 00", asked >> 8, asked & 0xFF);
            return hex(record);
        };
        f.fs->select({});
        EXPECT_EQ(answers, 0x10000);
        EXPECT_EQ(f.fs->info().type, 2);  // nothing known: the root in memory
        EXPECT_EQ(f.fs->current().object, 0xFFFF);
    }
    {
        // An answer that does not move the counter on is malformed.
        DataStoreFixture f;
        f.card.expect("80 20 60 00 02 00 00 00", "00 05 01 A9 00 00 40 90 00");
        f.card.expect("80 20 60 00 02 00 06 00", "00 03 01 A9 00 00 40 90 00");
        EXPECT_EQ(codeOf([&] { f.fs->select({}); }), 0x6281u);
    }
    for (const char* answer : {"00 05 01 A9 00 00 90 00", "00 05 01 A9 00 00 40 00 90 00"}) {
        DataStoreFixture f;
        f.card.expect("80 20 60 00 02 00 00 00", answer);
        EXPECT_EQ(codeOf([&] { f.fs->select({}); }), 0x6281u) << answer;
    }
}

TEST(FSDataStoreCreate, BlankTokenStoresTheRootFirst) {
    DataStoreFixture f;
    f.blank();
    f.fs->select({});
    EXPECT_EQ(f.fs->current().object, 0xFFFF);
    f.card.expect("80 20 10 00 02 00 00 00", "90 00").expect("80 20 50 00 04 01 00 3F 3F 00", "00 01 90 00");
    f.card.expect("80 20 10 00 02 00 00 00", "90 00").expect("80 20 50 00 04 01 00 01 EE 00", "00 02 90 00");
    f.fs->create(0xE00E, CFileInfo{2, 0, 0, 0});
    f.fs->select({0xE00E});
    f.card.expect("80 20 10 00 02 00 00 00", "90 00").expect("80 20 50 00 04 01 00 02 0B 00", "00 03 90 00");
    f.fs->create(0x0B00, CFileInfo{2, 0, 0, 0});
    f.fs->select({0xE00E, 0x0B00});
    // A private file: P = 01; the folder id 0001 is code A9.
    f.card.expect("80 20 10 00 02 00 00 00", "90 00").expect("80 20 50 00 04 01 00 03 A9 00", "00 04 90 00");
    f.fs->create(0x0001, CFileInfo{2, 0, 0, 1});
    f.fs->select({0xE00E, 0x0B00, 0x0001});
    f.card.expect("80 20 10 00 02 00 40 00", "90 00").expect("80 20 50 00 04 01 01 04 F1 00", "00 05 90 00");
    f.fs->create(0xF001, CFileInfo{1, 64, 1, 1});
    EXPECT_EQ(f.card.pending(), 0u);
    EXPECT_EQ(f.card.exchanges.at(1).capacity, 2u);
    EXPECT_EQ(f.card.exchanges.at(2).capacity, 256u);
    f.fs->select({0x3F00});
    EXPECT_EQ(f.fs->current().object, 1);
    f.fs->select({0xE00E, 0x0B00, 0x0001, 0xF001});
    EXPECT_EQ(f.fs->current().object, 5);
    EXPECT_EQ(f.fs->info().readAccess, 1);
}

TEST(FSDataStoreCreate, RefusalsBeforeAnyCommand) {
    struct Case {
        unsigned short fid;
        CFileInfo info;
        std::uint32_t free;
        std::uint64_t code;
    };
    const std::vector<Case> cases = {
        {0x0000, {1, 1, 0, 1}, 0x8000, 0x6900},      {0x3F00, {2, 0, 0, 1}, 0x8000, 0x6900},
        {0x3FFF, {2, 0, 0, 1}, 0x8000, 0x6900},      {0xFFFF, {2, 0, 0, 1}, 0x8000, 0x6900},
        {0xF001, {1, 0x4001, 0, 1}, 0x8000, 0x6400}, {0xF001, {1, 100, 0, 1}, 99, 0x6400},
        {0x1234, {1, 8, 0, 1}, 0x8000, 0x6B00},  // not in the code map: not even the root is stored
    };
    for (const Case& c : cases) {
        DataStoreFixture f;
        f.info->free = c.free;
        f.blank();
        f.fs->select({});
        EXPECT_EQ(codeOf([&] { f.fs->create(c.fid, c.info); }), c.code) << std::hex << c.fid;
        EXPECT_EQ(f.card.exchanges.size(), 1u);
    }
    DataStoreFixture f;
    f.listing(kTree, "00 07");
    f.fs->select({0xE00E, 0x0B00, 0x0001});
    EXPECT_EQ(codeOf([&] { f.fs->create(0xF001, CFileInfo{1, 8, 0, 1}); }), 0x6A89u);
    f.fs->select({0xE00E, 0x0B00, 0x0001, 0xF003});
    EXPECT_EQ(codeOf([&] { f.fs->create(0xF004, CFileInfo{1, 8, 0, 1}); }), 0x6283u);
    EXPECT_EQ(f.card.exchanges.size(), 2u);
    // A card error to commit comes through the DataStore dialect.
    f.fs->select({0xE00E, 0x0B00, 0x0001});
    f.card.expect("80 20 10 00 02 00 08 00", "67 02");
    EXPECT_EQ(codeOf([&] { f.fs->create(0xF004, CFileInfo{1, 8, 0, 1}); }), 0x6400u);
}

// Chunk write command: 80 20 40 00 Lc offH offL lenH lenL data 00.
bytes chunk(unsigned short offset, const bytes& data) {
    bytes command = {0x80,
                     0x20,
                     0x40,
                     0x00,
                     static_cast<unsigned char>(data.size() + 4),
                     static_cast<unsigned char>(offset >> 8),
                     static_cast<unsigned char>(offset & 0xFF),
                     static_cast<unsigned char>(data.size() >> 8),
                     static_cast<unsigned char>(data.size() & 0xFF)};
    // Sized first and filled by copy: GCC 12 misreads an insert after the nine-byte list as out of bounds.
    const std::size_t header = command.size();
    command.resize(header + data.size() + 1, 0x00);  // the data, then Le
    std::copy(data.begin(), data.end(), command.begin() + header);
    return command;
}

bytes pattern(std::size_t size) {
    bytes data(size);
    for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<unsigned char>(i * 13 + 1);
    return data;
}

TEST(FSDataStoreData, WholeWriteIsBeginChunksCommit) {
    DataStoreFixture f;
    f.listing(kTree, "00 07");
    f.fs->select({0xE00E, 0x0B00, 0x0001, 0xF003});
    const bytes data = pattern(500);
    f.card.expect("80 20 10 00 02 01 F4 00", "90 00");
    f.card.expect(chunk(0, bytes(data.begin(), data.begin() + 240)), hex("90 00"));
    f.card.expect(chunk(240, bytes(data.begin() + 240, data.begin() + 480)), hex("90 00"));
    f.card.expect(chunk(480, bytes(data.begin() + 480, data.end())), hex("90 00"));
    f.card.expect("80 20 50 00 03 00 00 06 00", "90 00");
    f.fs->write(data, 0);
    EXPECT_EQ(f.card.pending(), 0u);
    EXPECT_EQ(f.card.exchanges.at(3).capacity, 2u);
    EXPECT_EQ(f.card.exchanges.back().capacity, 256u);
}

TEST(FSDataStoreData, PartialWriteReadsTheFileFirst) {
    DataStoreFixture f;
    f.listing(kTree, "00 07");
    f.fs->select({0xE00E, 0x0B00, 0x0001, 0xF001});
    bytes stored = pattern(64);
    bytes answer = stored;
    answer.push_back(0x90);
    answer.push_back(0x00);
    f.card.expect(hex("80 20 30 00 06 00 05 00 00 00 40 00"), answer);
    stored[10] = 0xEE;
    f.card.expect("80 20 10 00 02 00 40 00", "90 00");
    f.card.expect(chunk(0, stored), hex("90 00"));
    f.card.expect("80 20 50 00 03 00 00 05 00", "90 00");
    f.fs->write(hex("EE"), 10);
    EXPECT_EQ(f.card.pending(), 0u);
}

TEST(FSDataStoreData, RefusedCommitIsNotDone) {
    DataStoreFixture f;
    f.listing(kTree, "00 07");
    f.fs->select({0xE00E, 0x0B00, 0x0001, 0xF001});
    const bytes data = pattern(64);
    f.card.expect("80 20 10 00 02 00 40 00", "90 00");
    f.card.expect(chunk(0, data), hex("90 00"));
    f.card.expect("80 20 50 00 03 00 00 05 00", "67 02");
    EXPECT_EQ(codeOf([&] { f.fs->write(data, 0); }), 0x6400u);
    EXPECT_EQ(f.card.pending(), 0u);
}

TEST(FSDataStoreData, BeginAnswered6F00RecreatesTheObject) {
    DataStoreFixture f;
    f.listing(kTree, "00 07");
    f.fs->select({0xE00E, 0x0B00, 0x0001, 0xF001});
    const bytes data = pattern(64);
    f.card.expect("80 20 10 00 02 00 40 00", "6F 00");
    f.card.expect("80 20 20 00 02 00 05 00", "90 00");
    f.card.expect("80 20 10 00 02 00 40 00", "90 00");
    f.card.expect(chunk(0, data), hex("90 00"));
    f.card.expect("80 20 50 00 04 01 01 04 F1 00", "00 09 90 00");
    f.fs->write(data, 0);
    EXPECT_EQ(f.card.pending(), 0u);
    EXPECT_EQ(f.fs->current().object, 9);
    f.fs->select({0xE00E, 0x0B00, 0x0001, 0xF001});
    EXPECT_EQ(f.fs->current().object, 9);  // the table follows

    // The new object number must be there, and the status is checked; a failed commit is looked up in
    // the card's list (here without the object) before the failure stands.
    for (const char* commit : {"00 90 00", "67 02"}) {
        f.card.expect("80 20 10 00 02 00 40 00", "6F 00");
        f.card.expect("80 20 20 00 02 00 09 00", "90 00");
        f.card.expect("80 20 10 00 02 00 40 00", "90 00");
        f.card.expect(chunk(0, data), hex("90 00"));
        f.card.expect("80 20 50 00 04 01 01 04 F1 00", commit);
        f.card.expect("80 20 60 00 02 00 00 00", "90 00");
        EXPECT_NE(codeOf([&] { f.fs->write(data, 0); }), 0u) << commit;
        EXPECT_EQ(f.card.pending(), 0u);
    }
    EXPECT_EQ(codeOf([&] {
                  f.card.expect("80 20 10 00 02 00 40 00", "6F 00");
                  f.card.expect("80 20 20 00 02 00 09 00", "90 00");
                  f.card.expect("80 20 10 00 02 00 40 00", "90 00");
                  f.card.expect(chunk(0, data), hex("90 00"));
                  f.card.expect("80 20 50 00 04 01 01 04 F1 00", "00 90 00");
                  f.card.expect("80 20 60 00 02 00 00 00", "90 00");
                  f.fs->write(data, 0);
              }),
              0x6281u);
}

// A commit as a new object whose answer is lost may have been carried out: the card's list decides.
// An object under the same link with the entry's size and private flag is the commit done; another
// object under that link, none, or a list that cannot be read leave the failure standing.
TEST(FSDataStoreCreate, AFailedCommitIsLookedUpInTheList) {
    struct Case {
        const char* name;
        std::string list;  // the answer to the list from object 0 ("" : the list fails too)
        std::uint64_t code;
        unsigned short object;
    };
    const std::string tree(kTree);
    const std::vector<Case> cases = {
        {"committed", tree + " 00 07 04 F2 01 00 64", 0, 7},
        {"not committed", tree, 0x1005, 0},
        {"another size under the link", tree + " 00 07 04 F2 01 00 40", 0x1005, 0},
        {"public under the link", tree + " 00 07 04 F2 00 00 64", 0x1005, 0},
        {"the list fails", "", 0x1005, 0},
    };
    for (const Case& c : cases) {
        DataStoreFixture f;
        f.listing(kTree, "00 07");
        f.fs->select({0xE00E, 0x0B00, 0x0001});
        f.card.expect("80 20 10 00 02 00 64 00", "90 00");
        f.card.expectTransmitFailure("80 20 50 00 04 01 01 04 F2 00", 0x1005);
        if (c.list.empty()) {
            f.card.expectTransmitFailure("80 20 60 00 02 00 00 00", 0x1005);
        } else {
            f.card.expect("80 20 60 00 02 00 00 00", c.list + " 90 00");
            const bool seventh = c.list.size() > tree.size();
            f.card.expect(std::string("80 20 60 00 02 00 ") + (seventh ? "08" : "07") + " 00", "90 00");
        }
        EXPECT_EQ(codeOf([&] { f.fs->create(0xF002, CFileInfo{1, 100, 1, 1}); }), c.code) << c.name;
        EXPECT_EQ(f.card.pending(), 0u) << c.name;
        if (c.code == 0) {
            f.fs->select({0xE00E, 0x0B00, 0x0001, 0xF002});
            EXPECT_EQ(f.fs->current().object, c.object) << c.name;
            EXPECT_EQ(f.fs->info().size, 100) << c.name;
        } else {
            EXPECT_EQ(codeOf([&] { f.fs->select({0xE00E, 0x0B00, 0x0001, 0xF002}); }), 0x6A82u) << c.name;
        }
    }
}

// The write of the 6F 00 path deletes the object first: after any failure from there on, the next
// selection reads the card's list again.
TEST(FSDataStoreData, AFailureAfterTheRecreatingDeleteReloadsTheList) {
    DataStoreFixture f;
    f.listing(kTree, "00 07");
    f.fs->select({0xE00E, 0x0B00, 0x0001, 0xF001});
    const bytes data = pattern(64);
    f.card.expect("80 20 10 00 02 00 40 00", "6F 00");
    f.card.expect("80 20 20 00 02 00 05 00", "90 00");
    f.card.expectTransmitFailure("80 20 10 00 02 00 40 00", 0x1005);
    EXPECT_EQ(codeOf([&] { f.fs->write(data, 0); }), 0x1005u);
    const std::string withoutFile =
        "00 01 3F 3F 00 00 00  00 02 01 EE 00 00 00  00 03 02 0B 00 00 00  00 04 03 A9 00 00 00"
        " 00 06 04 F3 00 01 F4";
    f.listing(withoutFile, "00 07");
    EXPECT_EQ(codeOf([&] { f.fs->select({0xE00E, 0x0B00, 0x0001, 0xF001}); }), 0x6A82u);
    EXPECT_EQ(f.card.pending(), 0u);
}

TEST(FSDataStoreData, ReadInChunksAndChecks) {
    DataStoreFixture f;
    f.listing(kTree, "00 07");
    f.fs->select({0xE00E, 0x0B00, 0x0001, 0xF003});
    const bytes stored = pattern(500);
    for (unsigned offset : {0u, 240u, 480u}) {
        const unsigned length = std::min(240u, 500u - offset);
        char command[64];
        std::snprintf(command, sizeof command, "80 20 30 00 06 00 06 %02X %02X %02X %02X 00", offset >> 8,
                      offset & 0xFF, length >> 8, length & 0xFF);
        bytes answer(stored.begin() + offset, stored.begin() + offset + length);
        answer.push_back(0x90);
        answer.push_back(0x00);
        f.card.expect(hex(command), answer);
    }
    bytes data(500);
    f.fs->read(data, 0);
    EXPECT_EQ(data, stored);
    EXPECT_EQ(f.card.exchanges.back().capacity, 258u);

    bytes two(2);
    EXPECT_EQ(codeOf([&] { f.fs->read(two, 499); }), 0x6282u);
    EXPECT_EQ(codeOf([&] { f.fs->write(two, 499); }), 0x6A84u);
    f.card.expect("80 20 30 00 06 00 06 00 00 00 02 00", "01 90 00");
    EXPECT_EQ(codeOf([&] { f.fs->read(two, 0); }), 0x6282u);
    f.fs->select({0xE00E});
    EXPECT_EQ(codeOf([&] { f.fs->read(two, 0); }), 0x6283u);
    EXPECT_EQ(f.card.pending(), 0u);
}

// A write asks first whether the data fits the object: a directory, or nothing selected, has no room
// (0x6A84, nothing sent); empty data sends nothing and succeeds.
TEST(FSDataStoreData, AWriteOnAnythingButAFileIsOutsideIt) {
    DataStoreFixture f;
    f.listing(kTree, "00 07");
    bytes two(2);
    EXPECT_EQ(codeOf([&] { f.fs->write(two, 0); }), 0x6A84u);  // nothing selected yet: the list is not read
    EXPECT_TRUE(f.card.exchanges.empty());
    const std::vector<path_t> directories = {{}, {0xE00E}, {0xE00E, 0x0B00, 0x0001}};
    for (const path_t& path : directories) {
        f.fs->select(path);
        EXPECT_EQ(codeOf([&] { f.fs->write(two, 0); }), 0x6A84u) << path.size();
        EXPECT_EQ(codeOf([&] { f.fs->write(bytes(), 0); }), 0u) << path.size();
    }
    EXPECT_EQ(f.card.exchanges.size(), 2u);  // the list only
    EXPECT_EQ(f.card.pending(), 0u);
}

TEST(FSDataStoreRemove, DeleteObjectAndRefusals) {
    DataStoreFixture f;
    f.listing(kTree, "00 07");
    f.fs->select({0xE00E, 0x0B00, 0x0001});
    EXPECT_EQ(codeOf([&] { f.fs->remove(); }), 0x6900u);
    f.fs->select({});
    EXPECT_EQ(codeOf([&] { f.fs->remove(); }), 0x6900u);
    f.fs->select({0xE00E, 0x0B00, 0x0001, 0xF003});
    f.card.expect("80 20 20 00 02 00 06 00", "90 00");
    f.fs->remove();
    EXPECT_EQ(codeOf([&] { f.fs->select({0xE00E, 0x0B00, 0x0001, 0xF003}); }), 0x6A82u);
    f.fs->select({0xE00E, 0x0B00, 0x0001, 0xF001});
    f.card.expect("80 20 20 00 02 00 05 00", "67 01");
    EXPECT_EQ(codeOf([&] { f.fs->remove(); }), 0x6A82u);
    EXPECT_EQ(f.card.pending(), 0u);
}

}  // namespace
