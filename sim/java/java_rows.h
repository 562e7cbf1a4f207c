#pragma once
// The Java models' rows of the virtual card registry: for each model a Java-only card (its
// default), a Zovev-only card, a card with both, and FIPS-mode cards of either applet.
#include <vector>

#include "sim/java/java_card.h"
#include "sim/registry.h"

namespace zvsim {

std::vector<VirtualCardRow> javaRows(JavaModel model);

}  // namespace zvsim
