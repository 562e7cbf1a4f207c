#pragma once
// Saving a virtual Wardshell token and bringing it back: model, options, memory, PIN objects with
// their counters and keys, every file and the DF names, in the versioned binary form of the
// virtual cards' state files, closed by its digest.
//
// Version 1: "ZVWARDSH" u16 version
//   u8 model  u8 flags (bit 0: no base directory at personalisation)  u8 userPin
//   u8 serialLength serial  u32 totalMemory  u16 answerChunk  u8 lengthForm  u8 randomLength
//   u8 primeLength prime  u8 generatorLength generator
//   the PIN objects and the file tree (sim/state_file.h)
//   u16 nameCount, per name: u8 pathLength path(u16 each) name(16)
//   the key section when the card holds keys (sim/card_keys.h)
//   digest
#include <memory>

#include "sim/state_file.h"
#include "sim/wardshell/wardshell_card.h"

namespace zvsim {

constexpr std::uint16_t kWardshellStateVersion = 1;

bytes saveWardshellCardState(const WardshellCard& card);
// Rebuilds a card from saved state; throws StateError for anything that is not a whole,
// consistent state of this version (every length is checked against the data).
std::unique_ptr<WardshellCard> loadWardshellCardState(const bytes& state);

}  // namespace zvsim
