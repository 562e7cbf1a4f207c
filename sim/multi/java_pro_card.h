#pragma once
// The Java applet beside the PRO card profile: a PRO32 card whose card OS, present by ATR, also
// hosts the Java applet selected by AID, so that a connect has two applets to choose from.
//
// State version 1: "ZVPJVSIM" u16 version  u32 length, the PRO token's own state (sim/pro/pro_state.h)
//   u8 appletCount, then each applet as in the Java token's state (sim/java/java_state.h)
//   then the digest (sim/state_file.h)
#include <memory>
#include <vector>

#include "sim/java/java_card.h"
#include "sim/pro/pro_card.h"

namespace zvsim {

constexpr std::uint16_t kJavaProStateVersion = 1;

// A fresh PRO32 card with these applets; the serial, when not empty, is the PRO profile's token
// identifier (the applets keep their own).
std::unique_ptr<ProCard> freshJavaProCard(const std::vector<JavaAppletSpec>& applets, const bytes& serial);
// The hosted applet of that kind; nullptr when the card has none.
JavaApplet* hostedJavaApplet(const Token& card, JavaAppletKind kind);

bytes saveJavaProCardState(const ProCard& card);
// Throws StateError for anything that is not a whole, consistent state of this version.
std::unique_ptr<ProCard> loadJavaProCardState(const bytes& state);

}  // namespace zvsim
