// Chunked I/O and the generic file helpers.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "tests/token/scripted_sender.h"
#include "token/app_error.h"
#include "token/appfs/fs_common.h"
#include "token/appfs/fs_pro.h"

using namespace vuvozez;
using zvtest::codeOf;
using zvtest::hex;

namespace {

// A file system whose read_bit and write_bit only record what they were asked.
class ChunkRecorder : public CFSCommon {
public:
    // bit_size() returns size_, and CFSCommon's read and write split data into pieces of at most
    // that many bytes, one read_bit or write_bit call each; the cases below show this. The null
    // passed to CFSCommon is never used, because both chunk hooks are overridden.
    explicit ChunkRecorder(unsigned short size) : CFSCommon(nullptr), size_(size) {}
    // Records (offset, length) per call, then fills the chunk with the low byte of each absolute
    // position, so the test can tell whether every piece landed at the right place in the caller's
    // buffer.
    void read_bit(bytes& chunk, unsigned short offset) override {
        reads.push_back({offset, chunk.size()});
        // The wrap case still matches because 65536 is a multiple of 256: the second chunk starts
        // at (65400 + 255) mod 65536 = 119, and (119 + i) & 0xFF equals (65400 + 255 + i) & 0xFF.
        for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<unsigned char>((offset + i) & 0xFF);
    }
    // Appends each chunk to written in call order, so comparing written with the payload shows the
    // pieces came in order and covered the data once.
    void write_bit(const bytes& chunk, unsigned short offset) override {
        writes.push_back({offset, chunk.size()});
        written.insert(written.end(), chunk.begin(), chunk.end());
    }
    unsigned short bit_size() override { return size_; }

    // One (offset, length) pair per call, in call order; the offset is the 16-bit value the hook
    // received.
    std::vector<std::pair<unsigned, std::size_t>> reads, writes;
    bytes written;

private:
    unsigned short size_;
};

struct ChunkCase {
    unsigned short bitSize;
    unsigned short offset;
    std::size_t length;
    // The expected (offset, length) per call; the same list is checked for reads and for writes.
    std::vector<std::pair<unsigned, std::size_t>> chunks;
};

// Traces: 600 bytes at 0 with 255 gives 0+255, 255+255, 510+90; 300 at 65400 gives 65400+255, then
// 119+45 after the offset wraps; 241 at 10 with 240 gives 10+240, 250+1; a length of 0 makes no
// call.
TEST(FSCommon, ChunksOfTheFamilySizeWithOffsetsModulo65536) {
    const std::vector<ChunkCase> cases = {
        {255, 0, 600, {{0, 255}, {255, 255}, {510, 90}}},   // PRO
        {245, 0, 600, {{0, 245}, {245, 245}, {490, 110}}},  // Java
        {255, 0, 255, {{0, 255}}},                          // exactly one chunk
        {255, 0, 256, {{0, 255}, {255, 1}}},                // one byte more
        {255, 65400, 300, {{65400, 255}, {119, 45}}},       // wraps at 65536
        {240, 10, 241, {{10, 240}, {250, 1}}},              // DataStore
        {65535, 0, 1000, {{0, 1000}}},                      // GOST: one command
        {255, 0, 0, {}},                                    // nothing to move
    };
    // Separate recorders for the read and the write, so neither call list sees the other.
    for (const ChunkCase& c : cases) {
        ChunkRecorder reader(c.bitSize);
        bytes data(c.length, 0xEE);
        reader.read(data, c.offset);
        EXPECT_EQ(reader.reads, c.chunks) << "read " << c.length << " at " << c.offset;
        // ASSERT stops at the first wrong byte instead of reporting every later byte of a shifted
        // chunk.
        for (std::size_t i = 0; i < data.size(); ++i)
            ASSERT_EQ(data[i], static_cast<unsigned char>((c.offset + i) & 0xFF)) << "byte " << i;

        ChunkRecorder writer(c.bitSize);
        bytes payload(c.length);
        // Bytes of i*7 differ from their neighbours, so a swapped or shifted chunk changes
        // written.
        for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<unsigned char>(i * 7);
        writer.write(payload, c.offset);
        EXPECT_EQ(writer.writes, c.chunks) << "write " << c.length << " at " << c.offset;
        EXPECT_EQ(writer.written, payload);
    }
}

// A family that makes only the common chunk checks before its command (counted, never sent).
class CheckedChunks : public CFSCommon {
public:
    CheckedChunks(unsigned short fileSize, unsigned short bitSize)
        : CFSCommon(nullptr), fileSize_(fileSize), bitSize_(bitSize) {}
    // The file size reported here is the bound that checkReadChunk and checkWriteChunk compare
    // offset+length against, as the cases below show.
    CFileInfo info() override {
        CFileInfo file;
        file.type = 1;
        file.size = fileSize_;
        return file;
    }
    // A check that raises leaves commands unchanged. A check that returns false also leaves it
    // unchanged: in the cases, an empty chunk inside the file returns without raising and counts
    // no command.
    void read_bit(bytes& chunk, unsigned short offset) override {
        if (checkReadChunk(chunk, offset)) ++commands;
    }
    void write_bit(const bytes& chunk, unsigned short offset) override {
        if (checkWriteChunk(chunk, offset)) ++commands;
    }
    unsigned short bit_size() override { return bitSize_; }
    int commands = 0;

private:
    unsigned short fileSize_, bitSize_;
};

// Traces with an 80-byte file: 70+10 ends at 80 and passes; 70+11 ends at 81, raising 0x6282 on
// read and 0x6A84 on write. 246 bytes with a 245-byte chunk size raises 0x6B00. 0+11 on a 10-byte
// file with a chunk size of 4 breaks both rules and gets the outside code. 65535+1 is compared as
// 65536, not as 0.
TEST(FSCommon, ChunkChecksAgainstTheFileSizeBeforeAnyCommand) {
    struct Case {
        unsigned short fileSize, bitSize, offset;
        std::size_t length;
        std::uint64_t readCode, writeCode;
        int commands;
    };
    const Case cases[] = {
        {80, 255, 70, 10, 0, 0, 1},            // exactly up to the end
        {80, 255, 70, 11, 0x6282, 0x6A84, 0},  // one byte past it
        {80, 255, 81, 1, 0x6282, 0x6A84, 0},
        {80, 255, 81, 0, 0x6282, 0x6A84, 0},  // an empty chunk past the end is still outside
        {80, 255, 80, 0, 0, 0, 0},            // an empty chunk needs no command
        {0, 255, 0, 0, 0, 0, 0},
        {600, 245, 0, 245, 0, 0, 1},                  // one family chunk
        {600, 245, 0, 246, 0x6B00, 0x6B00, 0},        // longer than the family moves at once
        {10, 4, 0, 11, 0x6282, 0x6A84, 0},            // outside comes before too long
        {65535, 65535, 65535, 1, 0x6282, 0x6A84, 0},  // the end is not taken modulo 65536
        {65535, 65535, 0, 65535, 0, 0, 1},
    };
    for (const Case& c : cases) {
        CheckedChunks reader(c.fileSize, c.bitSize);
        // The same zero-filled buffer is passed to the write check too.
        bytes chunk(c.length);
        // codeOf gives the raised code, or 0 when the call returns; the zero rows depend on that.
        EXPECT_EQ(codeOf([&] { reader.read_bit(chunk, c.offset); }), c.readCode) << c.offset << "+" << c.length;
        EXPECT_EQ(reader.commands, c.commands) << c.offset << "+" << c.length;
        CheckedChunks writer(c.fileSize, c.bitSize);
        EXPECT_EQ(codeOf([&] { writer.write_bit(chunk, c.offset); }), c.writeCode) << c.offset << "+" << c.length;
        EXPECT_EQ(writer.commands, c.commands) << c.offset << "+" << c.length;
    }
}

// An in-memory tree of 16-bit ids that logs every operation; the empty path is the application
// directory. select raises 0x6A82 for a missing path.
class TreeFS : public IAppFS {
public:
    // The empty path starts out as a directory (type 2), so a new TreeFS is a blank token with
    // only the application directory.
    TreeFS() { nodes[{}] = 2; }
    // The log entry comes before any check, so failed selects still show in the log, and the tests
    // count them. failing is checked before existence, so even an existing path, such as the empty
    // one, can raise another code.
    void select(path_t path) override {
        log.push_back("select " + name(path));
        if (failing.count(path)) ExternalRaise(failing[path], L"test", __LINE__);
        if (!nodes.count(path)) ExternalRaise(0x6A82, L"test", __LINE__);
        current = path;
    }
    // Adds the child under the current path without checking the parent's type or an existing
    // entry, and keeps the info so tests can inspect the access bytes passed in.
    void create(unsigned short fid, CFileInfo info) override {
        log.push_back("create " + hexId(fid));
        path_t child = current;
        child.push_back(fid);
        nodes[child] = info.type;
        infos[child] = info;
    }
    // Erases only the current node, leaving its descendants and current unchanged; the delete
    // tests' final node counts therefore show that FileDeletePath removed every child itself.
    void remove() override {
        log.push_back("remove " + name(current));
        nodes.erase(current);
    }
    // nodes.at throws std::out_of_range if current was removed; a missing size reads as 0.
    CFileInfo info() override {
        CFileInfo i;
        i.type = nodes.at(current);
        i.size = sizes.count(current) ? sizes[current] : 0;
        return i;
    }
    // Keeps direct children only: one element longer than current and starting with it. std::map
    // orders the path vectors lexicographically, so ids come out ascending.
    std::vector<unsigned short> list(unsigned char kind) override {
        log.push_back("list " + std::to_string(kind));
        std::vector<unsigned short> out;
        for (const auto& node : nodes) {
            if (node.first.size() != current.size() + 1) continue;
            if (!std::equal(current.begin(), current.end(), node.first.begin())) continue;
            // kind 2 selects directories; any other kind selects everything that is not type 2.
            if ((kind == 2) == (node.second == 2)) out.push_back(node.first.back());
        }
        return out;
    }
    // The content is 1, 2, 3, ... whatever the offset, so byte 19 of a 20-byte read is 20.
    void read(bytes& data, unsigned short offset) override {
        log.push_back("read " + std::to_string(data.size()) + " at " + std::to_string(offset));
        for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i + 1);
    }
    void write(const bytes& data, unsigned short offset) override {
        log.push_back("write " + std::to_string(data.size()) + " at " + std::to_string(offset));
    }

    // Four uppercase hex digits plus the terminator fill text[5] exactly.
    static std::string hexId(unsigned short id) {
        char text[5];
        std::snprintf(text, sizeof text, "%04X", id);
        return text;
    }
    // {0x3F00, 0x1000} gives "[3F00/1000]"; the empty path gives "[]".
    static std::string name(const path_t& path) {
        std::string out = "[";
        for (std::size_t i = 0; i < path.size(); ++i) out += (i ? "/" : "") + hexId(path[i]);
        return out + "]";
    }

    // Path to type, with 2 for a directory and 1 for a file as these tests use them.
    std::map<path_t, unsigned char> nodes;
    std::map<path_t, CFileInfo> infos;
    std::map<path_t, unsigned short> sizes;
    // Path to the code that select raises for it.
    std::map<path_t, unsigned short> failing;
    // Set only by a successful select; create, remove, info and list act on it.
    path_t current;
    std::vector<std::string> log;
};

class UserPin : public IAppPin {
public:
    explicit UserPin(path_t user) : user_(std::move(user)) {}
    path_t pathUser() override { return user_; }

private:
    path_t user_;
};

// With the default stub pin, FileMakeDirInfo fails with 0xFACE, as the attribute-record test
// checks.
CAdapter adapterOf(IAppFS* fs, IAppPin* pin = &IAppPin::stub) {
    CAdapter adapter;
    adapter.fs = fs;
    adapter.pin = pin;
    return adapter;
}

CFileInfo dirInfo() {
    CFileInfo info;
    info.type = 2;
    return info;
}

// FileCreatePath walks up until a select succeeds, then selects the parent again before each
// create; here it fails once on the full path, then finds [3F00/1000].
TEST(FileCreatePath, CreatesOnlyTheMissingLevel) {
    TreeFS fs;
    fs.nodes[{0x3F00}] = 2;
    fs.nodes[{0x3F00, 0x1000}] = 2;
    FileCreatePath(adapterOf(&fs), {0x3F00, 0x1000, 0x2000}, dirInfo());
    EXPECT_EQ(fs.log, (std::vector<std::string>{"select [3F00/1000/2000]", "select [3F00/1000]", "select [3F00/1000]",
                                                "create 2000"}));
}

// Walks up to [3F00], then creates 1000, selects it and creates 2000; each new level gets the same
// info, including writeAccess 0x01.
TEST(FileCreatePath, CreatesEveryMissingLevelWithTheSameInfo) {
    TreeFS fs;
    fs.nodes[{0x3F00}] = 2;
    CFileInfo info = dirInfo();
    info.writeAccess = 0x01;
    FileCreatePath(adapterOf(&fs), {0x3F00, 0x1000, 0x2000}, info);
    EXPECT_EQ(fs.log, (std::vector<std::string>{"select [3F00/1000/2000]", "select [3F00/1000]", "select [3F00]",
                                                "select [3F00]", "create 1000", "select [3F00/1000]", "create 2000"}));
    EXPECT_EQ(fs.infos[(path_t{0x3F00, 0x1000})].writeAccess, 0x01);
    EXPECT_EQ(fs.infos[(path_t{0x3F00, 0x1000, 0x2000})].writeAccess, 0x01);
}

// A path starting at 3F00 does not fall back to the empty path: the last select is [3F00], its
// 0x6A82 passes on, and the root stays the only node.
TEST(FileCreatePath, AbsolutePathPassesTheFailureOfTheMasterFile) {
    TreeFS fs;  // no 3F00
    EXPECT_EQ(codeOf([&] { FileCreatePath(adapterOf(&fs), {0x3F00}, dirInfo()); }), 0x6A82u);
    EXPECT_EQ(codeOf([&] { FileCreatePath(adapterOf(&fs), {0x3F00, 0x1000}, dirInfo()); }), 0x6A82u);
    EXPECT_EQ(fs.log.back(), "select [3F00]");
    EXPECT_EQ(fs.nodes.size(), 1u);
}

// Blank tokens get containers: a relative path falls back to the empty path.
TEST(FileCreatePath, RelativePathOnABlankTokenStartsFromTheApplicationDirectory) {
    // After the first element fails, the walk selects [] and builds all three levels from there.
    TreeFS fs;
    FileCreatePath(adapterOf(&fs), {0xE00E, 0x0B00, 0x00AF}, dirInfo());
    EXPECT_EQ(fs.log, (std::vector<std::string>{"select [E00E/0B00/00AF]", "select [E00E/0B00]", "select [E00E]",
                                                "select []", "select []", "create E00E", "select [E00E]", "create 0B00",
                                                "select [E00E/0B00]", "create 00AF"}));
    EXPECT_EQ(fs.nodes.count(path_t{0xE00E, 0x0B00, 0x00AF}), 1u);
}

TEST(FileCreatePath, SingleRelativeElementIsCreatedInTheApplicationDirectory) {
    TreeFS fs;
    FileCreatePath(adapterOf(&fs), {0xE00E}, dirInfo());
    EXPECT_EQ(fs.log, (std::vector<std::string>{"select [E00E]", "select []", "select []", "create E00E"}));
}

// A failure of the empty path, here 0x6F00, ends the walk with that code; an empty target path
// gives the same result.
TEST(FileCreatePath, FailureOfTheApplicationDirectoryPassesOn) {
    TreeFS fs;
    fs.failing[{}] = 0x6F00;
    EXPECT_EQ(codeOf([&] { FileCreatePath(adapterOf(&fs), {0xE00E, 0x0B00}, dirInfo()); }), 0x6F00u);
    EXPECT_EQ(fs.log, (std::vector<std::string>{"select [E00E/0B00]", "select [E00E]", "select []"}));
    EXPECT_EQ(codeOf([&] { FileCreatePath(adapterOf(&fs), {}, dirInfo()); }), 0x6F00u);
}

// A target that selects at once is left alone.
TEST(FileCreatePath, ExistingPathCreatesNothing) {
    TreeFS fs;
    fs.nodes[{0xE00E}] = 2;
    FileCreatePath(adapterOf(&fs), {0xE00E}, dirInfo());
    EXPECT_EQ(fs.log, (std::vector<std::string>{"select [E00E]"}));
}

// A failure that is not a library IException (a transmit failure) passes on at once.
class TransmitFailingFS : public TreeFS {
public:
    // RaisePlain raises something other than the card status from ExternalRaise, so FileCreatePath
    // does not take it as missing and try the parent.
    void select(path_t path) override {
        log.push_back("select " + name(path));
        RaisePlain(0x1005);
    }
};

TEST(FileCreatePath, TransmitFailurePassesOnAtOnce) {
    TransmitFailingFS fs;
    EXPECT_EQ(codeOf([&] { FileCreatePath(adapterOf(&fs), {0xE00E, 0x0B00}, dirInfo()); }), 0x1005u);
    EXPECT_EQ(fs.log.size(), 1u);
}

// A type-1 target is selected and removed with no list, so its sibling survives.
TEST(FileDeletePath, FileIsRemovedAlone) {
    TreeFS fs;
    fs.nodes[{0xA000}] = 2;
    fs.nodes[{0xA000, 0x0001}] = 1;
    fs.nodes[{0xA000, 0x0002}] = 1;
    FileDeletePath(adapterOf(&fs), {0xA000, 0x0001});
    EXPECT_EQ(fs.log, (std::vector<std::string>{"select [A000/0001]", "remove [A000/0001]"}));
    EXPECT_EQ(fs.nodes.count(path_t{0xA000, 0x0002}), 1u);
}

// Order per directory: list files, list subdirectories, remove each file, recurse into each
// subdirectory, then select the directory again and remove it.
TEST(FileDeletePath, DirectoryTreeDepthFirstFilesBeforeDirectories) {
    TreeFS fs;
    fs.nodes[{0xA000}] = 2;
    fs.nodes[{0xA000, 0x000A}] = 1;
    fs.nodes[{0xA000, 0x000B}] = 1;
    fs.nodes[{0xA000, 0x000D}] = 2;
    fs.nodes[{0xA000, 0x000D, 0x000C}] = 1;
    FileDeletePath(adapterOf(&fs), {0xA000});
    EXPECT_EQ(fs.log,
              (std::vector<std::string>{"select [A000]", "list 1", "list 2", "select [A000/000A]", "remove [A000/000A]",
                                        "select [A000/000B]", "remove [A000/000B]", "select [A000/000D]", "list 1",
                                        "list 2", "select [A000/000D/000C]", "remove [A000/000D/000C]",
                                        "select [A000/000D]", "remove [A000/000D]", "select [A000]", "remove [A000]"}));
    EXPECT_EQ(fs.nodes.size(), 1u);
}

// UserPin {0x0001} gives the access byte 0x01: write-only for a plain file, read and write when
// the key flag is true, and a type-2, size-0 record for a directory.
TEST(FileHelpers, AttributeRecordsTakeTheUserPinReference) {
    TreeFS fs;
    UserPin pin({0x0001});
    const CFileInfo file = FileMakeFileInfo(adapterOf(&fs, &pin), 100, false);
    EXPECT_EQ(file.type, 1);
    EXPECT_EQ(file.size, 100);
    EXPECT_EQ(file.readAccess, 0);
    EXPECT_EQ(file.writeAccess, 0x01);
    const CFileInfo key = FileMakeFileInfo(adapterOf(&fs, &pin), 64, true);
    EXPECT_EQ(key.readAccess, 0x01);
    EXPECT_EQ(key.writeAccess, 0x01);
    const CFileInfo directory = FileMakeDirInfo(adapterOf(&fs, &pin));
    EXPECT_EQ(directory.type, 2);
    EXPECT_EQ(directory.size, 0);
    EXPECT_EQ(directory.readAccess, 0);
    EXPECT_EQ(directory.writeAccess, 0x01);
    EXPECT_EQ(codeOf([&] { FileMakeDirInfo(adapterOf(&fs)); }), 0xFACEu);
}

// The low byte of the last id: {0x1000, 0x0105} gives 0x05; an empty path gives 0.
TEST(FileHelpers, PinExtractAccessTakesTheLowByteOfTheLastId) {
    const std::vector<std::pair<path_t, unsigned char>> cases = {
        {{0x0001}, 0x01}, {{0x0011}, 0x11}, {{0x1000, 0x0105}, 0x05}, {{0xABCD}, 0xCD}, {{}, 0x00}};
    for (const auto& c : cases) EXPECT_EQ(PinExtractAccess(c.first), c.second);
}

// FileRead takes the size from info (20 here) and issues one read of that length at offset 0.
TEST(FileHelpers, FileReadReadsTheWholeSelectedFile) {
    TreeFS fs;
    fs.nodes[{0x0004}] = 1;
    fs.sizes[{0x0004}] = 20;
    fs.select({0x0004});
    const bytes content = FileRead(adapterOf(&fs));
    ASSERT_EQ(content.size(), 20u);
    EXPECT_EQ(content[19], 20);
    EXPECT_EQ(fs.log.back(), "read 20 at 0");
}

// The parent [1000] is selected for the create, then the new file is selected and written from
// offset 0.
TEST(FileHelpers, FileCreateAndWriteCreatesInTheParentThenWrites) {
    TreeFS fs;
    fs.nodes[{0x1000}] = 2;
    CFileInfo info;
    info.type = 1;
    info.size = 3;
    FileCreateAndWrite(adapterOf(&fs), {0x1000, 0x0007}, info, {1, 2, 3});
    EXPECT_EQ(fs.log, (std::vector<std::string>{"select [1000]", "create 0007", "select [1000/0007]", "write 3 at 0"}));
}

// Blank tokens end to end on the PRO file system: a blank token without E00E.
TEST(FileCreatePath, ContainerFolderOnAProTokenWithoutE00E) {
    // The script is consumed in order, and pending() must reach 0, so every scripted exchange has
    // to be sent.
    zvtest::ScriptedSender card;
    zvtest::TestApplet applet(&card);
    applet.setError(new CErrorPro);
    applet.setInfo(new zvtest::FixedFipsInfo(false));
    applet.setFs(new CFSPro(&applet));
    const std::string dirFci = "6F 0A 82 03 38 00 00 86 03 00 00 00 90 00";
    const std::string markerFci = "6F 0D 82 03 01 00 00 81 02 00 10 86 02 00 00 90 00";
    // The exchanges follow the blank-token walk from the TreeFS test: three failing selects, two
    // selects of the empty path, then for each level a select of its parent, a create, a select of
    // a shared marker file and a write matched only by its prefix.
    card.expect("00 A4 08 00 08 66 66 E0 0E 0B 00 00 AF 00", "6A 82")
        .expect("00 A4 08 00 06 66 66 E0 0E 0B 00 00", "6A 82")
        .expect("00 A4 08 00 04 66 66 E0 0E 00", "6A 82")
        .expect("00 A4 08 00 02 66 66 00", dirFci)  // the empty path: the application directory
        .expect("00 A4 08 00 02 66 66 00", dirFci)
        .expect(
            "00 E0 00 00 1E 6F 1C 82 03 38 00 00 85 03 00 00 00 83 02 E0 0E 81 02 00 00 86 08 "
            "00 00 00 00 00 00 00 00",
            "90 00")
        .expect("00 A4 08 00 04 66 66 00 01 00", markerFci)
        .expectPrefix("00 D6 00 00 10", "90 00")
        .expect("00 A4 08 00 04 66 66 E0 0E 00", dirFci)
        .expect(
            "00 E0 00 00 1E 6F 1C 82 03 38 00 00 85 03 00 00 00 83 02 0B 00 81 02 00 00 86 08 "
            "00 00 00 00 00 00 00 00",
            "90 00")
        .expect("00 A4 08 00 04 66 66 00 01 00", markerFci)
        .expectPrefix("00 D6 00 00 10", "90 00")
        .expect("00 A4 08 00 06 66 66 E0 0E 0B 00 00", dirFci)
        .expect(
            "00 E0 00 00 1E 6F 1C 82 03 38 00 00 85 03 00 00 00 83 02 00 AF 81 02 00 00 86 08 "
            "00 00 00 00 00 00 00 00",
            "90 00")
        .expect("00 A4 08 00 04 66 66 00 01 00", markerFci)
        .expectPrefix("00 D6 00 00 10", "90 00");
    // The adapter comes from the applet, so the CFSPro set above carries each step to the scripted
    // card.
    FileCreatePath(AppletToAdapter(&applet), {0xE00E, 0x0B00, 0x00AF}, dirInfo());
    EXPECT_EQ(card.pending(), 0u);
}

}  // namespace
