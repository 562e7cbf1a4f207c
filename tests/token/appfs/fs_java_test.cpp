// The Java and Zovev file systems on a scripted card.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

#include "tests/token/scripted_sender.h"
#include "token/appfs/fs_java.h"
#include "token/applet_wiring.h"

using namespace vuvozez;
using zvtest::codeOf;
using zvtest::hex;
using zvtest::hexOf;
using zvtest::ScriptedSender;

namespace {

// Class and instruction bytes of one family, as the card sees them.
struct Family {
    const char* name;
    bool zovev;
    // Lets FsFixture choose the wiring: true calls CAppletWiring::zovev, false calls
    // CAppletWiring::java. Every family must give the same answers to the same data bytes.
    const char* select;  // CLA INS of select
    const char* create;
    const char* remove;
    const char* list;
    const char* read;
    const char* write;
    // Class and instruction of the command sent after each successful create or remove. Its data
    // starts with 10 10, followed by bytes that change from one call to the next.
    const char* marker;
};

// Each string must be written as hexOf prints it: upper case, one space between bytes. The IO test
// matches the first two bytes of a command against the read field by text.
const Family kJava = {"Java", false, "00 A4", "80 16", "00 E4", "80 01", "80 18", "80 15", "80 1B"};
const Family kZovev = {"Zovev", true, "80 03", "80 09", "80 01", "80 0D", "80 1C", "80 1B", "80 1D"};
const Family kFamilies[] = {kJava, kZovev};

// For example, cmd("00 A4", "00 04 00") gives "00 A4 00 04 00". The single joining space keeps the
// text in the form hex parses and hexOf prints.
std::string cmd(const char* claIns, const std::string& rest) { return std::string(claIns) + " " + rest; }

// A directory's select answer (write access 11) and a file's (read 00, write 11).
const char kDirAnswer[] = "01 01 01 02 02 10 00 03 02 00 00 04 05 11 11 11 11 11 90 00";
// The items are: kind 02 (file), identifier F003, the size high byte first, and the access item
// with read 00 followed by four 11 bytes. For example, size 600 puts 02 58 into the 03 item.
std::string fileAnswer(unsigned short size) {
    char text[80];
    std::snprintf(text, sizeof text, "01 01 02 02 02 F0 03 03 02 %02X %02X 04 05 00 11 11 11 11 90 00", size >> 8,
                  size & 0xFF);
    return text;
}

struct FsFixture {
    explicit FsFixture(const Family& family) : family(family), applet(&card) {
        // Only the wiring differs between families. The cast holds because both wirings install a
        // CFSJava, which every test here relies on.
        if (family.zovev)
            CAppletWiring::zovev(applet);
        else
            CAppletWiring::java(applet);
        fs = static_cast<CFSJava*>(applet.fs());
    }
    // Selects [1000] (6666/5000/1000) with the given answer.
    void selectRelative(const std::string& answer) {
        // 6666 and 5000 go ahead of the relative identifier, so {0x1000} becomes Lc 06 with six
        // data bytes. Afterwards currentPath is 3F00/6666/5000/1000.
        card.expect(cmd(family.select, "08 04 06 66 66 50 00 10 00 00"), answer);
        fs->select({0x1000});
    }
    // Held by reference, so the Family must outlive the fixture. kJava and kZovev are globals, so
    // this holds.
    const Family& family;
    ScriptedSender card;
    zvtest::TestApplet applet;
    CFSJava* fs;
};

TEST(FSJavaSelect, CommandsAndCurrentPath) {
    struct Case {
        path_t path;
        const char* rest;
        path_t current;
    };
    // A path starting with 3F00 loses that identifier and is sent as given. An empty path selects
    // 6666/5000. Any other path is prefixed with 6666 5000, which is why {E00E, 0B00, A1B2} takes
    // Lc 0A, ten bytes.
    const Case cases[] = {
        {{0x1000}, "08 04 06 66 66 50 00 10 00 00", {0x3F00, 0x6666, 0x5000, 0x1000}},
        {{0x3F00}, "00 04 00", {0x3F00}},
        {{}, "08 04 04 66 66 50 00 00", {0x3F00, 0x6666, 0x5000}},
        {{0x3F00, 0x6666, 0x0001}, "08 04 04 66 66 00 01 00", {0x3F00, 0x6666, 0x0001}},
        {{0xE00E, 0x0B00, 0xA1B2},
         "08 04 0A 66 66 50 00 E0 0E 0B 00 A1 B2 00",
         {0x3F00, 0x6666, 0x5000, 0xE00E, 0x0B00, 0xA1B2}},
    };
    for (const Family& family : kFamilies) {
        for (const Case& c : cases) {
            FsFixture f(family);
            f.card.expect(cmd(family.select, c.rest), kDirAnswer);
            f.fs->select(c.path);
            EXPECT_EQ(f.fs->currentPath(), c.current) << family.name << " " << c.rest;
            // 258 is room for 256 data bytes plus the two status bytes.
            EXPECT_EQ(f.card.exchanges.at(0).capacity, 258u);
        }
    }
}

TEST(FSJavaSelect, TooLongPathIsRefusedBeforeSending) {
    FsFixture f(kJava);
    // With the two prefix identifiers, 126 identifiers would need 128 × 2 = 256 data bytes, more
    // than a one-byte Lc holds. The path is refused with 0x6B00 and nothing reaches the card.
    EXPECT_EQ(codeOf([&] { f.fs->select(path_t(126, 0x1000)); }), 0x6B00u);
    EXPECT_TRUE(f.card.exchanges.empty());
}

TEST(FSJavaSelect, AnswerItems) {
    struct Case {
        const char* name;
        const char* data;
        std::uint64_t code;
        CFileInfo expected;
    };
    // The data is items of tag, length and value. Kind 01 marks a directory (type 2); any other
    // kind value, or an empty one, marks a file (type 1). Size sits under 03 and keeps its low 16
    // bits. Access sits under 04. A length byte of FF means the next two bytes hold the length.
    // Tags 00 and FF end the parse. An absent access byte reads as FF.
    const Case cases[] = {
        {"directory", "01 01 01 02 02 10 00 03 02 00 00 04 05 07 07 07 07 07", 0, {2, 0, 0x00, 0x07}},
        {"file", "01 01 02 02 02 F0 01 03 02 01 00 04 05 11 22 22 22 22", 0, {1, 0x100, 0x11, 0x22}},
        {"other kind value is a file", "01 01 05 03 02 00 08", 0, {1, 8, 0xFF, 0xFF}},
        {"empty kind value is a file", "01 00 03 02 00 08 04 02 00 11", 0, {1, 8, 0x00, 0x11}},
        {"items in any order", "04 05 00 11 11 11 11 03 02 00 40 01 01 02", 0, {1, 0x40, 0x00, 0x11}},
        {"one access byte on a file", "01 01 02 04 01 11", 0, {1, 0, 0x11, 0xFF}},
        {"access bytes without a kind", "03 02 00 10 04 05 11 11 11 11 11", 0, {0, 0x10, 0xFF, 0xFF}},
        {"long-form length", "01 01 02 03 FF 00 02 12 34", 0, {1, 0x1234, 0xFF, 0xFF}},
        {"size of four bytes truncated to 16 bits", "01 01 02 03 04 00 01 02 03", 0, {1, 0x0203, 0xFF, 0xFF}},
        {"no items", "", 0, {0, 0, 0xFF, 0xFF}},
        {"tag 00 ends the items", "00 01 01 03 02 00 10", 0, {0, 0, 0xFF, 0xFF}},
        {"tag FF ends the items", "01 01 01 FF 03 02 00 10", 0, {2, 0, 0xFF, 0xFF}},
        {"value past the end", "01 01 02 03 05 00 10", 0x6281, {}},
        {"long length past the end", "03 FF 01", 0x6281, {}},
        {"length byte missing", "01 01 02 03", 0x6281, {}},
    };
    for (const Case& c : cases) {
        CFileInfo info;
        // JavaParseSelect is called directly, with no card. Non-zero codes skip the field checks,
        // because info keeps its default then.
        EXPECT_EQ(codeOf([&] { info = JavaParseSelect(hex(c.data)); }), c.code) << c.name;
        if (c.code) continue;
        EXPECT_EQ(info.type, c.expected.type) << c.name;
        EXPECT_EQ(info.size, c.expected.size) << c.name;
        EXPECT_EQ(info.readAccess, c.expected.readAccess) << c.name;
        EXPECT_EQ(info.writeAccess, c.expected.writeAccess) << c.name;
    }
}

TEST(FSJavaSelect, FailedOrMalformedAnswerKeepsThePreviousSelection) {
    FsFixture f(kJava);
    f.selectRelative(fileAnswer(64));
    // The 03 item announces five bytes but only one follows, so the parse fails with 0x6281.
    f.card.expect(cmd(kJava.select, "08 04 06 66 66 50 00 20 00 00"), "03 05 00 90 00");
    EXPECT_EQ(codeOf([&] { f.fs->select({0x2000}); }), 0x6281u);
    f.card.expect(cmd(kJava.select, "08 04 06 66 66 50 00 20 00 00"), "67 07");  // the dialect's "not found"
    EXPECT_EQ(codeOf([&] { f.fs->select({0x2000}); }), 0x6A82u);
    // Neither failure touches the earlier selection, so path and size still come from the first
    // select.
    EXPECT_EQ(f.fs->currentPath(), (path_t{0x3F00, 0x6666, 0x5000, 0x1000}));
    EXPECT_EQ(f.fs->info().size, 64);
}

TEST(FSJavaCreate, FileAndDirectoryCommandsEachFollowedByTheChangeMarker) {
    for (const Family& family : kFamilies) {
        FsFixture f(family);
        f.selectRelative(kDirAnswer);
        CFileInfo file;
        file.type = 1;
        file.size = 0x1000;
        file.readAccess = 0x00;
        file.writeAccess = 0x11;
        // Lc 12 is 18 bytes: kind 3, identifier 4, size 4, access 7. For a file the access item is
        // the read byte then four write bytes. The marker is matched on its prefix only because
        // its tail is random.
        f.card.expect(cmd(family.create, "01 00 12 01 01 02 02 02 F0 03 03 02 10 00 04 05 00 11 11 11 11"), "90 00")
            .expectPrefix(cmd(family.marker, "00 00 12 10 10"), "90 00");
        f.fs->create(0xF003, file);
        CFileInfo directory;
        directory.type = 2;
        directory.writeAccess = 0x11;
        // The directory command below puts the write byte 11 into all five access positions, so 22
        // never appears.
        directory.readAccess = 0x22;  // a directory carries only the write byte
        f.card.expect(cmd(family.create, "01 00 12 01 01 01 02 02 A1 B2 03 02 00 00 04 05 11 11 11 11 11"), "90 00")
            .expectPrefix(cmd(family.marker, "00 00 12 10 10"), "90 00");
        f.fs->create(0xA1B2, directory);
        EXPECT_EQ(f.card.pending(), 0u) << family.name;
        ASSERT_EQ(f.card.exchanges.size(), 5u);
        // Exchanges 0, 1 and 3 are the select and the two creates, so the markers are exchanges 2
        // and 4. Each is 23 bytes, a 5-byte header plus 18 data bytes. Byte 7 is the first byte
        // after 10 10.
        for (std::size_t i : {2u, 4u}) {
            const bytes& marker = f.card.exchanges[i].command;
            ASSERT_EQ(marker.size(), 23u);
            EXPECT_EQ(marker[7] & 0x01, 0x01);  // bit 0 of the first random byte
            EXPECT_EQ(f.card.exchanges[i].capacity, 2u);
        }
        EXPECT_NE(f.card.exchanges[2].command, f.card.exchanges[4].command);  // fresh random bytes
        EXPECT_EQ(f.card.exchanges[1].capacity, 258u);
        // The marker is a command: the directory stays selected.
        EXPECT_EQ(f.fs->currentPath(), (path_t{0x3F00, 0x6666, 0x5000, 0x1000}));
        EXPECT_EQ(f.fs->info().type, 2);
    }
}

TEST(FSJavaCreate, RefusedBeforeSending) {
    struct Case {
        unsigned short fid;
        unsigned char type;
        unsigned short size;
        std::size_t relativeIds;  // the selected directory is 3F00/6666/5000 and these
        std::uint64_t code;
    };
    // Identifiers 0000, FFFF, 3FFF and 3F00 give 0x6900. Sizes from 0x8000 up, or a path that
    // would pass 30 identifiers (3 + 28 = 31), give 0x6400. Types other than 1 and 2 give 0xFACE.
    // Only the select is ever sent.
    const Case cases[] = {
        {0x0000, 1, 8, 1, 0x6900},  {0xFFFF, 1, 8, 1, 0x6900},      {0x3FFF, 2, 0, 1, 0x6900},
        {0x3F00, 2, 0, 1, 0x6900},  {0xF001, 1, 0x8000, 1, 0x6400}, {0xF001, 1, 0xFFFF, 1, 0x6400},
        {0xF001, 1, 8, 28, 0x6400}, {0xF001, 0, 8, 1, 0xFACE},      {0xF001, 3, 8, 1, 0xFACE},
    };
    for (const Case& c : cases) {
        FsFixture f(kJava);
        f.card.responder = [](const bytes&) { return hex(kDirAnswer); };
        f.fs->select(path_t(c.relativeIds, 0x1000));
        CFileInfo info;
        info.type = c.type;
        info.size = c.size;
        EXPECT_EQ(codeOf([&] { f.fs->create(c.fid, info); }), c.code) << std::hex << c.fid << " " << c.size;
        EXPECT_EQ(f.card.exchanges.size(), 1u);
    }
    // A current path of 30 identifiers still takes new objects.
    FsFixture f(kJava);
    // Select (A4) gets a directory answer and everything else gets 90 00, so both the create and
    // its marker succeed.
    f.card.responder = [](const bytes& command) { return command[1] == 0xA4 ? hex(kDirAnswer) : hex("90 00"); };
    // 27 relative identifiers plus 3F00, 6666 and 5000 make 30, the longest path tested that still
    // accepts a create.
    f.fs->select(path_t(27, 0x1000));
    ASSERT_EQ(f.fs->currentPath().size(), 30u);
    CFileInfo info;
    info.type = 2;
    f.fs->create(0x2000, info);
    EXPECT_EQ(f.card.exchanges.size(), 3u);
}

TEST(FSJavaCreate, StatusWordsOfTheCreateAndOfTheMarker) {
    struct Case {
        const char* createAnswer;
        bool markerSent;
        const char* markerAnswer;
        std::uint64_t code;
    };
    // The applet's own status words map to host codes. Once the create has answered 90 00, any
    // status word on the marker is ignored.
    const Case cases[] = {
        {"67 07", false, "", 0x6900},  // the applet's "not found" means "not allowed" here
        {"67 03", false, "", 0x6A89},  // already exists
        {"6A 84", false, "", 0x6400},  // no room
        {"90 00", true, "6F 00", 0},   // the card refused the marker: the create happened
        {"90 00", true, "67 07", 0},  {"90 00", true, "69 82", 0},
    };
    for (const Family& family : kFamilies) {
        for (const Case& c : cases) {
            FsFixture f(family);
            f.selectRelative(kDirAnswer);
            f.card.expectPrefix(cmd(family.create, "01 00 12"), c.createAnswer);
            if (c.markerSent) f.card.expectPrefix(cmd(family.marker, "00 00 12 10 10"), c.markerAnswer);
            CFileInfo info;
            info.type = 1;
            info.size = 8;
            EXPECT_EQ(codeOf([&] { f.fs->create(0xF007, info); }), c.code) << family.name << " " << c.createAnswer;
            EXPECT_EQ(f.card.pending(), 0u);
        }
    }
}

TEST(FSJavaCreate, TransportFailureOfTheMarkerFailsTheOperation) {
    FsFixture f(kJava);
    f.selectRelative(kDirAnswer);
    f.card.expectPrefix(cmd(kJava.create, "01 00 12"), "90 00");
    // The responder takes over after the scripted answers run out. It raises a transport error,
    // which here hits the marker.
    f.card.responder = [](const bytes&) -> bytes { vuvozez::RaisePlain(0x1005); };
    CFileInfo info;
    info.type = 1;
    info.size = 8;
    EXPECT_EQ(codeOf([&] { f.fs->create(0xF007, info); }), 0x1005u);
    // Select, create and the failed marker attempt are all recorded, so a transport failure is not
    // swallowed the way a refused marker status is.
    EXPECT_EQ(f.card.exchanges.size(), 3u);
}

TEST(FSJavaRemove, SelectsTheParentDeletesAndMarks) {
    for (const Family& family : kFamilies) {
        FsFixture f(family);
        f.card.expect(cmd(family.select, "08 04 08 66 66 50 00 10 00 F0 01 00"), fileAnswer(64));
        f.fs->select({0x1000, 0xF001});
        // Removing a file first selects its parent. It then deletes by identifier (Lc 02, F0 01)
        // and sends the marker, leaving the parent selected.
        f.card.expect(cmd(family.select, "08 04 06 66 66 50 00 10 00 00"), kDirAnswer)
            .expect(cmd(family.remove, "00 00 02 F0 01"), "90 00")
            .expectPrefix(cmd(family.marker, "00 00 12 10 10"), "90 00");
        f.fs->remove();
        EXPECT_EQ(f.card.pending(), 0u) << family.name;
        // Exchange 2 is the delete itself, which expects only a status word.
        EXPECT_EQ(f.card.exchanges[2].capacity, 2u);
        EXPECT_EQ(f.fs->currentPath(), (path_t{0x3F00, 0x6666, 0x5000, 0x1000}));
        EXPECT_EQ(f.fs->info().type, 2);
    }
}

TEST(FSJavaRemove, Refusals) {
    {
        FsFixture f(kZovev);
        // 67 07 on the delete maps to 0x6900, and the script has no marker entry.
        f.card.expect(cmd(kZovev.select, "08 04 08 66 66 50 00 10 00 F0 01 00"), fileAnswer(64))
            .expect(cmd(kZovev.select, "08 04 06 66 66 50 00 10 00 00"), kDirAnswer)
            .expect(cmd(kZovev.remove, "00 00 02 F0 01"), "67 07");
        f.fs->select({0x1000, 0xF001});
        EXPECT_EQ(codeOf([&] { f.fs->remove(); }), 0x6900u);
        EXPECT_EQ(f.card.pending(), 0u);  // no marker after a refused delete
    }
    {
        // Nothing selected, or the master file: there is no parent.
        FsFixture f(kJava);
        // Both refusals send nothing. The single exchange is the select of 3F00.
        EXPECT_EQ(codeOf([&] { f.fs->remove(); }), 0x6900u);
        f.card.expect(cmd(kJava.select, "00 04 00"), kDirAnswer);
        f.fs->select({0x3F00});
        EXPECT_EQ(codeOf([&] { f.fs->remove(); }), 0x6900u);
        EXPECT_EQ(f.card.exchanges.size(), 1u);
    }
    {
        // The card refuses the marker after the delete: the delete stands.
        FsFixture f(kJava);
        f.card.expect(cmd(kJava.select, "08 04 08 66 66 50 00 10 00 F0 01 00"), fileAnswer(64))
            .expect(cmd(kJava.select, "08 04 06 66 66 50 00 10 00 00"), kDirAnswer)
            .expect(cmd(kJava.remove, "00 00 02 F0 01"), "90 00")
            .expectPrefix(cmd(kJava.marker, "00 00 12 10 10"), "67 02");
        f.fs->select({0x1000, 0xF001});
        // The marker's 67 02 is ignored, as for create.
        EXPECT_EQ(codeOf([&] { f.fs->remove(); }), 0u);
    }
}

TEST(FSJavaList, PagesOfAHundredWhileTheCardAnnouncesMore) {
    for (const Family& family : kFamilies) {
        FsFixture f(family);
        f.selectRelative(kDirAnswer);
        // P1 01 asks for directories and P1 02 for files. The 09 item gives the start index, and
        // Le is CD. Each page moves the index by 100 (00, 64, C8) however many identifiers came
        // back. The second page returns no identifiers, yet listing goes on while the 0B item is
        // non-zero.
        f.card.expect(cmd(family.list, "01 00 04 09 02 00 00 CD"), "0A 04 00 01 00 02 0B 01 01 90 00")
            .expect(cmd(family.list, "01 00 04 09 02 00 64 CD"), "0A 00 0B 02 00 01 90 00")
            .expect(cmd(family.list, "01 00 04 09 02 00 C8 CD"), "0B 01 00 0A 02 00 03 90 00");
        EXPECT_EQ(f.fs->list(2), (std::vector<unsigned short>{1, 2, 3})) << family.name;
        EXPECT_EQ(f.card.pending(), 0u);
        EXPECT_EQ(f.card.exchanges.back().capacity, 258u);
        f.card.expect(cmd(family.list, "02 00 04 09 02 00 00 CD"), "0A 03 F0 01 F0 0B 00 90 00");
        // The 0A item of three bytes holds one identifier, F001, and a spare F0. The empty 0B
        // value ends the listing after this single page.
        EXPECT_EQ(f.fs->list(1), (std::vector<unsigned short>{0xF001}));  // the odd byte is no identifier
    }
}

TEST(FSJavaList, Refusals) {
    struct Case {
        const char* answer;
        std::uint64_t code;
    };
    // An answer needs both the 0A and the 0B item inside its length. Tag 00 stops parsing, so a 0B
    // after it counts as absent.
    const Case cases[] = {
        {"0B 01 00 90 00", 0x6281},                 // no identifiers item
        {"0A 02 00 01 90 00", 0x6281},              // no "more" item
        {"0A 04 00 01 90 00", 0x6281},              // length past the answer
        {"0A 02 00 01 00 0B 01 00 90 00", 0x6281},  // the terminating tag hides 0B
        {"67 07", 0x6A82},
    };
    for (const Case& c : cases) {
        FsFixture f(kJava);
        f.selectRelative(kDirAnswer);
        f.card.expect(cmd(kJava.list, "01 00 04 09 02 00 00 CD"), c.answer);
        EXPECT_EQ(codeOf([&] { f.fs->list(2); }), c.code) << c.answer;
    }
    FsFixture f(kJava);
    EXPECT_EQ(codeOf([&] { f.fs->list(2); }), 0x6283u);  // nothing selected
    f.selectRelative(fileAnswer(8));
    EXPECT_EQ(codeOf([&] { f.fs->list(1); }), 0x6283u);  // a file
    f.selectRelative(kDirAnswer);
    EXPECT_EQ(codeOf([&] { f.fs->list(0); }), 0xFACEu);
    EXPECT_EQ(codeOf([&] { f.fs->list(3); }), 0xFACEu);
    // The two exchanges are the two selectRelative calls. No refused list reached the card.
    EXPECT_EQ(f.card.exchanges.size(), 2u);
}

TEST(FSJavaList, ACardThatAlwaysAnnouncesMoreStopsBelowIndex65500) {
    FsFixture f(kJava);
    f.selectRelative(kDirAnswer);
    // Every page has one identifier and always announces more.
    f.card.responder = [](const bytes&) { return hex("0A 02 12 34 0B 01 01 90 00"); };
    // Pages start at 0, 100, and so on up to 65400. That gives 655 pages plus the first select,
    // 656 exchanges, and 65500 is never sent.
    EXPECT_EQ(f.fs->list(2).size(), 655u);
    EXPECT_EQ(f.card.exchanges.size(), 656u);
    const bytes& last = f.card.exchanges.back().command;
    EXPECT_EQ((last[7] << 8) | last[8], 65400);
}

TEST(FSJavaIO, ReadAndWriteInChunksOf245) {
    for (const Family& family : kFamilies) {
        FsFixture f(family);
        f.selectRelative(fileAnswer(600));
        bytes content(600);
        for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<unsigned char>(i * 7 + 3);
        // The read answer serves Le bytes of content from the offset in bytes 7 and 8. Any other
        // command gets 6D 00, which would fail the read.
        f.card.responder = [&](const bytes& command) {
            const std::size_t offset = (command[7] << 8) | command[8];
            if (hexOf(bytes(command.begin(), command.begin() + 2)) == family.read) {
                bytes answer(content.begin() + offset, content.begin() + offset + command[9]);
                answer.insert(answer.end(), {0x90, 0x00});
                return answer;
            }
            return hex("6D 00");
        };
        bytes data(600);
        f.fs->read(data, 0);
        EXPECT_EQ(data, content) << family.name;
        ASSERT_EQ(f.card.exchanges.size(), 4u);
        // 600 bytes are read as 245 + 245 + 110, at offsets 0, 0xF5 and 0x1EA. The last Le is 6E.
        EXPECT_EQ(hexOf(f.card.exchanges[1].command), cmd(family.read, "00 00 04 0E 02 00 00 F5"));
        EXPECT_EQ(hexOf(f.card.exchanges[2].command), cmd(family.read, "00 00 04 0E 02 00 F5 F5"));
        EXPECT_EQ(hexOf(f.card.exchanges[3].command), cmd(family.read, "00 00 04 0E 02 01 EA 6E"));
        // Capacity is Le plus two status bytes: 245 + 2 = 247 and 110 + 2 = 112.
        EXPECT_EQ(f.card.exchanges[1].capacity, 247u);
        EXPECT_EQ(f.card.exchanges[3].capacity, 112u);

        bytes written(600, 0);
        f.card.responder = [&](const bytes& command) {
            const std::size_t offset = (command[7] << 8) | command[8];
            const std::size_t length = command[10];
            // Write data is 0E 02 with the offset, then 10 with a length byte, then the bytes. So
            // Lc = length + 6, for example FB = 245 + 6.
            EXPECT_EQ(command[4], length + 6);
            EXPECT_EQ(command.size(), 11 + length);
            std::copy(command.begin() + 11, command.end(), written.begin() + offset);
            return hex("90 00");
        };
        f.fs->write(content, 0);
        EXPECT_EQ(written, content);
        ASSERT_EQ(f.card.exchanges.size(), 7u);
        EXPECT_EQ(hexOf(bytes(f.card.exchanges[4].command.begin(), f.card.exchanges[4].command.begin() + 11)),
                  cmd(family.write, "00 00 FB 0E 02 00 00 10 F5"));
        EXPECT_EQ(f.card.exchanges[4].capacity, 2u);
        EXPECT_EQ(hexOf(bytes(f.card.exchanges[6].command.begin(), f.card.exchanges[6].command.begin() + 11)),
                  cmd(family.write, "00 00 74 0E 02 01 EA 10 6E"));
    }
}

TEST(FSJavaIO, RangeChecksAndShortAnswers) {
    FsFixture f(kJava);
    f.selectRelative(fileAnswer(80));
    bytes data(10);
    // File size is 80, so 10 bytes at 71 would end at 81. Those reads are refused, and so is a
    // write at 71, all before sending. Only the earlier select has been exchanged.
    EXPECT_EQ(codeOf([&] { f.fs->read_bit(data, 71); }), 0x6282u);
    EXPECT_EQ(codeOf([&] { f.fs->read_bit(data, 81); }), 0x6282u);
    EXPECT_EQ(codeOf([&] { f.fs->write_bit(data, 71); }), 0x6A84u);
    EXPECT_EQ(f.card.exchanges.size(), 1u);

    // Exactly up to the end of the file is fine.
    f.card.expect(cmd(kJava.read, "00 00 04 0E 02 00 46 0A"), "00 01 02 03 04 05 06 07 08 09 90 00");
    // Offset 70 ends exactly at 80, so the read is sent with offset 00 46.
    f.fs->read_bit(data, 70);
    EXPECT_EQ(data, hex("00 01 02 03 04 05 06 07 08 09"));
    // A short or long answer is no read.
    f.card.expect(cmd(kJava.read, "00 00 04 0E 02 00 00 0A"), "00 01 02 90 00");
    // Three bytes answered for Le 0A fail as 0x6282. Card status 6A 82 passes through unchanged,
    // while 67 01 on a write maps to 0x6283.
    EXPECT_EQ(codeOf([&] { f.fs->read_bit(data, 0); }), 0x6282u);
    f.card.expect(cmd(kJava.read, "00 00 04 0E 02 00 00 0A"), "6A 82");
    EXPECT_EQ(codeOf([&] { f.fs->read_bit(data, 0); }), 0x6A82u);
    f.card.expect(cmd(kJava.write, "00 00 10 0E 02 00 46 10 0A 00 01 02 03 04 05 06 07 08 09"), "67 01");
    EXPECT_EQ(codeOf([&] { f.fs->write_bit(data, 70); }), 0x6283u);
    EXPECT_EQ(f.card.pending(), 0u);

    // Empty data sends nothing.
    bytes empty;
    f.fs->read(empty, 0);
    f.fs->write(empty, 0);
    // The count is the select, the three reads and the write. The empty read and write add
    // nothing.
    EXPECT_EQ(f.card.exchanges.size(), 5u);
}

}  // namespace
