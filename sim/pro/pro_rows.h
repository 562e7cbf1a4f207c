#pragma once
// The PRO models' rows of the virtual card registry.
#include "sim/pro/pro_model.h"
#include "sim/registry.h"

namespace zvsim {

VirtualCardRow proRow(ProModel model);

}  // namespace zvsim
