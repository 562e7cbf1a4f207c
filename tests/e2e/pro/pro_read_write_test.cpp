// Reading and writing container files on a virtual PRO token: 255-byte chunks at the right
// offsets, every byte where it belongs across chunk boundaries, and reads past the end.
#include <gtest/gtest.h>

#include <cstdio>

#include "pro_fixture.h"

using namespace zvhost;
using namespace e2e;
using zvsim::ProModel;

namespace {

// Select by path of file F003 in folder A1B2 under the container root, the file that
// openNewFile("A1B2", 3) creates.
const std::string kSelectFile3 = "00 A4 08 00 0A 66 66 E0 0E 0B 00 A1 B2 F0 03";

// Formats the four header bytes of an APDU as text. For example, header("00 D6", 265, 255) gives
// "00 D6 01 09 FF", since 265 is 0x0109. The length must stay below 256 to fit in two hex digits.
std::string header(const char* cla_ins, std::size_t offset, std::size_t length) {
    char text[32];
    std::snprintf(text, sizeof text, "%s %02X %02X %02X", cla_ins, static_cast<unsigned>(offset >> 8 & 0xFF),
                  static_cast<unsigned>(offset & 0xFF), static_cast<unsigned>(length));
    return text;
}

// The caller must keep offset + length within data.size().
bytes slice(const bytes& data, std::size_t offset, std::size_t length) {
    return bytes(data.begin() + static_cast<std::ptrdiff_t>(offset),
                 data.begin() + static_cast<std::ptrdiff_t>(offset + length));
}

TEST(ProReadWrite, TransfersGoInChunksOf255BytesAndKeepEveryByte) {
    struct Chunk {
        std::size_t offset, length;
    };
    struct Case {
        std::size_t offset, length;
        std::vector<Chunk> chunks;
    };
    std::vector<Chunk> whole;
    // 4096 bytes make sixteen full chunks at offsets 0 through 3825, plus a last chunk of 16 bytes
    // at 4080.
    for (std::size_t offset = 0; offset < 4080; offset += 255) whole.push_back({offset, 255});
    whole.push_back({4080, 16});
    // Chunks are cut from the requested offset, not aligned to multiples of 255. For {10, 600},
    // the chunks are 255 bytes at 10, 255 at 265, and the remaining 90 at 520.
    const Case cases[] = {
        {0, 1, {{0, 1}}},
        {0, 255, {{0, 255}}},
        {0, 256, {{0, 255}, {255, 1}}},
        {10, 600, {{10, 255}, {265, 255}, {520, 90}}},
        {3841, 255, {{3841, 255}}},
        {3586, 510, {{3586, 255}, {3841, 255}}},
        {0, 4096, whole},
    };
    ProRig rig;
    ASSERT_EQ(rig.connect(), SUPERR_SUCCESS);
    ASSERT_EQ(rig.openNewFile("A1B2", 3), SUPERR_SUCCESS);
    const zvsim::IsoPath path = containerPath({0xA1B2, 0xF003});
    // Each pattern takes a fresh seed, so no two cases, and no write and read within a case, share
    // data.
    std::uint32_t seed = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE("offset " + std::to_string(c.offset) + ", " + std::to_string(c.length) + " bytes");

        const bytes written = testPattern(c.length, seed++);
        rig.recorder.clear();
        // The sentinel 99 makes the check fail if write leaves the count untouched.
        std::uint64_t notTransferred = 99;
        ASSERT_EQ(describeCode(rig.session.write(c.offset, written, &notTransferred)), describeCode(SUPERR_SUCCESS));
        EXPECT_EQ(notTransferred, 0u);
        std::vector<std::string> expected = {kSelectFile3};
        for (const Chunk& chunk : c.chunks)
            expected.push_back(header("00 D6", chunk.offset, chunk.length) + " " +
                               zvsim::toHex(slice(written, chunk.offset - c.offset, chunk.length)));
        EXPECT_TRUE(commandsMatch(rig.commands(), expected));
        EXPECT_EQ(slice(*rig.card.fileContent(path), c.offset, c.length), written);

        // Other bytes on the card, so that the read cannot pass for an echo of the write.
        const bytes stored = testPattern(c.length, seed++);
        // setFileContent changes the card directly, bypassing the host session.
        ASSERT_TRUE(rig.card.setFileContent(path, c.offset, stored));
        rig.recorder.clear();
        bytes read;
        ASSERT_EQ(describeCode(rig.session.read(c.offset, c.length, read, &notTransferred)),
                  describeCode(SUPERR_SUCCESS));
        EXPECT_EQ(notTransferred, 0u);
        EXPECT_EQ(read, stored);
        expected = {kSelectFile3};
        for (const Chunk& chunk : c.chunks) expected.push_back(header("00 B0", chunk.offset, chunk.length));
        EXPECT_TRUE(commandsMatch(rig.commands(), expected));
    }
}

// A read is clipped to the size the select reported: the bytes the file holds are copied and
// the shortfall is reported; from the end of the file on there is nothing to read.
TEST(ProReadWrite, AReadPastTheEndCopiesWhatTheFileHoldsAndReportsTheShortfall) {
    // The file is 296 bytes long. For {0, 300}, the reads are 255 bytes at 0, then 0x29 = 41 bytes
    // at 0x00FF; that copies 296 bytes and reports 4 as not transferred. For {295, 65534}, one
    // byte is read at 0x0127 and 65533 are reported missing.
    const struct {
        std::size_t offset, length;
        std::uint32_t expected;
        std::size_t copied;
        std::vector<std::string> reads;  // READ BINARY commands
    } cases[] = {
        {0, 300, SUPERR_SHORT_TRANSFER, 296, {"00 B0 00 00 FF", "00 B0 00 FF 29"}},
        {290, 10, SUPERR_SHORT_TRANSFER, 6, {"00 B0 01 22 06"}},
        {295, 65534, SUPERR_SHORT_TRANSFER, 1, {"00 B0 01 27 01"}},
        {0, 296, SUPERR_SUCCESS, 296, {"00 B0 00 00 FF", "00 B0 00 FF 29"}},
        {296, 1, SUPERR_END_OF_FILE, 0, {}},
        {400, 10, SUPERR_END_OF_FILE, 0, {}},
    };
    ProRig rig(ProModel::Pro42);
    ASSERT_EQ(rig.connect(), SUPERR_SUCCESS);
    ASSERT_EQ(rig.openNewFile("A1B2", 6), SUPERR_SUCCESS);  // 296 bytes
    const zvsim::IsoPath path = containerPath({0xA1B2, 0xF006});
    const bytes content = testPattern(296, 7);
    ASSERT_TRUE(rig.card.setFileContent(path, 0, content));
    for (const auto& c : cases) {
        SCOPED_TRACE("offset " + std::to_string(c.offset) + ", " + std::to_string(c.length) + " bytes");
        rig.recorder.clear();
        bytes read;
        std::uint64_t notTransferred = 0;
        EXPECT_EQ(describeCode(rig.session.read(c.offset, c.length, read, &notTransferred)), describeCode(c.expected));
        std::vector<std::string> expected = {"00 A4 08 00 0A 66 66 E0 0E 0B 00 A1 B2 F0 06"};
        expected.insert(expected.end(), c.reads.begin(), c.reads.end());
        EXPECT_TRUE(commandsMatch(rig.commands(), expected));
        // At end of file nothing is copied, so neither the shortfall nor the data is checked.
        if (c.expected == SUPERR_END_OF_FILE) continue;
        EXPECT_EQ(notTransferred, c.length - c.copied);
        EXPECT_EQ(read, slice(content, c.offset, c.copied));
    }
}

// The write side of the same bounds: the card refuses what does not fit, nothing is written.
TEST(ProReadWrite, AWritePastTheEndIsRefusedAndWritesNothing) {
    ProRig rig;
    ASSERT_EQ(rig.connect(), SUPERR_SUCCESS);
    ASSERT_EQ(rig.openNewFile("A1B2", 7), SUPERR_SUCCESS);  // 8 bytes
    const zvsim::IsoPath path = containerPath({0xA1B2, 0xF007});
    // At offsets 0 and 4, nine bytes overflow the eight-byte file; offsets 8 and 300 start at or
    // past its end.
    for (std::size_t offset : {0u, 4u, 8u, 300u}) {
        SCOPED_TRACE("offset " + std::to_string(offset));
        std::uint64_t notTransferred = 0;
        EXPECT_EQ(describeCode(rig.session.write(offset, testPattern(9), &notTransferred)),
                  describeCode(SUPERR_NO_SPACE));
        EXPECT_EQ(*rig.card.fileContent(path), bytes(8, 0x00));
    }
    // The recorder is never cleared in this test, so the count covers every offset in the loop.
    EXPECT_EQ(rig.count(0x00, 0xD6), 0u) << "refused before anything was sent";
}

}  // namespace
