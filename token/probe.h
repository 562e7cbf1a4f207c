#pragma once
// Which applet on a token holds the key containers.

#include "token/vuvozez.h"

namespace vuvozez {

// Directory that holds the container folders, relative to the applet's file system.
extern const path_t kContainerRoot;

// Selects each known family in turn; of those that answer, the last with directories under the
// container root is chosen, or else the first. Raises 0xFFFF when none answers. The chosen
// applet is not selected again: the token's current applet is whichever was tried last.
unsigned short ProbeContainerApplet(IToken& token);

}  // namespace vuvozez
