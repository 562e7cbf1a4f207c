// The PRO file system on a scripted card.
#include <gtest/gtest.h>

#include <memory>
#include <random>

#include "tests/token/scripted_sender.h"
#include "token/app_error.h"
#include "token/appfs/fs_pro.h"

using namespace vuvozez;
using zvtest::codeOf;
using zvtest::hex;
using zvtest::ScriptedSender;

namespace {

// Selects the change-marker file, the path create and remove end on: 66 66 00 01 after the dropped
// 3F00, with Le 00.
const char kMarkerSelect[] = "00 A4 08 00 04 66 66 00 01 00";
// The answer used for every directory select. Its 82 item starts with 38, which the parser reports
// as type 2, so list accepts the selection.
const char kDirFci[] = "6F 0A 82 03 38 00 00 86 03 07 07 07 90 00";

// A PRO applet on a scripted card with a chosen FIPS answer.
struct ProFixture {
    // The fixture keeps the raw FixedFipsInfo pointer so that tests can read how many times the
    // FIPS mode was asked for. The file system is built last because it is given the applet that
    // already holds its error table and info.
    explicit ProFixture(bool pro4 = false, bool fips = false) : applet(&card) {
        applet.setError(new CErrorPro);
        info = new zvtest::FixedFipsInfo(fips);
        applet.setInfo(info);
        fs = pro4 ? new CFSPro4(&applet) : new CFSPro(&applet);
        applet.setFs(fs);
    }
    // An EF of the given size selected by an absolute path.
    void selectFile(const std::string& command, unsigned short size) {
        // The FCI written here is about 52 characters, so 80 leaves room. For size 600 the item
        // reads "81 02 02 58" on PRO, or uses tag 80 on PRO4, because the tag comes from
        // tag_file_size().
        char fci[80];
        std::snprintf(fci, sizeof fci, "6F 0D 82 03 01 00 00 %02X 02 %02X %02X 86 02 00 00 90 00", fs->tag_file_size(),
                      size >> 8, size & 0xFF);
        // The 82 03 01 item makes the parsed type 1. The 86 02 00 00 item gives read and write
        // access 0.
        card.expect(command, fci);
    }
    ScriptedSender card;
    zvtest::TestApplet applet;
    zvtest::FixedFipsInfo* info;
    CFSPro* fs;
};

// One select: the FIPS answer, the requested path, the exact APDU expected and the path the file
// system should report afterwards.
struct SelectCase {
    bool fips;
    path_t path;
    const char* command;
    path_t current;
};

// Relative and empty paths get the prefix 6666, plus 5000 when FIPS is on. An absolute path drops
// its leading 3F00. For example, {0x1000, 0x0004} without FIPS becomes 66 66 10 00 00 04 with Lc
// 06. A lone 3F00 is sent as P1 00 with no data.
TEST(FSProSelect, CommandsAndCurrentPath) {
    const std::vector<SelectCase> cases = {
        {false, {0x3F00}, "00 A4 00 00 00", {0x3F00}},
        {false, {0x1000, 0x0004}, "00 A4 08 00 06 66 66 10 00 00 04 00", {0x3F00, 0x6666, 0x1000, 0x0004}},
        {true, {0x000F}, "00 A4 08 00 06 66 66 50 00 00 0F 00", {0x3F00, 0x6666, 0x5000, 0x000F}},
        {false, {0x3F00, 0x6666, 0x0001}, "00 A4 08 00 04 66 66 00 01 00", {0x3F00, 0x6666, 0x0001}},
        {false, {}, "00 A4 08 00 02 66 66 00", {0x3F00, 0x6666}},
        {true, {}, "00 A4 08 00 04 66 66 50 00 00", {0x3F00, 0x6666, 0x5000}},
        {true, {0x3F00, 0x1000}, "00 A4 08 00 02 10 00 00", {0x3F00, 0x1000}},
    };
    for (const SelectCase& c : cases) {
        ProFixture f(false, c.fips);
        f.card.expect(c.command, kDirFci);
        f.fs->select(c.path);
        EXPECT_EQ(f.fs->currentPath(), c.current) << c.command;
        // 258 is room for 256 bytes of FCI plus the two status bytes.
        EXPECT_EQ(f.card.exchanges.at(0).capacity, 258u);
        // An absolute path never asks for the FIPS mode.
        if (!c.path.empty() && c.path[0] == 0x3F00) {
            EXPECT_EQ(f.info->calls, 0);
        }
    }
}

struct FciCase {
    const char* name;
    bool pro4;
    const char* answer;
    std::uint64_t code;  // 0: the answer parses
    CFileInfo expected;
};

// Builds only the four fields that FciParsing and the create templates compare.
CFileInfo fileInfo(unsigned char type, unsigned short size, unsigned char r, unsigned char w) {
    CFileInfo i;
    i.type = type;
    i.size = size;
    i.readAccess = r;
    i.writeAccess = w;
    return i;
}

// Every case selects 3F00/6666/1000 and either checks the parsed fields or expects 0x6281. PRO
// reads the size from tag 81, while PRO4 reads it from 80 and ignores 81. A one-byte 86 item sets
// only read access, and a missing access byte stays 0xFF. A length byte FF takes the next two
// bytes, so "FF 00 0A" means 10. A size longer than two bytes keeps its low 16 bits, so 01 00 05
// gives 5. A five-byte size is refused.
TEST(FSProSelect, FciParsing) {
    const std::vector<FciCase> cases = {
        {"EF", false, "6F 12 82 03 01 00 00 83 02 F0 01 81 02 01 00 86 03 00 01 01 90 00", 0, fileInfo(1, 256, 0, 1)},
        {"EF size under 80 on PRO4", true, "62 00 6F 0F 82 01 01 81 02 99 99 80 02 00 40 86 02 01 01 90 00", 0,
         fileInfo(1, 64, 1, 1)},
        {"EF size under 81 ignored on PRO4", true, "6F 0B 82 01 01 81 02 00 40 86 02 01 01 90 00", 0,
         fileInfo(1, 0, 1, 1)},
        {"DF", false, "6F 0D 82 03 38 00 00 81 02 12 34 86 02 05 06 90 00", 0, fileInfo(2, 0, 0, 5)},
        {"EF single access byte", false, "6F 0A 82 01 01 81 02 00 08 86 01 03 90 00", 0, fileInfo(1, 8, 3, 0xFF)},
        {"EF empty access item", false, "6F 09 82 01 01 81 02 00 08 86 00 90 00", 0, fileInfo(1, 8, 0xFF, 0xFF)},
        {"size of four bytes", false, "6F 09 82 01 01 81 04 00 00 12 34 90 00", 0, fileInfo(1, 0x1234, 0xFF, 0xFF)},
        {"size truncated to 16 bits", false, "6F 08 82 01 01 81 03 01 00 05 90 00", 0, fileInfo(1, 5, 0xFF, 0xFF)},
        {"two-byte length form", false, "6F FF 00 0A 82 01 01 81 02 00 20 86 01 00 90 00", 0, fileInfo(1, 32, 0, 0xFF)},
        {"status word only", false, "90 00", 0, fileInfo(0, 0, 0xFF, 0xFF)},
        {"no 6F", false, "62 05 82 03 01 00 00 90 00", 0, fileInfo(0, 0, 0xFF, 0xFF)},
        {"6F without 82", false, "6F 06 81 02 00 10 86 00 90 00", 0, fileInfo(0, 0, 0xFF, 0xFF)},
        {"tag 00 ends the scan", false, "00 6F 05 82 03 01 00 00 90 00", 0, fileInfo(0, 0, 0xFF, 0xFF)},
        {"tag FF ends the inner scan", false, "6F 08 82 01 01 FF 81 02 00 10 90 00", 0, fileInfo(1, 0, 0xFF, 0xFF)},
        {"template longer than the answer", false, "6F 10 82 03 01 00 00 90 00", 0x6281, {}},
        {"inner item longer than the template", false, "6F 05 82 09 01 00 00 00 00 90 00", 0x6281, {}},
        {"tag without length byte", false, "6F 04 82 01 01 86 90 00", 0x6281, {}},
        {"two-byte length cut off", false, "6F FF 00 90 00", 0x6281, {}},
        {"two-byte length past the end", false, "6F FF 01 00 82 01 01 90 00", 0x6281, {}},
        {"outer item cut off before 6F", false, "62 90 00", 0x6281, {}},
        {"empty file descriptor", false, "6F 02 82 00 90 00", 0x6281, {}},
        {"size item overlong", false, "6F 07 82 01 01 81 05 00 10 90 00", 0x6281, {}},
        {"lone tag", false, "6F 90 00", 0x6281, {}},
    };
    for (const FciCase& c : cases) {
        ProFixture f(c.pro4);
        // The select APDU is the same for every case. Only the scripted answer changes.
        f.card.expect("00 A4 08 00 04 66 66 10 00 00", c.answer);
        const std::uint64_t code = codeOf([&] { f.fs->select({0x3F00, 0x6666, 0x1000}); });
        EXPECT_EQ(code, c.code) << c.name;
        if (c.code != 0) {
            // A refused answer leaves no current path. This fixture has no earlier selection to
            // fall back to.
            EXPECT_TRUE(f.fs->currentPath().empty()) << c.name;
            continue;
        }
        const CFileInfo got = f.fs->info();
        EXPECT_EQ(got.type, c.expected.type) << c.name;
        EXPECT_EQ(got.size, c.expected.size) << c.name;
        EXPECT_EQ(got.readAccess, c.expected.readAccess) << c.name;
        EXPECT_EQ(got.writeAccess, c.expected.writeAccess) << c.name;
    }
}

// The first select succeeds with a 16-byte file. The second fails on its status word, and the
// third fails because its 6F length of 0x20 runs past the answer. Neither failure may replace the
// first selection's path or size.
TEST(FSProSelect, FailureKeepsThePreviousSelection) {
    ProFixture f;
    f.selectFile("00 A4 08 00 04 66 66 00 01 00", 16);
    f.card.expect("00 A4 08 00 04 66 66 00 02 00", "6A 82");
    f.card.expect("00 A4 08 00 04 66 66 00 03 00", "6F 20 82 90 00");
    f.fs->select({0x3F00, 0x6666, 0x0001});
    EXPECT_EQ(codeOf([&] { f.fs->select({0x3F00, 0x6666, 0x0002}); }), 0x6A82u);
    EXPECT_EQ(codeOf([&] { f.fs->select({0x3F00, 0x6666, 0x0003}); }), 0x6281u);
    EXPECT_EQ(f.fs->currentPath(), (path_t{0x3F00, 0x6666, 0x0001}));
    EXPECT_EQ(f.fs->info().size, 16);
}

TEST(FSProSelect, StatusWordsThroughTheProTable) {
    ProFixture f;
    // The last two bytes are taken as the status word even though they begin with 6F. CErrorPro
    // then maps 6F86 to 0x6A82.
    f.card.expect("00 A4 08 00 02 12 34 00", "6F 86");  // PRO's "not found"
    EXPECT_EQ(codeOf([&] { f.fs->select({0x3F00, 0x1234}); }), 0x6A82u);
}

TEST(FSProSelect, PathTooLongForOneCommandSendsNothing) {
    ProFixture f;
    // 128 identifiers after the dropped 3F00 need 256 data bytes. That is one more than a
    // single-byte Lc can hold, so the call gives 0x6B00 before anything is sent.
    path_t deep(128, 0x1111);
    deep.insert(deep.begin(), 0x3F00);
    EXPECT_EQ(codeOf([&] { f.fs->select(deep); }), 0x6B00u);
    EXPECT_TRUE(f.card.exchanges.empty());
}

// PRO wraps the create data in 6F with three-byte 82 and 85 items. PRO4 uses 62 with one-byte
// items and puts an EF's size under 80 instead of 81. A DF gets size 00 00 and eight 0B access
// bytes. An EF gets its read byte 0A followed by six 0B bytes. Size 4096 is encoded as 10 00.
TEST(FSProCreate, TemplatesOfBothClasses) {
    struct Case {
        bool pro4;
        unsigned char type;
        const char* command;
    };
    const std::vector<Case> cases = {
        {false, 1,
         "00 E0 00 00 1D 6F 1B 82 03 01 00 00 85 03 00 00 00 83 02 F0 03 81 02 10 00 86 07 "
         "0A 0B 0B 0B 0B 0B 0B"},
        {false, 2,
         "00 E0 00 00 1E 6F 1C 82 03 38 00 00 85 03 00 00 00 83 02 F0 03 81 02 00 00 86 08 "
         "0B 0B 0B 0B 0B 0B 0B 0B"},
        {true, 1, "00 E0 00 00 19 62 17 82 01 01 85 01 00 83 02 F0 03 80 02 10 00 86 07 0A 0B 0B 0B 0B 0B 0B"},
        {true, 2,
         "00 E0 00 00 1A 62 18 82 01 38 85 01 00 83 02 F0 03 81 02 00 00 86 08 "
         "0B 0B 0B 0B 0B 0B 0B 0B"},
    };
    for (const Case& c : cases) {
        ProFixture f(c.pro4);
        f.card.expect(c.command, "90 00");
        // After a successful create the file system selects the change-marker file and needs it to
        // be at least 16 bytes.
        f.selectFile(kMarkerSelect, 16);
        f.card.expectPrefix("00 D6 00 00 10", "90 00");
        CFileInfo info = fileInfo(c.type, 4096, 0x0A, 0x0B);
        f.fs->create(0xF003, info);
        EXPECT_EQ(f.card.pending(), 0u) << c.command;
        ASSERT_EQ(f.card.exchanges.size(), 3u);
        // Total APDU lengths: PRO 34 for an EF and 35 for a DF, PRO4 30 and 31. The one extra byte
        // is the DF's eighth access byte.
        EXPECT_EQ(hex(c.command).size(), c.pro4 ? (c.type == 1 ? 30u : 31u) : (c.type == 1 ? 34u : 35u));
        EXPECT_EQ(f.card.exchanges[2].command.size(), 5u + 16u);  // 16 fresh bytes for the change marker
        // The change-marker file is now the current file.
        EXPECT_EQ(f.fs->currentPath(), (path_t{0x3F00, 0x6666, 0x0001}));
    }
}

TEST(FSProCreate, ChangeMarkerIsFreshEveryTime) {
    ProFixture f;
    for (int i = 0; i < 2; ++i) {
        f.card.expectPrefix("00 E0", "90 00");
        f.selectFile(kMarkerSelect, 16);
        f.card.expectPrefix("00 D6 00 00 10", "90 00");
        f.fs->create(0x0100 + i, fileInfo(1, 8, 0, 0));
    }
    // Exchanges 2 and 5 are the two marker writes, one from each create. Each create ran a create,
    // a select and a write.
    EXPECT_NE(f.card.exchanges[2].command, f.card.exchanges[5].command);
}

TEST(FSProCreate, ReservedIdsAndUnknownTypesSendNothing) {
    ProFixture f;
    // These identifiers are refused with 0x6900 before any APDU.
    for (unsigned short fid : {0x0000, 0xFFFF, 0x3FFF, 0x3F00})
        EXPECT_EQ(codeOf([&] { f.fs->create(fid, fileInfo(1, 8, 0, 0)); }), 0x6900u) << fid;
    // Types other than 1 and 2 give 0xFACE, also without sending anything.
    EXPECT_EQ(codeOf([&] { f.fs->create(0x0100, fileInfo(0, 8, 0, 0)); }), 0xFACEu);
    EXPECT_EQ(codeOf([&] { f.fs->create(0x0100, fileInfo(3, 8, 0, 0)); }), 0xFACEu);
    EXPECT_TRUE(f.card.exchanges.empty());
}

TEST(FSProCreate, ExistingFileAnswersAlreadyExistsWithoutChangeMarker) {
    ProFixture f;
    // The card's 6A80 comes back as 0x6A89, and 6A84 as 0x6400. Neither failed create selects or
    // writes the marker, so only the two create APDUs are exchanged.
    f.card.expectPrefix("00 E0", "6A 80");
    EXPECT_EQ(codeOf([&] { f.fs->create(0x0100, fileInfo(1, 8, 0, 0)); }), 0x6A89u);
    f.card.expectPrefix("00 E0", "6A 84");
    EXPECT_EQ(codeOf([&] { f.fs->create(0x0100, fileInfo(1, 8, 0, 0)); }), 0x6400u);
    EXPECT_EQ(f.card.exchanges.size(), 2u);
}

TEST(FSProCreate, ChangeMarkerFailureNeverFailsTheCreate) {
    ProFixture f;
    // Three ways the marker update can fail after a successful create: the marker select is
    // refused, the marker is smaller than 16 bytes, or the write is answered 6982. Each create
    // still returns normally.
    f.card.expectPrefix("00 E0", "90 00").expect(kMarkerSelect, "6A 82");
    f.fs->create(0x0100, fileInfo(1, 8, 0, 0));
    // A marker smaller than 16 bytes: write_bit refuses before sending.
    f.card.expectPrefix("00 E0", "90 00");
    f.selectFile(kMarkerSelect, 8);
    f.fs->create(0x0101, fileInfo(1, 8, 0, 0));
    f.card.expectPrefix("00 E0", "90 00");
    f.selectFile(kMarkerSelect, 16);
    f.card.expectPrefix("00 D6 00 00 10", "69 82");
    f.fs->create(0x0102, fileInfo(1, 8, 0, 0));
    EXPECT_EQ(f.card.pending(), 0u);
}

// A card status on the marker is swallowed, but a transmit failure from the sender is not. Its
// code 0x1005 reaches the caller of create.
TEST(FSProCreate, TransmitFailureOfTheChangeMarkerPassesOn) {
    ProFixture f;
    f.card.expectPrefix("00 E0", "90 00").expectTransmitFailure(kMarkerSelect, 0x1005);
    EXPECT_EQ(codeOf([&] { f.fs->create(0x0100, fileInfo(1, 8, 0, 0)); }), 0x1005u);
}

TEST(FSProRemove, SelectsTheParentDeletesAndRenewsTheMarker) {
    ProFixture f;
    // The file 3F00/E00E/0B00/F001 is selected first. Remove then reselects its parent 66 66 E0 0E
    // 0B 00, deletes F001 by its two identifier bytes, and renews the marker.
    f.selectFile("00 A4 08 00 08 66 66 E0 0E 0B 00 F0 01 00", 64);
    f.card.expect("00 A4 08 00 06 66 66 E0 0E 0B 00 00", kDirFci).expect("00 E4 00 00 02 F0 01", "90 00");
    f.selectFile(kMarkerSelect, 16);
    f.card.expectPrefix("00 D6 00 00 10", "90 00");
    f.fs->select({0xE00E, 0x0B00, 0xF001});
    f.fs->remove();
    EXPECT_EQ(f.card.pending(), 0u);
    // The delete APDU (exchange 2) expects only a status word, hence capacity 2.
    EXPECT_EQ(f.card.exchanges[2].capacity, 2u);
    EXPECT_EQ(f.fs->currentPath(), (path_t{0x3F00, 0x6666, 0x0001}));
}

// With nothing selected, with the master file selected, or when the card answers 6981 to the
// delete, remove gives 0x6900. In the first two cases nothing is sent.
TEST(FSProRemove, RefusalsAndNothingSelected) {
    ProFixture f;
    EXPECT_EQ(codeOf([&] { f.fs->remove(); }), 0x6900u);
    EXPECT_TRUE(f.card.exchanges.empty());
    f.card.expect("00 A4 00 00 00", kDirFci);
    f.fs->select({0x3F00});
    EXPECT_EQ(codeOf([&] { f.fs->remove(); }), 0x6900u);  // the master file has no parent
    EXPECT_EQ(f.card.exchanges.size(), 1u);

    f.selectFile("00 A4 08 00 04 66 66 00 05 00", 8);
    // For the relative path {0x0005}, the parent is selected as 66 66 and the delete carries 00
    // 05.
    f.card.expect("00 A4 08 00 02 66 66 00", kDirFci).expect("00 E4 00 00 02 00 05", "69 81");
    f.fs->select({0x0005});
    EXPECT_EQ(codeOf([&] { f.fs->remove(); }), 0x6900u);
    EXPECT_EQ(f.card.pending(), 0u);
}

// Each identifier becomes its own 6F template holding a two-byte 86 item, in big-endian order. The
// page ends with 90 00.
bytes listingPage(const std::vector<unsigned short>& ids) {
    bytes answer;
    for (unsigned short id : ids) {
        const bytes entry = {
            0x6F, 0x04, 0x86, 0x02, static_cast<unsigned char>(id >> 8), static_cast<unsigned char>(id & 0xFF)};
        answer.insert(answer.end(), entry.begin(), entry.end());
    }
    answer.push_back(0x90);
    answer.push_back(0x00);
    return answer;
}

// P2 counts the identifiers collected so far: 00, then 02 after the first page's two, then 03. An
// answer with only a status word ends the listing. list(2) sends P1 00 and list(1) sends P1 01. A
// card error such as 6A82 reaches the caller of list.
TEST(FSProList, PagesUntilAnEmptyAnswer) {
    ProFixture f;
    f.card.expect("00 A4 08 00 04 66 66 E0 0E 00", kDirFci);
    f.card.expect(hex("80 16 00 00 00"), listingPage({0x0B00, 0x0C00}));
    f.card.expect(hex("80 16 00 02 00"), listingPage({0x0D00}));
    f.card.expect("80 16 00 03 00", "90 00");
    f.card.expect(hex("80 16 01 00 00"), listingPage({0x0001}));
    f.card.expect("80 16 01 01 00", "6A 82");
    f.fs->select({0xE00E});
    EXPECT_EQ(f.fs->list(2), (std::vector<unsigned short>{0x0B00, 0x0C00, 0x0D00}));
    EXPECT_EQ(codeOf([&] { f.fs->list(1); }), 0x6A82u);
    EXPECT_EQ(f.card.pending(), 0u);
}

TEST(FSProList, TemplatesWithout86AreSkipped) {
    ProFixture f;
    f.card.expect("00 A4 00 00 00", kDirFci);
    // The first template has no 86 and yields nothing. The second takes its identifier 0007
    // although an 81 item follows. The third finds 86 after an 83 item and takes 0009. With two
    // identifiers found, the next page asks with P2 02.
    f.card.expect("80 16 01 00 00", "6F 03 82 01 01 6F 04 86 02 00 07 81 01 00 6F 06 83 01 00 86 01 09 90 00");
    f.card.expect("80 16 01 02 00", "90 00");
    f.fs->select({0x3F00});
    EXPECT_EQ(f.fs->list(1), (std::vector<unsigned short>{0x0007, 0x0009}));
}

// Both with nothing selected and with an EF selected (type 1), list gives 0x6283 without sending
// any listing command.
TEST(FSProList, OnlyOnADirectory) {
    ProFixture f;
    EXPECT_EQ(codeOf([&] { f.fs->list(2); }), 0x6283u);
    f.selectFile("00 A4 08 00 02 00 01 00", 8);
    f.fs->select({0x3F00, 0x0001});
    EXPECT_EQ(codeOf([&] { f.fs->list(2); }), 0x6283u);
    EXPECT_EQ(f.card.exchanges.size(), 1u);
}

// Every truncation or overrun in a listing answer is refused with 0x6281, like a malformed FCI.
TEST(FSProList, MalformedListingAnswers) {
    const std::vector<const char*> answers = {
        "6F 04 86 02 00 90 00",        // entry cut off
        "6F 04 86 05 00 01 90 00",     // 86 longer than its template
        "6F 04 86 02 00 01 6F 90 00",  // second template without a length
        "6F 02 86 00 90 00",           // entry without identifier bytes
        "6F FF 00 90 00",              // two-byte length cut off
        "90",                          // answer shorter than a status word
    };
    for (const char* answer : answers) {
        ProFixture f;
        f.card.expect("00 A4 00 00 00", kDirFci);
        f.card.expect("80 16 00 00 00", answer);
        f.fs->select({0x3F00});
        EXPECT_EQ(codeOf([&] { f.fs->list(2); }), 0x6281u) << answer;
    }
}

TEST(FSProList, CardThatNeverStopsIsBoundedAt256) {
    ProFixture f;
    f.card.expect("00 A4 00 00 00", kDirFci);
    f.fs->select({0x3F00});
    // The responder answers every listing APDU with the same five identifiers, so the listing can
    // only stop at its own limit.
    f.card.responder = [](const bytes& command) {
        EXPECT_EQ(command[0], 0x80);
        return listingPage({0x1001, 0x1002, 0x1003, 0x1004, 0x1005});
    };
    const std::vector<unsigned short> ids = f.fs->list(2);
    EXPECT_EQ(ids.size(), 256u);
    // 51 answers of 5 give 255, the 52nd (P2 = 255) the last one.
    ASSERT_EQ(f.card.exchanges.size(), 1u + 52u);
    EXPECT_EQ(f.card.exchanges.back().command, hex("80 16 00 FF 00"));
}

// 600 bytes are read in chunks of 255, 255 and 90, at offsets 0, 0x00FF and 0x01FE. The offset
// goes in P1/P2 and the length in Le.
TEST(FSProReadWrite, ChunkedReadOf600Bytes) {
    ProFixture f;
    f.selectFile("00 A4 08 00 02 00 07 00", 600);
    bytes content(600);
    // A period of 251 does not line up with the 255-byte chunks, so a chunk put at the wrong
    // offset changes the result.
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<unsigned char>(i % 251);
    auto answer = [&](std::size_t begin, std::size_t length) {
        bytes a(content.begin() + begin, content.begin() + begin + length);
        a.push_back(0x90);
        a.push_back(0x00);
        return a;
    };
    f.card.expect(hex("00 B0 00 00 FF"), answer(0, 255));
    f.card.expect(hex("00 B0 00 FF FF"), answer(255, 255));
    f.card.expect(hex("00 B0 01 FE 5A"), answer(510, 90));
    f.fs->select({0x3F00, 0x0007});
    bytes data(600);
    f.fs->read(data, 0);
    EXPECT_EQ(data, content);
    // The capacity is the chunk length plus two status bytes: 257 for a full chunk and 92 for the
    // last one.
    EXPECT_EQ(f.card.exchanges[1].capacity, 257u);
    EXPECT_EQ(f.card.exchanges[3].capacity, 92u);
}

// Writing 300 bytes at offset 100 is split into 255 bytes at 0x0064, then 45 (0x2D) at 355
// (0x0163).
TEST(FSProReadWrite, ChunkedWriteAcrossChunkBoundaries) {
    ProFixture f;
    f.selectFile("00 A4 08 00 02 00 07 00", 600);
    f.fs->select({0x3F00, 0x0007});
    bytes data(300);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i);
    bytes first = hex("00 D6 00 64 FF");
    first.insert(first.end(), data.begin(), data.begin() + 255);
    bytes second = hex("00 D6 01 63 2D");
    second.insert(second.end(), data.begin() + 255, data.end());
    f.card.expect(first, hex("90 00")).expect(second, hex("90 00"));
    f.fs->write(data, 100);
    EXPECT_EQ(f.card.pending(), 0u);
    // A write answer carries only the status word, so its capacity is 2.
    EXPECT_EQ(f.card.exchanges[1].capacity, 2u);
}

// The file is 80 bytes long. A range may end exactly at 80: 10 bytes at 70 are allowed, but 11 at
// 70, 1 at 81 and 1 at 80 for a write are not. A read is refused with 0x6282 and a write with
// 0x6A84, both before sending. The 100-byte read fails the same way, so only the select and one
// read are exchanged.
TEST(FSProReadWrite, BoundsAreCheckedBeforeSending) {
    ProFixture f;
    f.selectFile("00 A4 08 00 02 00 07 00", 80);
    f.fs->select({0x3F00, 0x0007});
    f.card.expect("00 B0 00 46 0A", "01 02 03 04 05 06 07 08 09 0A 90 00");
    bytes tail(10);
    f.fs->read_bit(tail, 70);  // exactly up to the end of the file
    EXPECT_EQ(tail[9], 0x0A);
    bytes past(11);
    EXPECT_EQ(codeOf([&] { f.fs->read_bit(past, 70); }), 0x6282u);
    bytes one(1);
    EXPECT_EQ(codeOf([&] { f.fs->read_bit(one, 81); }), 0x6282u);
    EXPECT_EQ(codeOf([&] { f.fs->write_bit(past, 70); }), 0x6A84u);
    EXPECT_EQ(codeOf([&] { f.fs->write_bit(one, 80); }), 0x6A84u);
    bytes hundred(100);
    EXPECT_EQ(codeOf([&] { f.fs->read(hundred, 0); }), 0x6282u);  // short reads are the context's business
    EXPECT_EQ(f.card.exchanges.size(), 2u);
}

// Three data bytes for a four-byte read give 0x6282. The card's 6B00 is passed on unchanged. The
// read asks for room for 4 + 2 bytes.
TEST(FSProReadWrite, AnswersOfTheWrongLength) {
    ProFixture f;
    f.selectFile("00 A4 08 00 02 00 07 00", 80);
    f.fs->select({0x3F00, 0x0007});
    f.card.expect("00 B0 00 00 04", "01 02 03 90 00");  // short
    f.card.expect("00 B0 00 00 04", "6B 00");           // refused
    bytes four(4);
    EXPECT_EQ(codeOf([&] { f.fs->read_bit(four, 0); }), 0x6282u);
    EXPECT_EQ(codeOf([&] { f.fs->read_bit(four, 0); }), 0x6B00u);
    EXPECT_EQ(f.card.exchanges[1].capacity, 6u);
}

TEST(FSProReadWrite, CardStatusWords) {
    ProFixture f;
    f.selectFile("00 A4 08 00 02 00 07 00", 80);
    f.fs->select({0x3F00, 0x0007});
    // The card's 6982 on an update comes back as 0x6900 through CErrorPro.
    f.card.expect("00 D6 00 00 01 AA", "69 82");
    EXPECT_EQ(codeOf([&] { f.fs->write({0xAA}, 0); }), 0x6900u);
}

// Random answers (fixed seed) to select and list: success or 0x6281, never a crash (run under
// the sanitizers).
TEST(FSProParsers, RandomAnswersAreParsedOrRefused) {
    // A fixed seed makes any failing answer reproducible, and the assertion message prints it in
    // hex.
    std::mt19937 generator(20240401);
    // These are bytes the parsers act on: tags, lengths, the FF length form and the type byte.
    const unsigned char alphabet[] = {0x6F, 0x82, 0x86, 0x81, 0x80, 0x38, 0x01, 0x00, 0xFF, 0x02, 0x04, 0x10};
    auto randomAnswer = [&]() {
        // Each answer has 0 to 47 body bytes, about two thirds taken from the alphabet, and always
        // ends with 90 00.
        bytes answer(generator() % 48);
        for (unsigned char& b : answer)
            b = (generator() % 3) ? alphabet[generator() % sizeof alphabet] : static_cast<unsigned char>(generator());
        answer.push_back(0x90);
        answer.push_back(0x00);
        return answer;
    };
    int parsed = 0;
    for (int round = 0; round < 5000; ++round) {
        const bytes answer = randomAnswer();
        std::uint64_t code = 0;
        try {
            // The second argument is the size tag, here 81 as on PRO. The same bytes go to both
            // parsers, and an exception from the first skips the second.
            ProParseFci(answer, 0x81);
            ProParseListing(answer);
            ++parsed;
        } catch (const CAException& e) {
            code = e.rawCode();
        }
        ASSERT_TRUE(code == 0 || code == 0x6281u) << zvtest::hexOf(answer);

        ProFixture f;
        // Select always gets a directory FCI, so each list call reaches the random listing
        // answers.
        f.card.responder = [&](const bytes& command) {
            return command[0] == 0x80 ? randomAnswer() : hex("6F 05 82 03 38 00 00 90 00");
        };
        f.fs->select({0x3F00});
        const std::uint64_t listCode = codeOf([&] { f.fs->list(2); });
        ASSERT_TRUE(listCode == 0 || listCode == 0x6281u);
    }
    // Makes sure the random answers do not fail in every round, so the success paths are exercised
    // too.
    EXPECT_GT(parsed, 100);
}

}  // namespace
