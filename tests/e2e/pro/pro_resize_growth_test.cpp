// Growing container files on a virtual PRO token: the file is re-created empty at the new size
// in its own folder, the token's free memory bounds the growth, and a resize that fails
// part-way loses nothing.
#include <gtest/gtest.h>

#include "pro_fixture.h"

using namespace zvhost;
using namespace e2e;
using zvsim::ProModel;

namespace {

// Held back from the committed suite: these fail on the module as it stands. A growing resize
// asks for the free memory (which selects the application directory) and then reads the old
// contents without selecting the file again, so it answers end of file (0x3005).

// Growth is bounded by the current size plus the free memory the token reports: just below
// that bound the file grows.
TEST(ProResize, GrowingJustWithinFreeMemoryIsAllowed) {
    ProRig rig(ProModel::Pro16);
    ASSERT_EQ(rig.connect(), SUPERR_SUCCESS);
    ASSERT_EQ(rig.openNewFile("A1B2", 1), SUPERR_SUCCESS);
    const zvsim::IsoPath path = containerPath({0xA1B2, 0xF001});
    ASSERT_EQ(rig.session.write(0, testPattern(64)), SUPERR_SUCCESS);
    rig.card.setMemoryFree(1000);

    std::uint64_t resulting = 0;
    EXPECT_EQ(describeCode(rig.session.chsize(64 + 999, &resulting)), describeCode(SUPERR_SUCCESS));
    EXPECT_EQ(resulting, 64u + 999u);
    EXPECT_EQ(rig.card.file(path)->data.size(), 64u + 999u);
}

// After a close or another open folder, the file is re-created where it was, not in the
// folder that is open at the time of the resize.
TEST(ProResize, TheFileIsReCreatedInItsOwnFolder) {
    for (bool openAnother : {false, true}) {
        SCOPED_TRACE(openAnother ? "another folder open" : "folder closed");
        ProRig rig;
        ASSERT_EQ(rig.connect(), SUPERR_SUCCESS);
        ASSERT_EQ(rig.openNewFile("A1B2", 6), SUPERR_SUCCESS);
        if (openAnother)
            ASSERT_EQ(rig.session.openFolder("C3D4", true), SUPERR_SUCCESS);
        else
            ASSERT_EQ(rig.session.closeFolder(), SUPERR_SUCCESS);

        std::uint64_t resulting = 0;
        ASSERT_EQ(describeCode(rig.session.chsize(500, &resulting)), describeCode(SUPERR_SUCCESS));
        EXPECT_EQ(resulting, 500u);
        ASSERT_NE(rig.card.file(containerPath({0xA1B2, 0xF006})), nullptr);
        EXPECT_EQ(rig.card.file(containerPath({0xA1B2, 0xF006}))->data.size(), 500u);
        EXPECT_EQ(rig.card.file(containerPath({0xC3D4, 0xF006})), nullptr);
        EXPECT_EQ(rig.card.file(containerPath({0xF006})), nullptr);
    }
}

// The token refuses the re-creation at the new size: the file comes back at its old size with
// its old contents, and the host gets the refusal's code.
TEST(ProResize, AFailedReCreationPutsTheOldFileBack) {
    const struct {
        const char* name;
        bool transmitFails;
        std::uint16_t statusWord;
        std::uint32_t expected;
    } cases[] = {
        {"no room", false, 0x6A84, SUPERR_NO_SPACE},
        {"refused", false, 0x6982, SUPERR_FAILURE},
        {"transmission failure", true, 0, SUPERR_FAILURE},
    };
    for (const ProModelCase& model : proModels()) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(model.model.uiName) + ", " + c.name);
            ProRig rig(model.card);
            ASSERT_EQ(rig.connect(), SUPERR_SUCCESS);
            ASSERT_EQ(rig.openNewFile("A1B2", 2), SUPERR_SUCCESS);  // 80 bytes, a key file
            const zvsim::IsoPath path = containerPath({0xA1B2, 0xF002});
            const bytes access = rig.card.file(path)->access;
            const bytes data = testPattern(80);
            ASSERT_EQ(rig.session.write(0, data), SUPERR_SUCCESS);

            // The first CREATE FILE after the removal is the one at the new size.
            if (c.transmitFails)
                rig.interceptor.fail(startsWith("00 E0"), 0, 0, 1);
            else
                rig.interceptor.answer(startsWith("00 E0"), zvsim::status(c.statusWord), 0, 1);
            std::uint64_t resulting = 0;
            EXPECT_EQ(describeCode(rig.session.chsize(200, &resulting)), describeCode(c.expected));
            EXPECT_EQ(rig.interceptor.claimed(), 1u);
            EXPECT_EQ(rig.count(0x00, 0xE4), 1u) << "the file was removed";

            const zvsim::IsoFile* file = rig.card.file(path);
            ASSERT_NE(file, nullptr) << "the file is lost";
            EXPECT_EQ(file->data, data);
            EXPECT_EQ(zvsim::toHex(file->access), zvsim::toHex(access));
            bytes read;
            EXPECT_EQ(rig.session.read(0, 80, read), SUPERR_SUCCESS);
            EXPECT_EQ(read, data);
        }
    }
}

// The old contents are read before anything is removed; when they cannot be read (a key file
// without the user PIN), the resize fails and removes nothing.
TEST(ProResize, AResizeThatCannotReadTheOldContentsRemovesNothing) {
    ProRig rig;
    ASSERT_EQ(rig.connect(), SUPERR_SUCCESS);
    ASSERT_EQ(rig.openNewFile("A1B2", 1), SUPERR_SUCCESS);
    const zvsim::IsoPath path = containerPath({0xA1B2, 0xF001});
    const bytes data = testPattern(64);
    ASSERT_EQ(rig.session.write(0, data), SUPERR_SUCCESS);
    ASSERT_EQ(rig.session.logout(), SUPERR_SUCCESS);

    rig.recorder.clear();
    std::uint64_t resulting = 0;
    EXPECT_EQ(describeCode(rig.session.chsize(100, &resulting)), describeCode(SUPERR_FAILURE));
    EXPECT_EQ(rig.count(0x00, 0xE4), 0u);
    EXPECT_EQ(rig.count(0x00, 0xE0), 0u);
    ASSERT_NE(rig.card.file(path), nullptr);
    EXPECT_EQ(*rig.card.fileContent(path), data);
}

}  // namespace
