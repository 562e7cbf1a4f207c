#pragma once
// Saving a virtual R2 token and bringing it back.
//
// Version 1: "ZVR2TSIM" u16 version  u8 serialLength(4) serial  u32 totalMemory  u8 colour
//   the PIN objects and the file tree, then the digest (sim/state_file.h)
#include <memory>

#include "sim/r2/r2_card.h"
#include "sim/state_file.h"

namespace zvsim {

bytes saveR2CardState(const R2Card& card);
// Throws StateError for anything that is not a whole, consistent state of this version.
std::unique_ptr<R2Card> loadR2CardState(const bytes& state);

}  // namespace zvsim
