#pragma once
// The Wardshell models' rows of the virtual card registry.
#include "sim/registry.h"
#include "sim/wardshell/wardshell_model.h"

namespace zvsim {

VirtualCardRow wardshellRow(WardshellModel model);

}  // namespace zvsim
