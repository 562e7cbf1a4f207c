// Folders and container files on the Java and Zovev applets end to end: the create commands with
// their items, each followed at once by a change marker; the seven files with their sizes and
// access bytes; transfers in the applets' 245-byte chunks; short reads; resize and unlink.
#include "java_fixture.h"

namespace e2e {
namespace {

using namespace zvhost;

// Runs once for each Java or Zovev registry row, through the INSTANTIATE line at the end.
class JavaFiles : public ::testing::TestWithParam<zvsim::VirtualCardRow> {
protected:
    // The data of the last change marker sent: 16 bytes after 12 10 10.
    static bytes lastMarker(const JavaRig& rig) {
        // Drops the last two characters of the expected marker's hex text, so that any sent
        // command starting with the rest counts as a marker. The loop keeps the last 16 bytes of
        // the last such command, which is why the result is the latest marker.
        const std::string prefix = rig.commandsOf().marker().substr(0, rig.commandsOf().marker().size() - 2);
        bytes marker;
        for (const Exchange& exchange : rig.recorder.exchanges())
            if (zvsim::toHex(exchange.command).rfind(prefix, 0) == 0)
                marker.assign(exchange.command.end() - 16, exchange.command.end());
        return marker;
    }
};

// On a blank token the full path is probed twice. The walk then goes up to the nearest level that
// exists; here none does, so the root is selected twice. After that, E00E, 0B00 and A1B2 are each
// created in their parent and each is followed by a marker.
TEST_P(JavaFiles, AFolderOnABlankTokenIsCreatedLevelByLevelEachWithAChangeMarker) {
    JavaRig rig(GetParam());
    const JavaCommands& c = rig.commandsOf();
    ASSERT_EQ(rig.connect(), SUPERR_SUCCESS);
    ASSERT_EQ(describeCode(rig.session.openFolder("A1B2", true)), describeCode(SUPERR_SUCCESS));
    EXPECT_TRUE(commandsMatch(rig.commands(), {
                                                  c.selectRelative({0xE00E, 0x0B00, 0xA1B2}),  // is it there?
                                                  c.selectRelative({0xE00E, 0x0B00, 0xA1B2}),
                                                  c.selectRelative({0xE00E, 0x0B00}),  // the nearest level that exists
                                                  c.selectRelative({0xE00E}),
                                                  c.selectRelative({}),
                                                  c.selectRelative({}),
                                                  c.createDirectory(0xE00E, 0x00),
                                                  c.marker(),
                                                  c.selectRelative({0xE00E}),
                                                  c.createDirectory(0x0B00, 0x00),
                                                  c.marker(),
                                                  c.selectRelative({0xE00E, 0x0B00}),
                                                  c.createDirectory(0xA1B2, 0x00),
                                                  c.marker(),
                                              }));
    const bytes marker = lastMarker(rig);
    ASSERT_EQ(marker.size(), 16u);
    // The low bit of the marker's first byte must be set.
    EXPECT_EQ(marker[0] & 0x01, 0x01);
    // The applet must now hold exactly the last marker that was sent, not one of the two earlier
    // ones.
    EXPECT_EQ(rig.applet().changeMarker(), marker) << "the card took the last marker";
    const zvsim::IsoFile* folder = rig.applet().fileSystem().find(javaContainerPath({0xA1B2}));
    ASSERT_NE(folder, nullptr);
    EXPECT_TRUE(folder->isDf());
}

// Each of the seven files has a number, a size and a read access byte. The expected create carries
// that byte followed by 0x11, and the card ends up with that byte then four 0x11 bytes.
TEST_P(JavaFiles, EachFileIsCreatedWithItsSizeAndAccessItemsThenAMarker) {
    const struct {
        std::uint32_t number;
        std::uint16_t size;
        std::uint8_t read;
    } files[] = {{1, 64, 0x11}, {2, 80, 0x11},  {3, 4096, 0x00}, {4, 64, 0x11},
                 {5, 80, 0x11}, {6, 296, 0x00}, {7, 8, 0x00}};
    JavaRig rig(GetParam());
    const JavaCommands& c = rig.commandsOf();
    ASSERT_EQ(rig.connect(), SUPERR_SUCCESS);
    ASSERT_EQ(rig.session.login(kJavaPin), SUPERR_SUCCESS);
    ASSERT_EQ(rig.session.openFolder("A1B2", true), SUPERR_SUCCESS);
    for (const auto& f : files) {
        SCOPED_TRACE(f.number);
        rig.recorder.clear();
        // The file id is 0xF000 ORed with the number, so file 3 becomes 0xF003.
        const auto fid = static_cast<std::uint16_t>(0xF000 | f.number);
        ASSERT_EQ(describeCode(rig.session.openFile(f.number, true)), describeCode(SUPERR_SUCCESS));
        EXPECT_TRUE(commandsMatch(rig.commands(), {
                                                      c.selectRelative({0xE00E, 0x0B00, 0xA1B2, fid}),
                                                      c.selectRelative({0xE00E, 0x0B00, 0xA1B2}),
                                                      c.selectRelative({0xE00E, 0x0B00, 0xA1B2}),
                                                      c.createFile(fid, f.size, f.read, 0x11),
                                                      c.marker(),
                                                  }));
        const zvsim::IsoFile* created = rig.applet().fileSystem().find(javaContainerPath({0xA1B2, fid}));
        ASSERT_NE(created, nullptr);
        EXPECT_EQ(created->data.size(), f.size);
        EXPECT_EQ(created->access, (bytes{f.read, 0x11, 0x11, 0x11, 0x11}));
    }
}

// 4 KiB go as 16 chunks of 245 bytes and one of 176, each at its offset; what was written is
// what the card holds and what comes back.
TEST_P(JavaFiles, TransfersGoIn245ByteChunksAndKeepTheDataAcrossTheirBoundaries) {
    JavaRig rig(GetParam());
    const JavaCommands& c = rig.commandsOf();
    ASSERT_EQ(rig.connect(), SUPERR_SUCCESS);
    ASSERT_EQ(rig.openNewFile("A1B2", 3), SUPERR_SUCCESS);
    const bytes data = testPattern(4096, 7);
    ASSERT_EQ(describeCode(rig.session.write(0, data)), describeCode(SUPERR_SUCCESS));

    std::vector<std::string> writes = {c.selectRelative({0xE00E, 0x0B00, 0xA1B2, 0xF003})};
    std::vector<std::string> reads = writes;
    // The counter is uint16_t and its last value is 3920 + 245 = 4165, so it does not wrap.
    for (std::uint16_t offset = 0; offset < 4096; offset = static_cast<std::uint16_t>(offset + 245)) {
        // 4096 / 245 gives 16 full chunks covering 3920 bytes; the last chunk is 4096 - 3920 = 176
        // bytes.
        const auto length = static_cast<std::uint8_t>(std::min<std::size_t>(245, 4096 - offset));
        writes.push_back(c.writePrefix(offset, length) + " " +
                         zvsim::toHex(bytes(data.begin() + offset, data.begin() + offset + length)));
        reads.push_back(c.read(offset, length));
    }
    // One select followed by 17 write commands makes 18.
    EXPECT_EQ(writes.size(), 18u);
    EXPECT_TRUE(commandsMatch(rig.commands(), writes));
    EXPECT_EQ(rig.applet().fileSystem().find(javaContainerPath({0xA1B2, 0xF003}))->data, data);

    rig.recorder.clear();
    bytes read;
    ASSERT_EQ(describeCode(rig.session.read(0, data.size(), read)), describeCode(SUPERR_SUCCESS));
    EXPECT_EQ(read, data);
    EXPECT_TRUE(commandsMatch(rig.commands(), reads));

    // A span that starts and ends inside chunks.
    const bytes middle = testPattern(500, 9);
    // The span covers bytes 200 to 699, so it crosses the chunk boundaries at 245 and 490. The
    // read of 100 to 799 starts and ends inside chunks as well.
    ASSERT_EQ(rig.session.write(200, middle), SUPERR_SUCCESS);
    ASSERT_EQ(rig.session.read(100, 700, read), SUPERR_SUCCESS);
    bytes expected(data.begin() + 100, data.begin() + 800);
    // The write began 100 bytes into the span that was read (200 - 100), so the new bytes are
    // placed at index 100 of the expected buffer.
    std::copy(middle.begin(), middle.end(), expected.begin() + 100);
    EXPECT_EQ(read, expected);
}

// File 7 holds 8 bytes. A read of 10 from offset 4 returns the 4 bytes that exist and reports the
// other 6 as not transferred.
TEST_P(JavaFiles, AReadPastTheEndIsClippedAndAWritePastItRefused) {
    JavaRig rig(GetParam());
    ASSERT_EQ(rig.connect(), SUPERR_SUCCESS);
    ASSERT_EQ(rig.openNewFile("A1B2", 7), SUPERR_SUCCESS);  // 8 bytes
    const bytes data = testPattern(8);
    ASSERT_EQ(rig.session.write(0, data), SUPERR_SUCCESS);

    bytes read;
    std::uint64_t notTransferred = 0;
    EXPECT_EQ(describeCode(rig.session.read(4, 10, read, &notTransferred)), describeCode(SUPERR_SHORT_TRANSFER));
    EXPECT_EQ(read, bytes(data.begin() + 4, data.end()));
    EXPECT_EQ(notTransferred, 6u);
    // No sent command may contain the bytes of the unclipped request, so the module shortens the
    // length before the command goes out.
    for (const std::string& command : rig.commands())
        EXPECT_EQ(command.find(" 0E 02 00 04 0A"), std::string::npos) << command;

    rig.recorder.clear();
    // 6 + 4 = 10 is more than 8 bytes, so the write must fail before any write command is sent,
    // and the file must keep its old data.
    EXPECT_NE(describeCode(rig.session.write(6, testPattern(4))), describeCode(SUPERR_SUCCESS));
    EXPECT_EQ(rig.count(0x80, rig.commandsOf().dialect.writeInstruction), 0u) << "refused before any command";
    EXPECT_EQ(rig.applet().fileSystem().find(javaContainerPath({0xA1B2, 0xF007}))->data, data);
}

// The module selects the file and then its folder, deletes the file by id and sends a marker. A
// second unlink of the same number finds nothing.
TEST_P(JavaFiles, UnlinkDeletesTheFileInItsFolderThenSendsAMarker) {
    JavaRig rig(GetParam());
    const JavaCommands& c = rig.commandsOf();
    ASSERT_EQ(rig.connect(), SUPERR_SUCCESS);
    ASSERT_EQ(rig.openNewFile("A1B2", 3), SUPERR_SUCCESS);
    ASSERT_EQ(rig.session.closeFile(), SUPERR_SUCCESS);
    rig.recorder.clear();
    ASSERT_EQ(describeCode(rig.session.unlink(3)), describeCode(SUPERR_SUCCESS));
    EXPECT_TRUE(commandsMatch(rig.commands(), {
                                                  c.selectRelative({0xE00E, 0x0B00, 0xA1B2, 0xF003}),
                                                  c.selectRelative({0xE00E, 0x0B00, 0xA1B2}),
                                                  c.remove(0xF003),
                                                  c.marker(),
                                              }));
    EXPECT_EQ(rig.applet().fileSystem().find(javaContainerPath({0xA1B2, 0xF003})), nullptr);
    EXPECT_EQ(rig.applet().changeMarker(), lastMarker(rig));
    EXPECT_EQ(describeCode(rig.session.unlink(3)), describeCode(SUPERR_FILE_NOT_FOUND));
}

// A change marker the card refuses after a create or delete it carried out does not fail the
// operation; a transmission that fails does.
TEST_P(JavaFiles, ARefusedMarkerAfterACreateOrDeleteDoesNotFailIt) {
    // Every marker is answered with error status 67 02, yet the folder levels, the file and the
    // delete all go through. Five markers are claimed: three levels, the file and the delete. A
    // marker whose transmission itself fails, with code 0x1234, makes openFile return
    // SUPERR_FAILURE.
    JavaRig rig(GetParam());
    const JavaCommands& c = rig.commandsOf();
    const std::string marker = c.marker().substr(0, c.marker().size() - 2);
    ASSERT_EQ(rig.connect(), SUPERR_SUCCESS);
    ASSERT_EQ(rig.session.login(kJavaPin), SUPERR_SUCCESS);
    rig.interceptor.answer(marker, "67 02", 0);
    ASSERT_EQ(describeCode(rig.session.openFolder("A1B2", true)), describeCode(SUPERR_SUCCESS));
    ASSERT_EQ(describeCode(rig.session.openFile(5, true)), describeCode(SUPERR_SUCCESS));
    EXPECT_NE(rig.applet().fileSystem().find(javaContainerPath({0xA1B2, 0xF005})), nullptr);
    ASSERT_EQ(rig.session.closeFile(), SUPERR_SUCCESS);
    EXPECT_EQ(describeCode(rig.session.unlink(5)), describeCode(SUPERR_SUCCESS));
    EXPECT_EQ(rig.applet().fileSystem().find(javaContainerPath({0xA1B2, 0xF005})), nullptr);
    EXPECT_EQ(rig.interceptor.claimed(), 5u) << "three levels, the file, the delete: each marker was sent";

    rig.interceptor.clear();
    rig.interceptor.fail(startsWith(marker), 0x1234);
    EXPECT_EQ(describeCode(rig.session.openFile(6, true)), describeCode(SUPERR_FAILURE));
}

// File 6 is created at 296 bytes. A resize to 1000 deletes it and creates it again at the new size
// with read byte 0x00, and asks for free memory once, using either class. Free memory falls by
// 1000 - 296 = 704. When only 100 bytes are left free, a resize to 5000 would need 4000 more, so
// it is refused and the file stays at 1000 bytes.
TEST_P(JavaFiles, ResizeReCreatesTheFileAtTheNewSize) {
    JavaRig rig(GetParam());
    const JavaCommands& c = rig.commandsOf();
    ASSERT_EQ(rig.connect(), SUPERR_SUCCESS);
    ASSERT_EQ(rig.openNewFile("A1B2", 6), SUPERR_SUCCESS);
    const std::uint32_t freeBefore = rig.applet().fileSystem().memoryFree();
    ASSERT_EQ(describeCode(rig.session.chsize(1000)), describeCode(SUPERR_SUCCESS));
    const std::vector<std::string> sent = rig.commands();
    EXPECT_EQ(std::count(sent.begin(), sent.end(), c.remove(0xF006)), 1);
    EXPECT_EQ(std::count(sent.begin(), sent.end(), c.createFile(0xF006, 1000, 0x00, 0x11)), 1);
    EXPECT_EQ(rig.count(0x80, c.dialect.getDataInstruction) + rig.count(0x00, c.dialect.getDataInstruction), 1u)
        << "the free memory is asked once";
    EXPECT_EQ(rig.applet().fileSystem().find(javaContainerPath({0xA1B2, 0xF006}))->data.size(), 1000u);
    EXPECT_EQ(rig.applet().fileSystem().memoryFree(), freeBefore - (1000 - 296));

    // More than the card has free: refused, the file stays.
    rig.applet().fileSystem().setMemoryTotal(rig.applet().fileSystem().memoryUsed() + 100);
    EXPECT_EQ(describeCode(rig.session.chsize(5000)), describeCode(SUPERR_NO_SPACE));
    EXPECT_EQ(rig.applet().fileSystem().find(javaContainerPath({0xA1B2, 0xF006}))->data.size(), 1000u);
}

// Each Java registry row gets its own instance, named by rowName.
INSTANTIATE_TEST_SUITE_P(Rows, JavaFiles, ::testing::ValuesIn(javaRegistryRows()), rowName);

}  // namespace
}  // namespace e2e
