#pragma once
// The R2 model's row of the virtual card registry.
#include "sim/registry.h"

namespace zvsim {

VirtualCardRow r2Row();

}  // namespace zvsim
