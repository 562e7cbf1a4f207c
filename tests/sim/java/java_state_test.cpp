// The virtual Java token's state: what is saved comes back whole (applets, FIPS mode, serial,
// marker, PIN objects with counters and keys, files), and a damaged state is refused.
#include <gtest/gtest.h>

#include "sim/java/java_state.h"

namespace {

using namespace zvsim;

// The card is saved and loaded with no step in between, and the original object is left untouched,
// so every check below compares the loaded card with the card it came from.
TEST(JavaState, ASavedTokenComesBackWhole) {
    JavaCard card(JavaModel::Java10b, {{JavaAppletKind::Java, false}, {JavaAppletKind::Zovev, true}},
                  hex("01 02 03 04 05 06 07 08"));
    JavaApplet& zovev = *card.applet(JavaAppletKind::Zovev);
    // The folder is added under 3F00/6666/5000. That DF is in this applet's tree because it was
    // built with the second flag set; without it, find would give nothing to dereference.
    IsoFile& folder = zovev.fileSystem().addDf(*zovev.fileSystem().find({0x3F00, 0x6666, 0x5000}), 0xE00E, 0x00);
    zovev.fileSystem().addEf(folder, 0xF001, 5, 0x11, 0x11).data = hex("AA BB CC DD EE");
    zovev.setChangeMarker(hex("01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 FF"));
    // The counter is set by hand before saving, so the PIN loop below also compares a counter that
    // was changed after construction.
    zovev.security().pin(kJavaUserPin2)->triesLeft = 3;

    const std::unique_ptr<JavaCard> loaded = loadJavaCardState(saveJavaCardState(card));
    EXPECT_EQ(loaded->model(), JavaModel::Java10b);
    ASSERT_EQ(loaded->applets().size(), 2u);
    const JavaApplet& back = *loaded->applet(JavaAppletKind::Zovev);
    EXPECT_TRUE(back.options().fips);
    EXPECT_FALSE(loaded->applet(JavaAppletKind::Java)->options().fips);
    EXPECT_EQ(loaded->serial(), hex("01 02 03 04 05 06 07 08"));
    EXPECT_EQ(back.changeMarker(), zovev.changeMarker());
    EXPECT_EQ(back.salt(), zovev.salt());
    const IsoFile* file = back.fileSystem().find({0x3F00, 0x6666, 0x5000, 0xE00E, 0xF001});
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->data, hex("AA BB CC DD EE"));
    // Equal free memory shows that the loaded file system counts the added files' sizes the same
    // way as the original.
    EXPECT_EQ(back.fileSystem().memoryFree(), zovev.fileSystem().memoryFree());
    ASSERT_EQ(back.security().pins().size(), zovev.security().pins().size());
    // Each PIN is looked up by its reference rather than by its position, so the loaded list may
    // keep the PINs in any order.
    for (const PinObject& pin : zovev.security().pins()) {
        const PinObject* other = back.security().pin(pin.reference);
        ASSERT_NE(other, nullptr);
        EXPECT_EQ(other->key, pin.key);
        EXPECT_EQ(other->triesLeft, pin.triesLeft);
    }
}

TEST(JavaState, ADamagedStateIsRefused) {
    const JavaCard card(JavaModel::Java10, {{JavaAppletKind::Java, false}});
    const bytes state = saveJavaCardState(card);
    // The cuts cover an empty input, a short prefix, half the state and everything but the last
    // byte. For a 200-byte state these are 0, 10, 100 and 199, and each prefix must throw
    // StateError rather than load.
    for (std::size_t cut : {std::size_t(0), std::size_t(10), state.size() / 2, state.size() - 1}) {
        EXPECT_THROW(loadJavaCardState(bytes(state.begin(), state.begin() + static_cast<std::ptrdiff_t>(cut))),
                     StateError)
            << cut;
    }
    // Each copy differs from the sound state in the lowest bit of one byte, near the start, in the
    // middle or at the very end, and each single change must be refused.
    for (std::size_t at : {std::size_t(3), std::size_t(12), state.size() / 2, state.size() - 1}) {
        bytes flipped = state;
        flipped[at] ^= 0x01;
        EXPECT_THROW(loadJavaCardState(flipped), StateError) << at;
    }
}

}  // namespace
