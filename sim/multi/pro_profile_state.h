#pragma once
// The PRO card profile inside the state of a PRO32 token that hosts other applets:
//   u32 length, the PRO token's own state (sim/pro/pro_state.h)
#include <memory>

#include "sim/pro/pro_card.h"
#include "sim/state_file.h"

namespace zvsim {

void writeProProfile(StateWriter& writer, const ProCard& card);
// Throws StateError for a state that is not sound or of a model other than the PRO32.
std::unique_ptr<ProCard> readProProfile(StateReader& reader);

}  // namespace zvsim
