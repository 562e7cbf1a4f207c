// The Wardshell file system on a scripted card: logical directories as named DFs, exact templates.
#include <gtest/gtest.h>

#include "tests/token/scripted_sender.h"
#include "token/appfs/fs_wardshell.h"
#include "token/applet_wiring.h"

using namespace vuvozez;
using namespace zvtest;

namespace {

// Selects the base directory 3F00/3000/3002/5000 by path; most operations below begin with it.
const char kSelectBase[] = "80 A4 08 0C 08 3F 00 30 00 30 02 50 00 00";
// A DF answer (87 01 38) without a name item 84.
const char kDfAnswer[] = "62 07 87 01 38 86 02 00 02 90 00";
// Lists the card DFs; the answer is a run of D2 items, each normally carrying one two-byte DF
// identifier.
const char kListDirs[] = "80 30 38 00 00";

// 80 A4 04 0C 10 name 00.
std::string selectName(const path_t& ids) { return "80 A4 04 0C 10 " + hexOf(WardshellEncodeName(ids)) + " 00"; }
// Builds a select by card path. Lc is two bytes per identifier, each high byte first, unlike the
// low-byte-first DF names, and a trailing 00 ends it.
std::string selectCard(const path_t& ids) {
    bytes c = {0x80, 0xA4, 0x08, 0x0C, static_cast<unsigned char>(2 * ids.size())};
    for (unsigned short id : ids)
        c.insert(c.end(), {static_cast<unsigned char>(id >> 8), static_cast<unsigned char>(id)});
    c.push_back(0x00);
    return hexOf(c);
}
// An answer whose 83 item carries the card identifier 00 id, which tells where a logical directory
// lives.
std::string idAnswer(unsigned char id) { return "62 04 83 02 00 " + hexOf({id}) + " 90 00"; }
// A DF answer carrying the DF name of ids.
std::string namedDf(const path_t& ids) { return "62 15 87 01 38 84 10 " + hexOf(WardshellEncodeName(ids)) + " 90 00"; }
// The card path of a DF or file under the base directory.
path_t under(std::initializer_list<unsigned short> ids) {
    path_t out = {0x3F00, 0x3000, 0x3002, 0x5000};
    out.insert(out.end(), ids);
    return out;
}

// card is declared before applet, whose in-class initializer takes its address.
struct Fixture {
    ScriptedSender card;
    TestApplet applet{&card};
    CFSWardshell* fs;
    Fixture() {
        CAppletWiring::wardshell(applet);
        fs = static_cast<CFSWardshell*>(applet.fs());
    }
    // Selects logical directory ids, found as card DF id.
    void selectLogical(const path_t& ids, unsigned char id) {
        // Selecting a logical directory takes three exchanges. The first selects the base. The
        // second selects the DF name of ids, whose answer gives the card id. The third selects the
        // card path, whose answer carries the same name.
        card.expect(kSelectBase, kDfAnswer)
            .expect(selectName(ids), idAnswer(id))
            .expect(selectCard(under({id})), namedDf(ids));
        path_t path = ids;
        fs->select(path);
    }
};

}  // namespace

// Names are identifiers low byte first, padded with zeros to 16 bytes. Decoding drops trailing
// zero identifiers but keeps an inner 0000, reads at most 16 bytes (eight identifiers) and gives
// an empty path for no bytes.
TEST(FSWardshell, DfNames) {
    EXPECT_EQ(hexOf(WardshellEncodeName({0x1000, 0x0004})), "00 10 04 00 00 00 00 00 00 00 00 00 00 00 00 00");
    EXPECT_EQ(WardshellDecodeName(hex("00 10 04 00 00 00")), (path_t{0x1000, 0x0004}));
    EXPECT_EQ(WardshellDecodeName(hex("00 10 00 00 04 00")), (path_t{0x1000, 0x0000, 0x0004}));
    EXPECT_EQ(WardshellDecodeName(bytes(20, 0x11)).size(), 8u);
    EXPECT_TRUE(WardshellDecodeName(bytes()).empty());
}

// When the full name is not found, the select falls back to the parent's name, found at card id
// 07. It then selects the last identifier as a file below that DF by card path.
TEST(FSWardshell, FileInsideALogicalDirectory) {
    Fixture f;
    f.card.expect(kSelectBase, kDfAnswer)
        .expect(selectName({0x1000, 0x0004}), "6A 82")
        .expect(selectName({0x1000}), idAnswer(0x07))
        .expect("80 A4 08 0C 0C 3F 00 30 00 30 02 50 00 00 07 00 04 00",
                "62 0D 87 01 01 80 02 01 2C 86 04 00 01 00 02 90 00");
    f.fs->select({0x1000, 0x0004});
    EXPECT_EQ(f.card.pending(), 0u);
    // cardPath holds the card identifiers and currentPath the logical ones, both under the base.
    EXPECT_EQ(f.fs->cardPath(), under({0x0007, 0x0004}));
    EXPECT_EQ(f.fs->currentPath(), under({0x1000, 0x0004}));
    // The 80 item gives size 012C = 300, and the 86 item gives read access 01 and write access 02.
    const CFileInfo info = f.fs->info();
    EXPECT_EQ(info.type, 1);
    EXPECT_EQ(info.size, 300);
    EXPECT_EQ(info.readAccess, 0x01);
    EXPECT_EQ(info.writeAccess, 0x02);

    // 300 bytes in two chunks.
    f.card.expect("00 B0 00 00 FF", hexOf(bytes(255, 0xAB)) + " 90 00")
        .expect("00 B0 00 FF 2D", hexOf(bytes(45, 0xCD)) + " 90 00");
    // Reads go in chunks of at most 255 with the offset in P1 P2: 255 bytes at 0000 and 45 (2D) at
    // 00FF.
    bytes data(300);
    f.fs->read(data, 0);
    EXPECT_EQ(data[254], 0xAB);
    EXPECT_EQ(data[299], 0xCD);
    // Exchanges 0 to 3 are the select, so exchange 4 is the first read: 255 data bytes plus two
    // status bytes.
    EXPECT_EQ(f.card.exchanges[4].capacity, 257u);
    // A short answer, reads and writes outside the file.
    f.card.expect("00 B0 00 00 10", "01 02 90 00");
    bytes chunk(16);
    EXPECT_EQ(codeOf([&] { f.fs->read_bit(chunk, 0); }), 0x6282u);
    bytes outside(2);
    // Two bytes at 299 of a 300-byte file pass the end. Reading fails with 6282 and writing with
    // 6A84, and nothing is queued for either.
    EXPECT_EQ(codeOf([&] { f.fs->read_bit(outside, 299); }), 0x6282u);
    EXPECT_EQ(codeOf([&] { f.fs->write_bit(outside, 299); }), 0x6A84u);
    f.card.expect("00 D6 01 2A 02 00 00", "90 00").expect("00 D6 00 00 02 00 00", "6B 00");
    // Two bytes at 298 = 012A fit exactly and go out with that offset in P1 P2.
    f.fs->write_bit(outside, 298);
    EXPECT_EQ(codeOf([&] { f.fs->write_bit(outside, 0); }), 0x6400u);  // 6B 00 in the Wardshell dialect
    EXPECT_EQ(f.card.exchanges.back().capacity, 2u);
    EXPECT_EQ(f.card.pending(), 0u);
}

TEST(FSWardshell, NotFoundAndMalformedSelects) {
    {
        Fixture f;
        f.card.expect(kSelectBase, kDfAnswer)
            .expect(selectName({0x1000, 0x0004}), "6A 82")
            .expect(selectName({0x1000}), "62 02 80 00 90 00");  // no 83: not this directory
        // The parent's answer has no 83 item, so there is no card id to fall back to and the
        // select fails with 6A82.
        EXPECT_EQ(codeOf([&] { f.fs->select({0x1000, 0x0004}); }), 0x6A82u);
        EXPECT_EQ(f.card.pending(), 0u);
    }
    {
        // One id that is no logical directory: nothing to fall back to.
        Fixture f;
        f.card.expect(kSelectBase, kDfAnswer).expect(selectName({0x1000}), "6A 82");
        EXPECT_EQ(codeOf([&] { f.fs->select({0x1000}); }), 0x6A82u);
    }
    {
        // An access item too short for its type is malformed; a select without 87 keeps the type.
        Fixture f;
        // 87 01 01 marks a file, and its one-byte 86 item is too short, so the answer fails with
        // 6281.
        f.card.expect("80 A4 08 0C 06 3F 00 30 00 C0 00 00", "62 06 87 01 01 86 01 00 90 00");
        EXPECT_EQ(codeOf([&] { f.fs->select({0x3F00, 0x3000, 0xC000}); }), 0x6281u);
        // C000 answers without 87, and the failed select before it left type 0. C001 sets type 1
        // and a name FF FF. C002 again has no 87, so it keeps type 1 and takes size 0x20 from its
        // 80 item.
        f.card.expect("80 A4 08 0C 06 3F 00 30 00 C0 00 00", "62 04 80 02 00 62 90 00")
            .expect("80 A4 08 0C 06 3F 00 30 00 C0 01 00", "62 0B 87 01 01 80 02 00 10 84 02 FF FF 90 00")
            .expect("80 A4 08 0C 06 3F 00 30 00 C0 02 00", "62 04 80 02 00 20 90 00");
        f.fs->select({0x3F00, 0x3000, 0xC000});
        EXPECT_EQ(f.fs->info().type, 0);
        f.fs->select({0x3F00, 0x3000, 0xC001});
        EXPECT_EQ(f.fs->info().type, 1);
        f.fs->select({0x3F00, 0x3000, 0xC002});
        EXPECT_EQ(f.fs->info().type, 1);
        EXPECT_EQ(f.fs->info().size, 0x20);
        // The name path of the answer before is not kept.
        EXPECT_TRUE(f.fs->namePath().empty());
    }
}

// When the base select fails, the script expects two selects of 3F00/3000/3002, then the creation
// of DF 5000, then a new base select. The create's 86 item holds the pair 00 02 six times, the
// pair the second answer's 86 item carries.
TEST(FSWardshell, BlankTokenGetsTheBaseDirectory) {
    Fixture f;
    f.card.expect(kSelectBase, "6A 82")
        .expect("80 A4 08 0C 06 3F 00 30 00 30 02 00", kDfAnswer)
        .expect("80 A4 08 0C 06 3F 00 30 00 30 02 00", "62 07 87 01 38 86 02 00 02 90 00")  // user-PIN descriptor
        .expect("00 E0 38 00 1C 62 81 19 8A 01 04 83 02 50 00 80 02 00 00 86 0C 00 02 00 02 00 02 00 02 00 02 00 02",
                "90 00")
        .expect(kSelectBase, kDfAnswer);
    f.fs->select({});
    EXPECT_EQ(f.card.pending(), 0u);
    EXPECT_EQ(f.fs->cardPath(), under({}));
    // The base then reads as a directory.
    EXPECT_EQ(f.fs->info().type, 2);
}

// Creating a logical directory first probes that the target is absent, then lists the used card
// ids and takes the lowest free one.
TEST(FSWardshell, NamedDirectoryUnderTheFirstFreeId) {
    Fixture f;
    f.selectLogical({0xE00E, 0x0B00}, 0x02);
    // Existence probe of [E00E, 0B00, A1B2]: not there.
    f.card.expect(kSelectBase, kDfAnswer)
        .expect(selectName({0xE00E, 0x0B00, 0xA1B2}), "6A 82")
        .expect(selectName({0xE00E, 0x0B00}), idAnswer(0x02))
        .expect(selectCard(under({0x0002, 0xA1B2})), "6A 82");
    // The used ids arrive in two parts: 1, 2, 3 and 5.
    f.card.expect(kSelectBase, kDfAnswer)
        .expect(kListDirs, "D2 02 00 01 D2 02 00 02 61 08")
        .expect("00 C0 00 00 08", "D2 02 00 03 D2 02 00 05 90 00")
        .expect(
            "00 E0 38 00 2E 62 81 2B 8A 01 04 83 02 00 04 80 02 00 00 84 10 0E E0 00 0B B2 A1 00 00 00 00 00 00 00 "
            "00 00 00 86 0C 00 00 00 00 00 00 00 00 00 00 00 FF",
            "90 00");
    // The status 61 08 makes the list continue with GET RESPONSE for eight bytes, giving used ids
    // 1, 2, 3 and 5. The DF is therefore created as 0004 (83 02 00 04), with E00E/0B00/A1B2
    // encoded in its 84 item.
    CFileInfo directory;
    directory.type = 2;
    f.fs->create(0xA1B2, directory);
    EXPECT_EQ(f.card.pending(), 0u);
    // After the select: probe 4, base 1, list 2 (with one GET RESPONSE), create 1.
    EXPECT_EQ(f.card.exchanges.size(), 3u + 8u);
}

TEST(FSWardshell, ExistingTargetAndFullCard) {
    {
        Fixture f;
        f.selectLogical({0xE00E}, 0x01);
        // The probe finds E00E/0B00 at card id 02, whose DF carries that very name, so create
        // refuses with 6A89 without listing.
        f.card.expect(kSelectBase, kDfAnswer)
            .expect(selectName({0xE00E, 0x0B00}), idAnswer(0x02))
            .expect(selectCard(under({0x0002})), namedDf({0xE00E, 0x0B00}));
        CFileInfo directory;
        directory.type = 2;
        EXPECT_EQ(codeOf([&] { f.fs->create(0x0B00, directory); }), 0x6A89u);
    }
    {
        Fixture f;
        f.selectLogical({0xE00E}, 0x01);
        // Neither the target nor its parent name is found, so the probe ends after three
        // exchanges. All 255 card ids are then listed as used, no id is free, and create fails
        // with 6400.
        f.card.expect(kSelectBase, kDfAnswer)
            .expect(selectName({0xE00E, 0x0B00}), "6A 82")
            .expect(selectName({0xE00E}), "6A 82");
        std::string all;
        for (int id = 1; id <= 255; ++id) all += "D2 02 00 " + hexOf({static_cast<unsigned char>(id)}) + " ";
        f.card.expect(kSelectBase, kDfAnswer).expect(kListDirs, all + "90 00");
        CFileInfo directory;
        directory.type = 2;
        EXPECT_EQ(codeOf([&] { f.fs->create(0x0B00, directory); }), 0x6400u);
        EXPECT_EQ(f.card.pending(), 0u);
    }
    {
        // Refused before any APDU.
        Fixture f;
        CFileInfo file;
        file.type = 1;
        // A file with id 3F00 is refused with 6900 and one of 0x8000 bytes with 6400, both before
        // any exchange.
        EXPECT_EQ(codeOf([&] { f.fs->create(0x3F00, file); }), 0x6900u);
        file.size = 0x8000;
        EXPECT_EQ(codeOf([&] { f.fs->create(0x0001, file); }), 0x6400u);
        EXPECT_TRUE(f.card.exchanges.empty());
    }
}

TEST(FSWardshell, FileInALogicalDirectory) {
    Fixture f;
    f.selectLogical({0xE00E, 0x0B00, 0xA1B2}, 0x04);
    // The probe finds no F001 below card id 04, so the parent is selected again. The file is then
    // created with P1 01: F001 high byte first in 83, size 0040 in 80, and 00 02 four times in 86
    // for read and write access 2.
    f.card.expect(kSelectBase, kDfAnswer)
        .expect(selectName({0xE00E, 0x0B00, 0xA1B2, 0xF001}), "6A 82")
        .expect(selectName({0xE00E, 0x0B00, 0xA1B2}), idAnswer(0x04))
        .expect(selectCard(under({0x0004, 0xF001})), "6A 82")
        .expect(kSelectBase, kDfAnswer)
        .expect(selectName({0xE00E, 0x0B00, 0xA1B2}), idAnswer(0x04))
        .expect(selectCard(under({0x0004})), namedDf({0xE00E, 0x0B00, 0xA1B2}))
        .expect("00 E0 01 00 18 62 81 15 8A 01 04 83 02 F0 01 80 02 00 40 86 08 00 02 00 02 00 02 00 02", "90 00");
    CFileInfo file;
    file.type = 1;
    file.size = 64;
    file.readAccess = 2;
    file.writeAccess = 2;
    f.fs->create(0xF001, file);
    EXPECT_EQ(f.card.pending(), 0u);
    EXPECT_EQ(f.card.exchanges.size(), 3u + 8u);
    // A directory that the card has no room for: 6A80 is 0x6400.
    Fixture g;
    // Selecting 3F00/3000 directly takes one exchange. expectPrefix matches the directory create
    // by its leading bytes, and its 6A80 comes back as 6400.
    g.card.expect("80 A4 08 0C 04 3F 00 30 00 00", kDfAnswer).expectPrefix("00 E0 38 00 1C 62", "6A 80");
    g.fs->select({0x3F00, 0x3000});
    CFileInfo directory;
    directory.type = 2;
    EXPECT_EQ(codeOf([&] { g.fs->create(0x1234, directory); }), 0x6400u);
    EXPECT_EQ(g.card.pending(), 0u);
}

// Remove lists all card DFs and selects each by card path. Those whose name equals or begins with
// 1000 (0001, 0002, 0003) are deleted with 00 E4 01 00 right after their select. The unnamed 0004
// and 0005, named 2000, are left.
TEST(FSWardshell, RemoveALogicalDirectoryAndWhatLiesBelow) {
    Fixture f;
    f.selectLogical({0x1000}, 0x01);
    f.card.expect(kSelectBase, kDfAnswer)
        .expect(kListDirs, "D2 02 00 01 D2 02 00 02 D2 02 00 03 D2 02 00 04 D2 02 00 05 90 00")
        .expect(selectCard(under({0x0001})), namedDf({0x1000}))
        .expect("00 E4 01 00", "90 00")
        .expect(selectCard(under({0x0002})), namedDf({0x1000, 0x0004}))
        .expect("00 E4 01 00", "90 00")
        .expect(selectCard(under({0x0003})), namedDf({0x1000, 0x0005, 0x0006}))
        .expect("00 E4 01 00", "90 00")
        .expect(selectCard(under({0x0004})), kDfAnswer)  // no name: never taken for the DF before
        .expect(selectCard(under({0x0005})), namedDf({0x2000}));
    f.fs->remove();
    EXPECT_EQ(f.card.pending(), 0u);
    // Exchanges 0 to 2 are the logical select, 3 the base, 4 the list and 5 the select of 0001, so
    // 6 is the first delete, which expects only a status word.
    EXPECT_EQ(f.card.exchanges[6].capacity, 2u);
}

TEST(FSWardshell, ListsLogicalSubdirectories) {
    Fixture f;
    f.selectLogical({0xE00E, 0x0B00}, 0x02);
    // list(2) keeps only DFs whose name is the current name plus one identifier, so 0003 gives
    // A1B2, while 0004, two levels down, does not count. The current directory is then selected
    // again.
    f.card.expect(kSelectBase, kDfAnswer)
        .expect(kListDirs, "D2 02 00 01 D2 02 00 02 D2 02 00 03 D2 02 00 04 D2 01 00 D2 02 00 09 90 00")
        .expect(selectCard(under({0x0001})), namedDf({0xE00E}))
        .expect(selectCard(under({0x0002})), namedDf({0xE00E, 0x0B00}))
        .expect(selectCard(under({0x0003})), namedDf({0xE00E, 0x0B00, 0xA1B2}))
        .expect(selectCard(under({0x0004})), namedDf({0xE00E, 0x0B00, 0xA1B2, 0x0001}))
        .expect(kSelectBase, kDfAnswer)
        .expect(selectName({0xE00E, 0x0B00}), idAnswer(0x02))
        .expect(selectCard(under({0x0002})), namedDf({0xE00E, 0x0B00}));
    // The scan ends at the D2 of one byte; 0009 is not visited.
    EXPECT_EQ(f.fs->list(2), (std::vector<unsigned short>{0xA1B2}));
    EXPECT_EQ(f.card.pending(), 0u);
    // Files are listed with P1 01, and their identifiers come high byte first.
    f.card.expect("80 30 01 00 00", "D2 02 F0 01 D2 02 F0 03 90 00");
    EXPECT_EQ(f.fs->list(1), (std::vector<unsigned short>{0xF001, 0xF003}));
    // Kinds other than 1 and 2 fail with 0xFACE.
    EXPECT_EQ(codeOf([&] { f.fs->list(3); }), 0xFACEu);
}
