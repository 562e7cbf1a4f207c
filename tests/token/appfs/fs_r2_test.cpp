// The R2 file system on a scripted card: little-endian fields and status words low byte first.
#include <gtest/gtest.h>

#include "tests/token/scripted_sender.h"
#include "token/appfs/fs_r2.h"
#include "token/applet_wiring.h"

using namespace vuvozez;
using zvtest::codeOf;
using zvtest::hex;
using zvtest::hexOf;
using zvtest::ScriptedSender;

namespace {

// R2 cards answer the status word low byte first: "00 90" is success.
const char kOk[] = "00 90";

// Each test builds a fresh fixture, so the scripted exchanges and the file system's selection
// start empty. The static_cast in the constructor holds only because the R2 wiring installs a
// CFSR2 as the applet's file system.
struct R2Fixture {
    R2Fixture() : applet(&card) {
        CAppletWiring::r2(applet);
        fs = static_cast<CFSR2*>(applet.fs());
    }
    // Selects 3F00/0001 as a file of the given size.
    void selectFile(unsigned short size, bool privateFile = false) {
        char answer[64];
        // The eight-byte record answered here is two zero bytes, then type 01 for a file, then the
        // private flag that becomes readAccess, then the size low byte first and three zero bytes,
        // and last 00 90. A size of 600 gives "58 02".
        std::snprintf(answer, sizeof answer, "00 00 01 %02X %02X %02X 00 00 00 90", privateFile ? 1 : 0, size & 0xFF,
                      size >> 8);
        // The select names 3F00 and then the path, each identifier low byte first, and ends with
        // Le 08 for the record. The count field includes 3F00, so the path {0x0001} gives 02.
        card.expect("00 A4 00 00 06 00 02 00 3F 01 00 08", answer);
        fs->select({0x0001});
    }
    // Declared before applet, so the card is constructed before the applet that is given its
    // address.
    ScriptedSender card;
    zvtest::TestApplet applet;
    CFSR2* fs;
};

TEST(FSR2Select, CommandsAndAnswers) {
    struct Case {
        path_t path;
        const char* command;
        const char* answer;
        // The expected type, size, readAccess and writeAccess, compared field by field below.
        CFileInfo info;
    };
    // The empty path sends only 3F00 (count 01). A path that starts with 3F00 gets no second one
    // (count 03). The directory answer gives readAccess 0 even though its byte 3 is 01, and its
    // bytes 11 22 and 33 44 leave the result unchanged.
    const std::vector<Case> cases = {
        {{0x0001}, "00 A4 00 00 06 00 02 00 3F 01 00 08", "00 00 01 01 20 00 00 00 00 90", {1, 32, 1, 1}},
        {{}, "00 A4 00 00 04 00 01 00 3F 08", "00 00 02 00 00 00 00 00 00 90", {2, 0, 0, 1}},
        {{0x3F00, 0xE00E, 0x0B00},
         "00 A4 00 00 08 00 03 00 3F 0E E0 00 0B 08",
         "11 22 02 01 00 00 33 44 00 90",
         {2, 0, 0, 1}},
        {{0x1234}, "00 A4 00 00 06 00 02 00 3F 34 12 08", "00 00 01 00 34 12 00 00 00 90", {1, 0x1234, 0, 1}},
    };
    for (const Case& c : cases) {
        R2Fixture f;
        f.card.expect(c.command, c.answer);
        f.fs->select(c.path);
        const CFileInfo info = f.fs->info();
        EXPECT_EQ(info.type, c.info.type) << c.command;
        EXPECT_EQ(info.size, c.info.size) << c.command;
        EXPECT_EQ(info.readAccess, c.info.readAccess) << c.command;
        EXPECT_EQ(info.writeAccess, c.info.writeAccess) << c.command;
        // Capacity 10 is the eight-byte record plus the two status bytes.
        EXPECT_EQ(f.card.exchanges.at(0).capacity, 10u);
    }
}

// Status words are read low byte first, so "82 6A" is the ISO 6A82 and "90 00" is 0x0090, which is
// no success. The R2 code 07 64 is mapped to 6A82. Fewer than eight record bytes fail with 6281.
TEST(FSR2Select, StatusAndLengthChecks) {
    const std::vector<std::pair<const char*, std::uint64_t>> cases = {
        {"07 64", 0x6A82},                       // not found, R2 dialect
        {"82 6A", 0x6A82},                       // ISO not found
        {"90 00", 0xFFFF},                       // the status word read the other way round
        {"00 00 01 01 20 00 00 00 90", 0x6281},  // one byte short of the record
        {"00 00 01 01 20 00 00 90", 0x6281},
        {"00 90", 0x6281},
    };
    for (const auto& c : cases) {
        R2Fixture f;
        f.card.expect("00 A4 00 00 06 00 02 00 3F 01 00 08", c.first);
        EXPECT_EQ(codeOf([&] { f.fs->select({0x0001}); }), c.second) << c.first;
        EXPECT_EQ(f.fs->info().type, 0);  // nothing taken from a failed select
    }
}

TEST(FSR2Create, FileDirectoryAndRefusals) {
    R2Fixture f;
    // Create data is type, readAccess, size low byte first and identifier low byte first, so F001
    // with 64 bytes gives "01 01 40 00 01 F0".
    f.card.expect("00 E0 00 00 06 01 01 40 00 01 F0 00", kOk);
    f.fs->create(0xF001, CFileInfo{1, 64, 1, 1});
    // For the directory A1B2 the same layout gives "02 00 00 00 B2 A1".
    f.card.expect("00 E0 00 00 06 02 00 00 00 B2 A1 00", kOk);
    f.fs->create(0xA1B2, CFileInfo{2, 0, 0, 1});
    f.card.expect("00 E0 00 00 06 01 00 00 10 03 F0 00", "08 64");
    // Size 4096 goes out as "00 10", and the R2 status 08 64 comes back as 6A89.
    EXPECT_EQ(codeOf([&] { f.fs->create(0xF003, CFileInfo{1, 4096, 0, 1}); }), 0x6A89u);
    // A create expects only the two status bytes.
    EXPECT_EQ(f.card.exchanges.at(0).capacity, 2u);
    // These identifiers are refused with 6900, and type 3 below with 0xFACE. The final count of
    // three exchanges shows that none of them was sent.
    for (unsigned short fid : {0x0000, 0xFFFF, 0x3FFF, 0x3F00})
        EXPECT_EQ(codeOf([&] { f.fs->create(fid, CFileInfo{2, 0, 0, 1}); }), 0x6900u);
    EXPECT_EQ(codeOf([&] { f.fs->create(0x0001, CFileInfo{3, 0, 0, 1}); }), 0xFACEu);
    EXPECT_EQ(f.card.exchanges.size(), 3u);
}

// remove sends the kind of the current selection: 01 after selectFile and 02 after selecting the
// root directory. The R2 status 06 64 maps to 6900.
TEST(FSR2Remove, KindFromTheSelection) {
    R2Fixture f;
    f.selectFile(16);
    f.card.expect("00 E2 00 00 01 01", kOk);
    f.fs->remove();
    f.card.expect("00 A4 00 00 04 00 01 00 3F 08", "00 00 02 00 00 00 00 00 00 90");
    f.fs->select({});
    f.card.expect("00 E2 00 00 01 02", "06 64");
    EXPECT_EQ(codeOf([&] { f.fs->remove(); }), 0x6900u);
    EXPECT_EQ(f.card.pending(), 0u);
}

// Before any select, list fails with 6283.
TEST(FSR2List, IdentifiersLowByteFirst) {
    R2Fixture f;
    EXPECT_EQ(codeOf([&] { f.fs->list(2); }), 0x6283u);
    f.card.expect("00 A4 00 00 04 00 01 00 3F 08", "00 00 02 00 00 00 00 00 00 90");
    f.fs->select({});
    // The kind is the third data byte. The answer is a count and then identifiers, all low byte
    // first, so "0E E0 B2 A1" gives E00E and A1B2.
    f.card.expect("00 D2 00 00 03 00 04 02 00", "02 00 0E E0 B2 A1 00 90");
    EXPECT_EQ(f.fs->list(2), (std::vector<unsigned short>{0xE00E, 0xA1B2}));
    // The capacity stays at 2052 instead of following the count in the answer.
    EXPECT_EQ(f.card.exchanges.back().capacity, 2052u);
    // Kinds 1 and 3 both go out as 01, and a count of zero gives an empty list.
    for (unsigned char kind : {1, 3}) {
        f.card.expect("00 D2 00 00 03 00 04 01 00", "00 00 00 90");
        EXPECT_EQ(f.fs->list(kind), std::vector<unsigned short>{});
    }
    // An answer without a count, or with a count of 2 but a single identifier byte, fails with
    // 6281.
    for (const char* malformed : {"00 90", "02 00 0E 00 90"}) {
        f.card.expect("00 D2 00 00 03 00 04 01 00", malformed);
        EXPECT_EQ(codeOf([&] { f.fs->list(1); }), 0x6281u) << malformed;
    }
}

// 600 bytes are read as 255, 255 and 90 at offsets 0, 255 and 510.
TEST(FSR2Data, ReadChunksOf255) {
    R2Fixture f;
    f.selectFile(600, true);
    EXPECT_EQ(f.fs->info().readAccess, 1);
    bytes stored(600);
    for (std::size_t i = 0; i < stored.size(); ++i) stored[i] = static_cast<unsigned char>(i);
    for (unsigned offset : {0u, 255u, 510u}) {
        const unsigned length = std::min(255u, 600u - offset);
        char command[48];
        // Offset and length each go out low byte first in four data bytes, then Le 00. Offset 510
        // with length 90 gives "FE 01 5A 00".
        std::snprintf(command, sizeof command, "00 B0 00 00 04 %02X %02X %02X %02X 00", offset & 0xFF, offset >> 8,
                      length & 0xFF, length >> 8);
        bytes answer(stored.begin() + offset, stored.begin() + offset + length);
        answer.push_back(0x00);
        answer.push_back(0x90);
        f.card.expect(hex(command), answer);
    }
    bytes data(600);
    f.fs->read(data, 0);
    EXPECT_EQ(data, stored);
    // Exchange 0 is the select. Each chunk's capacity is its length plus two status bytes: 257 for
    // 255 and 92 for the last 90.
    EXPECT_EQ(f.card.exchanges.at(1).capacity, 257u);
    EXPECT_EQ(f.card.exchanges.back().capacity, 92u);
}

TEST(FSR2Data, ReadCommandAndShortAnswers) {
    R2Fixture f;
    f.selectFile(0x200);
    // Offset 0x0102 and length 16 go out as "02 01 10 00".
    f.card.expect("00 B0 00 00 04 02 01 10 00 00", "01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 00 90");
    bytes sixteen(16);
    f.fs->read(sixteen, 0x0102);
    EXPECT_EQ(sixteen[15], 0x10);
    f.card.expect("00 B0 00 00 04 02 01 10 00 00", "01 02 00 90");
    // Two bytes where sixteen were asked fail with 6282.
    EXPECT_EQ(codeOf([&] { f.fs->read(sixteen, 0x0102); }), 0x6282u);
    bytes one(1);
    // One byte at 0x200 lies past the end of a 0x200-byte file and fails with 6282; no answer is
    // queued for it.
    EXPECT_EQ(codeOf([&] { f.fs->read(one, 0x200); }), 0x6282u);
    EXPECT_EQ(f.card.pending(), 0u);
}

TEST(FSR2Data, WriteChunksAndTheExtendedLc) {
    R2Fixture f;
    f.selectFile(4096);
    bytes data(4096);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i * 3);
    f.card.responder = [](const bytes&) { return hex(kOk); };
    f.fs->write(data, 0);
    // 4096 is 16 × 255 + 16, and exchange 0 is the select.
    ASSERT_EQ(f.card.exchanges.size(), 1u + 17u);  // 16 chunks of 255 and one of 16
    const bytes& first = f.card.exchanges.at(1).command;
    // A full chunk: Lc 259 as 00 01 03, the four parameter bytes, the data, an empty Le.
    EXPECT_EQ(hexOf(bytes(first.begin(), first.begin() + 11)), "00 D0 00 00 00 01 03 00 00 FF 00");
    // The command is 4 header bytes, 3 Lc bytes, 259 data bytes and 1 Le byte.
    EXPECT_EQ(first.size(), 4u + 3u + 259u + 1u);
    EXPECT_EQ(first.back(), 0x00);
    EXPECT_TRUE(std::equal(data.begin(), data.begin() + 255, first.begin() + 11));
    const bytes& second = f.card.exchanges.at(2).command;
    // The second chunk starts at offset 255, sent as "FF 00".
    EXPECT_EQ(hexOf(bytes(second.begin(), second.begin() + 11)), "00 D0 00 00 00 01 03 FF 00 FF 00");
    // The last chunk keeps the short form without Le.
    const bytes& last = f.card.exchanges.back().command;
    // The last chunk starts at 4080 (F0 0F) with 16 bytes (10 00), so Lc is 20 = 0x14 and fits one
    // byte.
    EXPECT_EQ(hexOf(bytes(last.begin(), last.begin() + 9)), "00 D0 00 00 14 F0 0F 10 00");
    EXPECT_EQ(last.size(), 5u + 20u);
    EXPECT_EQ(f.card.exchanges.back().capacity, 2u);

    EXPECT_EQ(R2WriteCommand(hex("AA BB"), 0x0102), hex("00 D0 00 00 06 02 01 02 00 AA BB"));
    // The extended Lc is used only when the data plus the four parameter bytes exceed 255: 251
    // bytes give Lc FF, while 252 bytes give 256 and the extended form.
    EXPECT_EQ(R2WriteCommand(bytes(251, 0), 0).at(4), 0xFF);  // 251 + 4 still fits one byte
    EXPECT_EQ(R2WriteCommand(bytes(252, 0), 0).size(), 4u + 3u + 256u + 1u);
}

TEST(FSR2Data, WriteRefusals) {
    R2Fixture f;
    f.selectFile(8);
    // In an eight-byte file, two bytes at 7 and one byte at 9 reach past the end and fail with
    // 6A84. One byte at 7 fits and is sent.
    EXPECT_EQ(codeOf([&] { f.fs->write(bytes(2), 7); }), 0x6A84u);
    EXPECT_EQ(codeOf([&] { f.fs->write(bytes(1), 9); }), 0x6A84u);
    // "82 69" read low byte first is 6982, which comes back as 6900.
    f.card.expect("00 D0 00 00 05 07 00 01 00 AA", "82 69");
    EXPECT_EQ(codeOf([&] { f.fs->write(hex("AA"), 7); }), 0x6900u);
    EXPECT_EQ(f.card.pending(), 0u);
}

}  // namespace
