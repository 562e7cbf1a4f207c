#pragma once
// The registry rows of the tokens with two families' applets.
#include <vector>

#include "sim/registry.h"

namespace zvsim {

// GOST and DataStore together ("gost+datastore") and DataStore beside the PRO card profile on a
// PRO32 ("pro+datastore").
std::vector<VirtualCardRow> appletTokenRows();
// The Java applet beside the PRO card profile on a PRO32 ("pro+java"); on a blank card the PRO
// profile, first in probe order, holds the containers.
VirtualCardRow javaProRow();

}  // namespace zvsim
