// The host-interface scenarios every family passes, run on every row of the registry of virtual
// cards: connect and unique identifier, same media, restore and duplicate, folders on a blank
// token, the seven container files, growing a file, writes and reads at offsets across chunk
// boundaries, reads past the end, unlink, failed transmissions, login with the right, a wrong and
// a blocked PIN, prime, PIN change and logout, restore replaying the login, and files behind the
// user PIN.
// What differs between families comes from their traits (tests/e2e/<family>/<family>_traits.cpp).
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>

#include "family_fixture.h"

namespace e2e {
namespace {

using namespace zvhost;

constexpr std::uint32_t kUntouched = 0xA5A5A5A5;

class FamilySuite : public ::testing::TestWithParam<zvsim::VirtualCardRow> {
protected:
    const zvsim::VirtualCardRow& row() const { return GetParam(); }
    const FamilyTraits& traits() const { return traitsOf(GetParam()); }
    const std::string pin() const { return GetParam().defaultUserPin; }
    bool userVerified(FamilyRig& rig) const { return userVerifiedOf(traits(), *rig.token); }
    std::uint8_t cardTriesLeft(FamilyRig& rig) const { return cardTriesLeftOf(traits(), *rig.token); }
    std::optional<FamilyTraits::CardFile> file(FamilyRig& rig, const zvsim::IsoPath& path) const {
        return cardFileOf(traits(), *rig.token, path);
    }
    std::uint32_t reported(std::uint32_t left) const { return reportedTriesOf(traits(), left); }
    std::string folder(std::size_t i = 0) const { return folderName(traits(), i); }
    std::uint16_t folderId(std::size_t i = 0) const { return traits().folders[i]; }
    // The token counter, or the card's own count where the family keeps no counter on the token.
    bytes counter(FamilyRig& rig, std::uint8_t triesLeft, std::uint8_t triesMax) const {
        const bytes kept = traits().tokenCounter(*rig.token);
        EXPECT_EQ(cardTriesLeft(rig), triesLeft);
        return kept.empty() ? bytes{triesLeft, triesMax} : kept;
    }
    bytes serialOf(std::uint8_t first) const {
        bytes serial(row().serialLength);
        for (std::size_t i = 0; i < serial.size(); ++i) serial[i] = static_cast<std::uint8_t>(first + 0x11 * i);
        return serial;
    }
    std::string idOf(const bytes& serial) const {
        std::string id = std::string(modelOf(row()).uniqueIdPrefix) + "_";
        static const char digits[] = "0123456789abcdef";
        for (std::uint8_t byte : serial) {
            id += digits[byte >> 4];
            id += digits[byte & 0x0F];
        }
        return id;
    }
    std::vector<std::string> joined(std::initializer_list<std::vector<std::string>> parts) const {
        std::vector<std::string> out;
        for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
        return out;
    }
};

TEST_P(FamilySuite, ConnectBindsTheAppletAndNamesTheTokenBySerial) {
    const bytes serial = serialOf(0x0A);
    FamilyRig rig(row(), row().fresh(serial));
    ASSERT_EQ(rig.session.registerContext(), SUPERR_SUCCESS);
    ASSERT_EQ(describeCode(rig.session.connect(rig.recorder)), describeCode(SUPERR_SUCCESS));
    EXPECT_TRUE(commandsMatch(rig.commands(), traits().connectCommands(row())));

    rig.recorder.clear();
    std::string id;
    ASSERT_EQ(describeCode(rig.session.uniqueId(id)), describeCode(SUPERR_SUCCESS));
    EXPECT_EQ(id, idOf(serial));
    std::uint64_t length = 0;
    ASSERT_EQ(rig.session.uniqueIdLength(length), SUPERR_SUCCESS);
    EXPECT_EQ(length, id.size());
    EXPECT_TRUE(rig.commands().empty()) << "the identifier was read at connect";
}

TEST_P(FamilySuite, SameMediaAnswersFromTheSerialTheTokenGivesNow) {
    const bytes serial = serialOf(0x20);
    FamilyRig rig(row(), row().fresh(serial));
    ASSERT_EQ(rig.connect(), SUPERR_SUCCESS);

    EXPECT_EQ(describeCode(rig.session.sameMedia()), describeCode(SUPERR_SUCCESS));
    EXPECT_TRUE(commandsMatch(rig.commands(), traits().readIdentifier));

    bytes other = serial;
    other.back() ^= 0x01;  // the whole identifier counts
    traits().setSerial(*rig.token, other);
    EXPECT_EQ(describeCode(rig.session.sameMedia()), describeCode(SUPERR_OTHER_MEDIA));
    traits().setSerial(*rig.token, serial);
    EXPECT_EQ(describeCode(rig.session.sameMedia()), describeCode(SUPERR_SUCCESS));

    rig.token->setAnswering(false);
    EXPECT_EQ(describeCode(rig.session.sameMedia()), describeCode(SUPERR_NO_MEDIA));
}

TEST_P(FamilySuite, RestoreSelectsTheAppletAgainAndKeepsTheOpenFolderAndFile) {
    FamilyRig rig(row());
    ASSERT_EQ(rig.connect(), SUPERR_SUCCESS);
    ASSERT_EQ(rig.openNewFile(folder(), 6), SUPERR_SUCCESS);
    const bytes data = testPattern(traits().files[5].size);
    ASSERT_EQ(rig.session.write(0, data), SUPERR_SUCCESS);
    ASSERT_EQ(rig.session.logout(), SUPERR_SUCCESS);

    rig.recorder.clear();
    EXPECT_EQ(describeCode(rig.session.restore()), describeCode(SUPERR_SUCCESS));
    EXPECT_TRUE(commandsMatch(rig.commands(), traits().appletDialogue))
        << "no PIN is stored: only the applet selection";
    bytes read;
    EXPECT_EQ(rig.session.read(0, data.size(), read), SUPERR_SUCCESS);
    EXPECT_EQ(read, data);

    // A family whose applet has no dialogue (R2) sends nothing here and so cannot notice.
    rig.token->setAnswering(false);
    if (!traits().appletDialogue.empty()) {
        EXPECT_NE(describeCode(rig.session.restore()), describeCode(SUPERR_SUCCESS));
    }
}

TEST_P(FamilySuite, DuplicateHasItsOwnTokenAndTheSameFolderAndFile) {
    FamilyRig rig(row());
    ASSERT_EQ(rig.connect(), SUPERR_SUCCESS);
    ASSERT_EQ(rig.openNewFile(folder(), 3), SUPERR_SUCCESS);
    const bytes data = testPattern(700);
    ASSERT_EQ(rig.session.write(100, data), SUPERR_SUCCESS);
    std::string id;
    ASSERT_EQ(rig.session.uniqueId(id), SUPERR_SUCCESS);

    rig.recorder.clear();
    std::unique_ptr<Session> copy;
    ASSERT_EQ(describeCode(rig.session.dup(copy)), describeCode(SUPERR_SUCCESS));
    EXPECT_TRUE(commandsMatch(rig.commands(), traits().appletDialogue))
        << "a token of its own, on which it selects the applet";

    bytes read;
    EXPECT_EQ(describeCode(copy->read(100, 700, read)), describeCode(SUPERR_SUCCESS));
    EXPECT_EQ(read, data) << "the copy reads the file opened before";

    // Paths are copied, not shared: what one context opens or closes does not move the other.
    ASSERT_EQ(rig.session.closeFile(), SUPERR_SUCCESS);
    ASSERT_EQ(rig.session.closeFolder(), SUPERR_SUCCESS);
    EXPECT_EQ(describeCode(copy->read(100, 700, read)), describeCode(SUPERR_SUCCESS));
    EXPECT_EQ(read, data);
    ASSERT_EQ(describeCode(copy->openFile(6, true)), describeCode(SUPERR_SUCCESS)) << "the copy kept the folder";
    EXPECT_EQ(describeCode(rig.session.read(0, 10, read)), describeCode(SUPERR_FILE_NOT_FOUND)) << "no file open";

    // The copy outlives its source.
    ASSERT_EQ(rig.session.free(), SUPERR_SUCCESS);
    std::uint64_t size = 0;
    EXPECT_EQ(describeCode(copy->length(size)), describeCode(SUPERR_SUCCESS));
    EXPECT_EQ(size, traits().files[5].size) << "its own file 6";
    EXPECT_EQ(describeCode(copy->sameMedia()), describeCode(SUPERR_SUCCESS));
    std::string copyId;
    EXPECT_EQ(copy->uniqueId(copyId), SUPERR_SUCCESS);
    EXPECT_EQ(copyId, id);
}

// A fresh token has no container root: a folder created on it gets the whole path.
TEST_P(FamilySuite, ABlankTokenGetsTheContainerRootWithItsFirstFolder) {
    const zvsim::IsoPath& root = traits().containerRoot;
    const struct {
        std::string name;
        std::vector<zvsim::IsoPath> folders;  // below the container levels
        zvsim::IsoPath file;
    } cases[] = {
        {folder(), {below(root, {folderId()})}, below(root, {folderId(), traits().files[6].fid})},
        {"", {}, below(root, {traits().files[6].fid})},  // no name: the root itself
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("folder '" + c.name + "'");
        FamilyRig rig(row());
        ASSERT_EQ(rig.connect(), SUPERR_SUCCESS);
        ASSERT_FALSE(file(rig, traits().containerLevels.front()));
        EXPECT_EQ(describeCode(rig.session.openFolder(c.name)), describeCode(SUPERR_NO_FOLDER));
        ASSERT_EQ(describeCode(rig.session.openFolder(c.name, true)), describeCode(SUPERR_SUCCESS));
        std::vector<zvsim::IsoPath> directories = traits().containerLevels;
        directories.insert(directories.end(), c.folders.begin(), c.folders.end());
        auto expectDirectories = [&] {
            for (const zvsim::IsoPath& path : directories) {
                const auto directory = file(rig, path);
                ASSERT_TRUE(directory) << "no directory " << zvsim::toHex(bytes(path.begin(), path.end()));
                EXPECT_TRUE(directory->directory);
                EXPECT_EQ(zvsim::toHex(directory->access), zvsim::toHex(traits().folderAccess));
            }
        };
        if (traits().foldersOnCard) expectDirectories();
        EXPECT_EQ(directoryCreates(traits(), rig), traits().foldersOnCard ? directories.size() : 0u)
            << "one create per missing level";

        ASSERT_EQ(describeCode(rig.session.openFile(7, true)), describeCode(SUPERR_SUCCESS));
        EXPECT_TRUE(file(rig, c.file));
        expectDirectories();
    }
}

TEST_P(FamilySuite, EachContainerFileIsCreatedWithItsSizeAndAccessBytes) {
    FamilyRig rig(row());
    ASSERT_EQ(rig.connect(), SUPERR_SUCCESS);
    ASSERT_EQ(rig.session.openFolder(folder(1), true), SUPERR_SUCCESS);
    for (std::uint32_t number = 1; number <= 7; ++number) {
        const FamilyTraits::ContainerFile& expected = traits().files[number - 1];
        SCOPED_TRACE("file " + std::to_string(number));
        EXPECT_EQ(describeCode(rig.session.openFile(number)), describeCode(SUPERR_FILE_NOT_FOUND));
        ASSERT_EQ(describeCode(rig.session.openFile(number, true)), describeCode(SUPERR_SUCCESS));

        const auto created = file(rig, below(traits().containerRoot, {folderId(1), expected.fid}));
        ASSERT_TRUE(created);
        EXPECT_FALSE(created->directory);
        EXPECT_EQ(created->data.size(), expected.size);
        EXPECT_EQ(zvsim::toHex(created->access), zvsim::toHex(expected.access));

        std::uint64_t size = 0;
        EXPECT_EQ(rig.session.length(size), SUPERR_SUCCESS);
        EXPECT_EQ(size, expected.size);
        EXPECT_EQ(describeCode(rig.session.openFile(number)), describeCode(SUPERR_SUCCESS)) << "it exists now";
    }
    EXPECT_EQ(file(rig, below(traits().containerRoot, {folderId(1)}))->children, 7u);
}

TEST_P(FamilySuite, ALargerSizeReCreatesTheFileEmptyWithItsAccessBytes) {
    const struct {
        std::uint32_t number;
        std::uint64_t requested;
    } cases[] = {{1, 100}, {6, 5000}, {7, 9}};
    for (const auto& c : cases) {
        SCOPED_TRACE("file " + std::to_string(c.number));
        FamilyRig rig(row());
        ASSERT_EQ(rig.connect(), SUPERR_SUCCESS);
        ASSERT_EQ(rig.openNewFile(folder(), c.number), SUPERR_SUCCESS);
        const zvsim::IsoPath path = below(traits().containerRoot, {folderId(), traits().files[c.number - 1].fid});
        const bytes access = file(rig, path)->access;
        const std::size_t size = file(rig, path)->data.size();
        ASSERT_EQ(rig.session.write(0, testPattern(size)), SUPERR_SUCCESS);

        std::uint64_t resulting = 0;
        ASSERT_EQ(describeCode(rig.session.chsize(c.requested, &resulting)), describeCode(SUPERR_SUCCESS));
        EXPECT_EQ(resulting, c.requested);
        const auto grown = file(rig, path);
        ASSERT_TRUE(grown);
        EXPECT_EQ(grown->data, bytes(c.requested, 0x00)) << "empty at the new size";
        EXPECT_EQ(zvsim::toHex(grown->access), zvsim::toHex(access));
        EXPECT_EQ(file(rig, below(traits().containerRoot, {folderId()}))->children, 1u);

        // The open file is the new one.
        std::uint64_t length = 0;
        EXPECT_EQ(rig.session.length(length), SUPERR_SUCCESS);
        EXPECT_EQ(length, c.requested);
        const bytes tail = testPattern(5, 3);
        EXPECT_EQ(rig.session.write(c.requested - 5, tail), SUPERR_SUCCESS);
        bytes read;
        EXPECT_EQ(rig.session.read(c.requested - 5, 5, read), SUPERR_SUCCESS);
        EXPECT_EQ(read, tail);
    }
}

// Writes and reads of file 3 at offsets on both sides of chunk boundaries, up to a transfer of
// three chunks and the whole file. After each write the card holds exactly the bytes written
// there and the earlier bytes everywhere else; reads at the offset and around it give what the
// card holds.
TEST_P(FamilySuite, WritesAndReadsAtAnyOffsetKeepEveryByteAcrossChunkBoundaries) {
    const std::size_t n = traits().chunkSize;
    const std::size_t size = traits().files[2].size;
    const struct {
        std::size_t offset, length;
    } cases[] = {
        {0, size},  // the whole file
        {0, 1},
        {0, n},
        {0, n + 1},
        {1, n},
        {n - 1, 2},
        {n, n},
        {10, 2 * n + 20},               // three chunks
        {size - 2 * n - 1, 2 * n + 1},  // three chunks up to the last byte
        {size - 1, 1},
        {size / 2 + 3, 7},
    };
    FamilyRig rig(row());
    ASSERT_EQ(rig.connect(), SUPERR_SUCCESS);
    ASSERT_EQ(rig.openNewFile(folder(), 3), SUPERR_SUCCESS);
    const zvsim::IsoPath path = below(traits().containerRoot, {folderId(), traits().files[2].fid});
    bytes expected(size, 0x00);
    std::uint32_t seed = 1;
    for (const auto& c : cases) {
        // A family that moves a whole file in one command (GOST) has no boundary inside the file:
        // the cases beyond it (their offsets wrap) are left out.
        if (c.offset >= size || c.length > size - c.offset) continue;
        SCOPED_TRACE("offset " + std::to_string(c.offset) + ", " + std::to_string(c.length) + " bytes");
        const bytes written = testPattern(c.length, seed++);
        std::uint64_t notTransferred = 99;
        ASSERT_EQ(describeCode(rig.session.write(c.offset, written, &notTransferred)), describeCode(SUPERR_SUCCESS));
        EXPECT_EQ(notTransferred, 0u);
        std::copy(written.begin(), written.end(), expected.begin() + static_cast<std::ptrdiff_t>(c.offset));
        const auto stored = file(rig, path);
        ASSERT_TRUE(stored);
        ASSERT_EQ(stored->data.size(), size);
        EXPECT_TRUE(stored->data == expected) << "the card holds other bytes than written";

        // The range written, and one byte more on each side where the file has it.
        const std::size_t before = c.offset > 0 ? 1 : 0;
        const std::size_t after = c.offset + c.length < size ? 1 : 0;
        const struct {
            std::size_t offset, length;
        } reads[] = {{c.offset, c.length}, {c.offset - before, c.length + before + after}};
        for (const auto& r : reads) {
            bytes read;
            notTransferred = 99;
            EXPECT_EQ(describeCode(rig.session.read(r.offset, r.length, read, &notTransferred)),
                      describeCode(SUPERR_SUCCESS))
                << "read at " << r.offset << ", " << r.length << " bytes";
            EXPECT_EQ(notTransferred, 0u);
            EXPECT_TRUE(read == bytes(expected.begin() + static_cast<std::ptrdiff_t>(r.offset),
                                      expected.begin() + static_cast<std::ptrdiff_t>(r.offset + r.length)))
                << "read at " << r.offset << ", " << r.length << " bytes";
        }
    }
    bytes whole;
    EXPECT_EQ(describeCode(rig.session.read(0, size, whole)), describeCode(SUPERR_SUCCESS));
    EXPECT_TRUE(whole == expected);
}

// A read that runs past the end copies the bytes the file holds and answers the shortfall;
// from the end of the file on there is nothing to read.
TEST_P(FamilySuite, AReadPastTheEndCopiesWhatTheFileHoldsAndReportsTheShortfall) {
    const std::size_t n = traits().chunkSize;
    const struct {
        std::uint32_t number;
        std::size_t offset, length;
        std::size_t copied;
    } cases[] = {
        {6, 0, 300, 296}, {6, 290, 10, 6}, {6, 295, 65534, 1},
        {6, 0, 296, 296}, {7, 4, 10, 4},   {3, 4096 - n - 5, 2 * n, n + 5},  // past the end in the second chunk
    };
    FamilyRig rig(row());
    ASSERT_EQ(rig.connect(), SUPERR_SUCCESS);
    ASSERT_EQ(rig.session.login(pin()), SUPERR_SUCCESS);
    ASSERT_EQ(rig.session.openFolder(folder(), true), SUPERR_SUCCESS);
    for (const auto& c : cases) {
        if (c.offset >= traits().files[c.number - 1].size) continue;  // no second chunk in the file
        SCOPED_TRACE("file " + std::to_string(c.number) + ", offset " + std::to_string(c.offset) + ", " +
                     std::to_string(c.length) + " bytes");
        ASSERT_EQ(traits().files[c.number - 1].size, c.offset + c.copied);
        ASSERT_EQ(rig.session.openFile(c.number, true), SUPERR_SUCCESS);
        const bytes content = testPattern(traits().files[c.number - 1].size, c.number);
        ASSERT_EQ(rig.session.write(0, content), SUPERR_SUCCESS);

        bytes read;
        std::uint64_t notTransferred = 0;
        EXPECT_EQ(describeCode(rig.session.read(c.offset, c.length, read, &notTransferred)),
                  describeCode(c.copied == c.length ? SUPERR_SUCCESS : SUPERR_SHORT_TRANSFER));
        EXPECT_EQ(notTransferred, c.length - c.copied);
        EXPECT_TRUE(read == bytes(content.begin() + static_cast<std::ptrdiff_t>(c.offset), content.end()));
    }
    // Nothing lies at or after the end.
    ASSERT_EQ(rig.session.openFile(6), SUPERR_SUCCESS);
    for (std::size_t offset : {296u, 400u}) {
        SCOPED_TRACE("offset " + std::to_string(offset));
        bytes read;
        EXPECT_EQ(describeCode(rig.session.read(offset, 10, read)), describeCode(SUPERR_END_OF_FILE));
        EXPECT_TRUE(read.empty());
    }
}

// Unlinking deletes that file of the open folder and nothing else: the other files keep their
// contents, and the file is gone until it is created again (empty).
TEST_P(FamilySuite, UnlinkDeletesOnlyThatFileOfTheOpenFolder) {
    FamilyRig rig(row());
    ASSERT_EQ(rig.connect(), SUPERR_SUCCESS);
    ASSERT_EQ(rig.openNewFile(folder(), 4), SUPERR_SUCCESS);
    const auto pathOf = [&](std::uint32_t number) {
        return below(traits().containerRoot, {folderId(), traits().files[number - 1].fid});
    };
    std::map<std::uint32_t, bytes> contents;
    for (std::uint32_t number : {4u, 5u, 3u}) {
        ASSERT_EQ(rig.session.openFile(number, true), SUPERR_SUCCESS);
        contents[number] = testPattern(traits().files[number - 1].size, number);
        ASSERT_EQ(rig.session.write(0, contents[number]), SUPERR_SUCCESS);
    }
    const zvsim::IsoPath folderPath = below(traits().containerRoot, {folderId()});
    ASSERT_EQ(file(rig, folderPath)->children, 3u);

    EXPECT_EQ(describeCode(rig.session.unlink(4)), describeCode(SUPERR_SUCCESS));
    EXPECT_FALSE(file(rig, pathOf(4)));
    EXPECT_EQ(file(rig, folderPath)->children, 2u);
    for (std::uint32_t number : {5u, 3u}) {
        SCOPED_TRACE("file " + std::to_string(number));
        const auto kept = file(rig, pathOf(number));
        ASSERT_TRUE(kept);
        EXPECT_TRUE(kept->data == contents[number]);
    }
    // The open file (3) stays open and readable.
    bytes read;
    EXPECT_EQ(describeCode(rig.session.read(0, 4096, read)), describeCode(SUPERR_SUCCESS));
    EXPECT_TRUE(read == contents[3]);

    EXPECT_EQ(describeCode(rig.session.openFile(4)), describeCode(SUPERR_FILE_NOT_FOUND));
    EXPECT_EQ(describeCode(rig.session.unlink(4)), describeCode(SUPERR_FILE_NOT_FOUND));
    EXPECT_FALSE(file(rig, pathOf(4)));

    ASSERT_EQ(describeCode(rig.session.openFile(4, true)), describeCode(SUPERR_SUCCESS));
    const auto again = file(rig, pathOf(4));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->data, bytes(traits().files[3].size, 0x00)) << "a new, empty file";
    EXPECT_EQ(describeCode(rig.session.read(0, traits().files[3].size, read)), describeCode(SUPERR_SUCCESS));
    EXPECT_EQ(read, bytes(traits().files[3].size, 0x00));
}

// Every operation that talks to the token, on a token whose transmissions fail: the host's
// transmit failure code never comes back as success, even when its low 16 bits are zero.
TEST_P(FamilySuite, AFailedTransmissionIsNeverAnsweredZero) {
    for (std::uint32_t failureCode : {0x8010002Fu, 0x00010000u, 0x00009000u}) {
        for (const HostOperation& operation : hostOperations(folder(), pin())) {
            SCOPED_TRACE(std::string(operation.name) + ", transmit code " + describeCode(failureCode));
            FamilyRig rig(row());
            ASSERT_EQ(rig.connect(), SUPERR_SUCCESS);
            ASSERT_EQ(rig.openNewFile(folder(), 3), SUPERR_SUCCESS);
            ASSERT_EQ(rig.session.logout(), SUPERR_SUCCESS);
            rig.interceptor.fail([](const bytes&) { return true; }, failureCode);
            const std::uint32_t code = operation.run(rig.session);
            // An operation that needs nothing of the token (an R2 restore) has nothing to fail.
            if (rig.interceptor.claimed() == 0) continue;
            EXPECT_EQ(describeCode(code), describeCode(operation.failedCode));
        }
    }
}

// A transfer of three chunks (one command on GOST) whose n-th command fails, for every command
// the transfer sends: never reported done.
TEST_P(FamilySuite, ATransferThatFailsPartWayIsNotReportedDone) {
    const std::size_t length = std::min<std::size_t>(2 * traits().chunkSize + 20, traits().files[2].size - 10);
    const auto transfer = [&](FamilyRig& rig, bool writing, std::uint64_t* notTransferred) {
        bytes data;
        return writing ? rig.session.write(10, testPattern(length, 2), notTransferred)
                       : rig.session.read(10, length, data, notTransferred);
    };
    const auto openRig = [&](FamilyRig& rig) {
        ASSERT_EQ(rig.connect(), SUPERR_SUCCESS);
        ASSERT_EQ(rig.openNewFile(folder(), 3), SUPERR_SUCCESS);
        ASSERT_EQ(rig.session.write(0, testPattern(traits().files[2].size, 5)), SUPERR_SUCCESS);
        rig.recorder.clear();
    };
    for (bool writing : {true, false}) {
        std::size_t commands = 0;  // what the whole transfer sends
        {
            FamilyRig rig(row());
            openRig(rig);
            ASSERT_FALSE(HasFatalFailure());
            ASSERT_EQ(transfer(rig, writing, nullptr), SUPERR_SUCCESS);
            commands = rig.apdus();
        }
        ASSERT_GT(commands, 0u);
        for (std::size_t failing = 0; failing < commands; ++failing) {
            SCOPED_TRACE(std::string(writing ? "write" : "read") + ", command " + std::to_string(failing) + " of " +
                         std::to_string(commands) + " fails");
            FamilyRig rig(row());
            openRig(rig);
            ASSERT_FALSE(HasFatalFailure());
            rig.interceptor.fail([](const bytes&) { return true; }, 0, failing, 1);
            std::uint64_t notTransferred = 0;
            EXPECT_NE(describeCode(transfer(rig, writing, &notTransferred)), describeCode(SUPERR_SUCCESS));
            EXPECT_EQ(rig.interceptor.claimed(), 1u);
            EXPECT_NE(notTransferred, 0u);
        }
    }
}

TEST_P(FamilySuite, WrongPinsCountDownAndTheRightPinRestoresTheCounters) {
    FamilyRig rig(row());
    ASSERT_EQ(describeCode(rig.connect()), describeCode(SUPERR_SUCCESS));
    ASSERT_EQ(counter(rig, 10, 10), (bytes{10, 10}));

    for (std::uint8_t left : {9, 8, 7}) {
        SCOPED_TRACE(int(left));
        std::uint32_t tries = kUntouched;
        EXPECT_EQ(describeCode(rig.session.login("00000000", &tries)), describeCode(SUPERR_WRONG_PIN));
        EXPECT_EQ(tries, reported(left));
        EXPECT_EQ(counter(rig, left, 10), (bytes{left, 10}));
    }
    EXPECT_FALSE(userVerified(rig));

    rig.recorder.clear();
    std::uint32_t tries = kUntouched;
    EXPECT_EQ(describeCode(rig.session.login(pin(), &tries)), describeCode(SUPERR_SUCCESS));
    EXPECT_EQ(tries, reported(10));
    EXPECT_EQ(counter(rig, 10, 10), (bytes{10, 10}));
    EXPECT_TRUE(userVerified(rig));
    // One authentication; the PIN itself travels only where the family sends it.
    EXPECT_EQ(rig.count(traits().authenticateClass, traits().authenticateInstruction), 1u);
    const std::string pinText = pin();
    const std::string pinHex = zvsim::toHex(bytes(pinText.begin(), pinText.end()));
    std::size_t carried = 0;
    for (const std::string& command : rig.commands()) carried += command.find(pinHex) != std::string::npos;
    EXPECT_EQ(carried, traits().pinInPlain ? 1u : 0u);
}

TEST_P(FamilySuite, TheCardBlocksThePinAfterItsLastTry) {
    FamilyRig rig(row());
    ASSERT_EQ(rig.connect(), SUPERR_SUCCESS);
    for (int left = 9; left >= 0; --left) {
        std::uint32_t tries = kUntouched;
        ASSERT_EQ(describeCode(rig.session.login("00000000", &tries)), describeCode(SUPERR_WRONG_PIN)) << left;
        ASSERT_EQ(tries, reported(std::uint32_t(left)));
    }
    for (const std::string& attempt : {std::string("00000000"), pin()}) {
        SCOPED_TRACE(attempt);
        std::uint32_t tries = kUntouched;
        EXPECT_EQ(describeCode(rig.session.login(attempt, &tries)), describeCode(SUPERR_PIN_BLOCKED));
        EXPECT_EQ(tries, traits().blockedTriesReported.value_or(reported(0)));
    }
    EXPECT_EQ(counter(rig, 0, 10), (bytes{0, 10}));
    EXPECT_FALSE(userVerified(rig));
}

// Login, change, restore after the card was reset, logout, then only the new PIN works. The
// change command carries the key the new PIN derives (computed here on the card's side).
TEST_P(FamilySuite, LoginChangeLogoutLoginWithTheNewPin) {
    FamilyRig rig(row());
    ASSERT_EQ(rig.connect(), SUPERR_SUCCESS);
    ASSERT_EQ(describeCode(rig.session.login(pin())), describeCode(SUPERR_SUCCESS));

    const std::string newPin = "87654321";
    rig.recorder.clear();
    ASSERT_EQ(describeCode(rig.session.passwdChange(newPin)), describeCode(SUPERR_SUCCESS));
    const bytes newKey = traits().userKey(row(), newPin);
    const std::vector<std::string> sent = rig.commands();
    const std::string keyChange = traits().keyChange(row(), newKey);
    EXPECT_EQ(std::count_if(sent.begin(), sent.end(),
                            [&](const std::string& command) { return bool(commandsMatch({command}, {keyChange})); }),
              1)
        << ::testing::PrintToString(sent);
    std::size_t changes = 0;
    for (const auto& [cla, ins] : traits().keyChangeInstructions) changes += rig.count(cla, ins);
    EXPECT_EQ(changes, traits().keyChangeCommands ? traits().keyChangeCommands(row()) : 1u);
    EXPECT_EQ(userPinKeyOf(traits(), *rig.token), newKey);

    // The stored PIN is now the new one: a restore after a power cycle replays it.
    rig.token->reset();
    ASSERT_FALSE(userVerified(rig));
    EXPECT_EQ(describeCode(rig.session.restore()), describeCode(SUPERR_SUCCESS));
    EXPECT_TRUE(userVerified(rig));
    EXPECT_EQ(counter(rig, 10, 10), (bytes{10, 10}));

    ASSERT_EQ(describeCode(rig.session.logout()), describeCode(SUPERR_SUCCESS));
    EXPECT_FALSE(userVerified(rig));
    std::uint32_t tries = kUntouched;
    EXPECT_EQ(describeCode(rig.session.login(pin(), &tries)), describeCode(SUPERR_WRONG_PIN));
    EXPECT_EQ(tries, reported(9));
    tries = kUntouched;
    EXPECT_EQ(describeCode(rig.session.login(newPin, &tries)), describeCode(SUPERR_SUCCESS));
    EXPECT_EQ(tries, reported(10));
    EXPECT_TRUE(userVerified(rig));
}

TEST_P(FamilySuite, PrimeIsLogin) {
    FamilyRig rig(row());
    ASSERT_EQ(rig.connect(), SUPERR_SUCCESS);
    std::uint32_t tries = kUntouched;
    EXPECT_EQ(describeCode(rig.session.prime("00000000", &tries)), describeCode(SUPERR_WRONG_PIN));
    EXPECT_EQ(tries, reported(9));
    EXPECT_EQ(counter(rig, 9, 10), (bytes{9, 10}));
    tries = kUntouched;
    EXPECT_EQ(describeCode(rig.session.prime(pin(), &tries)), describeCode(SUPERR_SUCCESS));
    EXPECT_EQ(tries, reported(10));
    EXPECT_TRUE(userVerified(rig));
    // The primed PIN is stored like a logged-in one: a change is allowed.
    EXPECT_EQ(describeCode(rig.session.passwdChange("abcdef")), describeCode(SUPERR_SUCCESS));
    EXPECT_EQ(userPinKeyOf(traits(), *rig.token), traits().userKey(row(), "abcdef"));
}

// Restore after the host re-connected: the applet dialogue again and, while a PIN is stored,
// the login replayed.
TEST_P(FamilySuite, RestoreAfterLoginReplaysTheLogin) {
    FamilyRig rig(row());
    ASSERT_EQ(rig.connect(), SUPERR_SUCCESS);
    ASSERT_EQ(rig.session.login(pin()), SUPERR_SUCCESS);
    rig.token->reset();  // what the host's re-connect does to the card
    ASSERT_FALSE(userVerified(rig));
    rig.recorder.clear();
    EXPECT_EQ(describeCode(rig.session.restore()), describeCode(SUPERR_SUCCESS));
    EXPECT_TRUE(
        commandsMatch(rig.commands(), joined({traits().appletDialogue, traits().readIdentifier, traits().login})));
    EXPECT_TRUE(userVerified(rig));
}

TEST_P(FamilySuite, RestoreAfterLogoutIsOnlyTheAppletDialogue) {
    FamilyRig rig(row());
    ASSERT_EQ(rig.connect(), SUPERR_SUCCESS);
    EXPECT_EQ(describeCode(rig.session.restore()), describeCode(SUPERR_SUCCESS));
    EXPECT_TRUE(commandsMatch(rig.commands(), traits().appletDialogue));

    ASSERT_EQ(rig.session.login(pin()), SUPERR_SUCCESS);
    ASSERT_EQ(rig.session.logout(), SUPERR_SUCCESS);
    rig.recorder.clear();
    EXPECT_EQ(describeCode(rig.session.restore()), describeCode(SUPERR_SUCCESS));
    EXPECT_TRUE(commandsMatch(rig.commands(), traits().appletDialogue));
    EXPECT_FALSE(userVerified(rig));
}

// Container files carry the user PIN in their access bytes: key files can be read, and every
// file written, only after a real login.
TEST_P(FamilySuite, UserPinFilesOpenOnlyAfterLogin) {
    auto pattern = [](std::size_t size, std::uint8_t seed) {
        bytes data(size);
        for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<std::uint8_t>(seed + i * 7);
        return data;
    };
    // File 1 holds key material (read and write need the PIN); file 3 is a header (write only).
    const struct {
        std::uint32_t number;
        std::uint32_t readLoggedOut;
    } files[] = {{1, SUPERR_FAILURE}, {3, SUPERR_SUCCESS}};

    FamilyRig rig(row());
    ASSERT_EQ(rig.connect(), SUPERR_SUCCESS);
    ASSERT_EQ(describeCode(rig.session.login(pin())), describeCode(SUPERR_SUCCESS));
    ASSERT_EQ(describeCode(rig.session.openFolder(folder(), true)), describeCode(SUPERR_SUCCESS));
    for (const auto& f : files) {
        ASSERT_EQ(describeCode(rig.session.openFile(f.number, true)), describeCode(SUPERR_SUCCESS));
        ASSERT_EQ(describeCode(rig.session.write(0, pattern(32, 1))), describeCode(SUPERR_SUCCESS));
        ASSERT_EQ(rig.session.closeFile(), SUPERR_SUCCESS);
    }
    ASSERT_EQ(describeCode(rig.session.logout()), describeCode(SUPERR_SUCCESS));

    for (const auto& f : files) {
        SCOPED_TRACE(f.number);
        ASSERT_EQ(describeCode(rig.session.openFile(f.number)), describeCode(SUPERR_SUCCESS));
        bytes data;
        EXPECT_EQ(describeCode(rig.session.read(0, 32, data)), describeCode(f.readLoggedOut));
        if (f.readLoggedOut == SUPERR_SUCCESS) {
            EXPECT_EQ(data, pattern(32, 1));
        }
        EXPECT_EQ(describeCode(rig.session.write(0, pattern(32, 2))), describeCode(SUPERR_FAILURE));
        EXPECT_EQ(rig.session.closeFile(), SUPERR_SUCCESS);
    }

    ASSERT_EQ(describeCode(rig.session.login(pin())), describeCode(SUPERR_SUCCESS));
    for (const auto& f : files) {
        SCOPED_TRACE(f.number);
        ASSERT_EQ(describeCode(rig.session.openFile(f.number)), describeCode(SUPERR_SUCCESS));
        bytes data;
        EXPECT_EQ(describeCode(rig.session.read(0, 32, data)), describeCode(SUPERR_SUCCESS));
        EXPECT_EQ(data, pattern(32, 1));  // the refused writes changed nothing
        EXPECT_EQ(describeCode(rig.session.write(0, pattern(32, 3))), describeCode(SUPERR_SUCCESS));
        EXPECT_EQ(describeCode(rig.session.read(0, 32, data)), describeCode(SUPERR_SUCCESS));
        EXPECT_EQ(data, pattern(32, 3));
        EXPECT_EQ(rig.session.closeFile(), SUPERR_SUCCESS);
    }
}

// A registered context that never connected has no stored PIN: the change is refused as on a
// token without a login; the other PIN entries need a token.
TEST_P(FamilySuite, ChangeWithoutATokenAnswersWrongPinAndSendsNothing) {
    FamilyRig rig(row());
    ASSERT_EQ(describeCode(rig.session.registerContext()), describeCode(SUPERR_SUCCESS));
    EXPECT_EQ(describeCode(rig.session.passwdChange("abcdef")), describeCode(SUPERR_WRONG_PIN));
    EXPECT_EQ(describeCode(rig.session.login(pin())), describeCode(SUPERR_UNEXPECTED));
    EXPECT_EQ(describeCode(rig.session.logout()), describeCode(SUPERR_UNEXPECTED));
    EXPECT_EQ(rig.apdus(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Registry, FamilySuite, ::testing::ValuesIn(zvsim::virtualCards()), rowName);

}  // namespace
}  // namespace e2e
