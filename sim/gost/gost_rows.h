#pragma once
// The registry row of the token with the GOST applet alone (sim/applet_token.h).
#include "sim/gost/gost_applet.h"
#include "sim/registry.h"

namespace zvsim {

VirtualCardRow gostRow();
// The token's GOST applet; nullptr where it has none.
GostApplet* gostApplet(const Token& card);

}  // namespace zvsim
