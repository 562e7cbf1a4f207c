#pragma once
// The Java models' rows of the virtual card registry: for each model a Java-only card (its
// default), a Zovev-only card, a card with both, and FIPS-mode cards of either applet; and the
// Java applet hosted by a PRO32 card.
#include <vector>

#include "sim/java/java_card.h"
#include "sim/registry.h"

namespace zvsim {

std::vector<VirtualCardRow> javaRows(JavaModel model);
// The Java applet beside the PRO card profile on a PRO32 ("pro+java"); on a blank card the PRO
// profile, first in probe order, holds the containers.
VirtualCardRow javaProRow();

}  // namespace zvsim
