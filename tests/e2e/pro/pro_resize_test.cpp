// Resizing container files on a virtual PRO token: files never shrink, and the token's free
// memory bounds their growth.
#include <gtest/gtest.h>

#include "pro_fixture.h"

using namespace zvhost;
using namespace e2e;
using zvsim::ProModel;

namespace {

TEST(ProResize, ASizeNotAboveTheCurrentOneLeavesTheFileAlone) {
    ProRig rig;
    ASSERT_EQ(rig.connect(), SUPERR_SUCCESS);
    ASSERT_EQ(rig.openNewFile("A1B2", 1), SUPERR_SUCCESS);  // 64 bytes
    const bytes data = testPattern(64);
    ASSERT_EQ(rig.session.write(0, data), SUPERR_SUCCESS);
    for (std::uint64_t requested : {0u, 32u, 63u, 64u}) {
        SCOPED_TRACE("resize to " + std::to_string(requested));
        rig.recorder.clear();
        std::uint64_t resulting = 0;
        EXPECT_EQ(describeCode(rig.session.chsize(requested, &resulting)), describeCode(SUPERR_SUCCESS));
        EXPECT_EQ(resulting, 64u);
        EXPECT_EQ(*rig.card.fileContent(containerPath({0xA1B2, 0xF001})), data);
        EXPECT_EQ(rig.count(0x00, 0xE4) + rig.count(0x00, 0xE0) + rig.count(0x00, 0xD6), 0u);
    }
}

// Growth is bounded by the current size plus the free memory the token reports.
TEST(ProResize, GrowingBeyondFreeMemoryIsRefusedAndKeepsTheFile) {
    ProRig rig(ProModel::Pro16);
    ASSERT_EQ(rig.connect(), SUPERR_SUCCESS);
    ASSERT_EQ(rig.openNewFile("A1B2", 1), SUPERR_SUCCESS);
    const zvsim::IsoPath path = containerPath({0xA1B2, 0xF001});
    const bytes data = testPattern(64);
    ASSERT_EQ(rig.session.write(0, data), SUPERR_SUCCESS);
    rig.card.setMemoryFree(1000);

    std::uint64_t resulting = 0;
    rig.recorder.clear();
    EXPECT_EQ(describeCode(rig.session.chsize(64 + 1000, &resulting)), describeCode(SUPERR_NO_SPACE));
    EXPECT_EQ(resulting, 64u) << "the current size";
    EXPECT_EQ(*rig.card.fileContent(path), data);
    EXPECT_EQ(rig.count(0x00, 0xE4), 0u);
    EXPECT_EQ(rig.count(0x00, 0xCA), 1u) << "the free memory was asked";
}

}  // namespace
