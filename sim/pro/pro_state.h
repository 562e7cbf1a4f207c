#pragma once
// Saving a virtual PRO token and bringing it back: the whole persistent card state (model,
// options, memory, PIN objects with their counters and keys, every file) in the versioned binary
// form of the virtual cards' state files, closed by its digest.
//
// Version 1: "ZVPROSIM" u16 version
//   u8 model  u8 flags (bit 0: FIPS)  u8 modeByte  u8 listingPageEntries
//   u8 serialLength(6) serial  u32 totalMemory
//   the PIN objects and the file tree (sim/state_file.h), the key section when the card holds
//   keys (sim/card_keys.h), then the digest
#include <memory>
#include <string>

#include "sim/pro/pro_card.h"
#include "sim/state_file.h"

namespace zvsim {

constexpr std::uint16_t kProStateVersion = 1;

bytes saveProCardState(const ProCard& card);
// Rebuilds a card from saved state; throws StateError for anything that is not a whole,
// consistent state of this version (every length is checked against the data).
std::unique_ptr<ProCard> loadProCardState(const bytes& state);

// The same through a file (saveStateFile, loadStateFile). Failures throw StateError.
void saveProCardFile(const ProCard& card, const std::string& path);
std::unique_ptr<ProCard> loadProCardFile(const std::string& path);

}  // namespace zvsim
