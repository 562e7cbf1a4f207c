#pragma once
// The registry rows of the tokens that carry the GOST and DataStore applets.
#include <vector>

#include "sim/registry.h"

namespace zvsim {

std::vector<VirtualCardRow> appletTokenRows();

}  // namespace zvsim
