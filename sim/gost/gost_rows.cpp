/*
 * Builds the registry row for the token that carries only the GOST applet, taking its name and
 * handler from the applet token model at index 0, and finds that applet on a given token.
 */
#include "sim/gost/gost_rows.h"

#include "sim/applet_token.h"
#include "sim/gost/gost_state.h"

namespace zvsim {

namespace {

using GostToken = OneAppletToken<GostApplet, GostCardOptions, kGostApplet, kGostAid, &writeGostApplet, &readGostApplet>;
constexpr std::size_t kJava10 = 0;

}  // namespace

VirtualCardRow gostRow() {
    const AppletTokenModel& profile = appletTokenModels()[kJava10];
    return CardRows<GostToken>::row<kJava10>("GOST", profile.name, profile.handleFunction, "gost", kGostDefaultUserPin);
}

GostApplet* gostApplet(const Token& card) { return GostToken::appletOf(card); }

}  // namespace zvsim
