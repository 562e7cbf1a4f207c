#pragma once
// Saving a virtual Java token and bringing it back, in the versioned form of the virtual cards'
// state files closed by its digest.
//
// Version 1: "ZVJAVSIM" u16 version  u8 model  u8 appletCount, then per applet:
//   u8 kind (0 Java, 1 Zovev)  u8 flags (bit 0: FIPS)  u8 serialLength serial  u8 colour
//   u8 dateLength date  u8 versionLength version  u32 totalMemory  u8 markerLength(16) marker
//   the PIN objects and the file tree (sim/state_file.h)
// then, for each applet that holds keys: u8 appletIndex and its key section (sim/card_keys.h);
// then the digest.
#include <memory>

#include "sim/java/java_card.h"
#include "sim/state_file.h"

namespace zvsim {

constexpr std::uint16_t kJavaStateVersion = 1;

// One applet's part of a state: its options, change marker, PIN objects and file tree.
struct SavedJavaApplet {
    JavaAppletSpec wanted;
    JavaAppletOptions options;
    bytes marker;
    std::vector<PinObject> pins;
    std::unique_ptr<IsoFile> tree;
};
void writeJavaApplet(StateWriter& writer, const JavaApplet& applet);
// Throws StateError for a part that is not whole and consistent.
SavedJavaApplet readJavaApplet(StateReader& reader);
// Gives a freshly made applet of the saved kind its saved state.
void restoreJavaApplet(JavaApplet& applet, SavedJavaApplet&& saved);

bytes saveJavaCardState(const JavaCard& card);
// Throws StateError for anything that is not a whole, consistent state of this version.
std::unique_ptr<JavaCard> loadJavaCardState(const bytes& state);

}  // namespace zvsim
