#pragma once
// Saving a virtual PRO token and bringing it back: the whole persistent card state (model,
// options, memory, PIN objects with their counters and keys, every file) in a versioned binary
// format closed by a SHA-256 digest. Session state (verified PINs, selection) is not kept: a token
// kept in a file is a token out of the reader.
//
// Format, version 1 (numbers big-endian):
//   "ZVPROSIM" u16 version
//   u8 model  u8 flags (bit 0: FIPS)  u8 modeByte  u8 listingPageEntries
//   u8 serialLength(6) serial  u32 totalMemory
//   u8 pinCount, per PIN: u8 reference  u8 pathLength path(u16 each)  u8 triesLeft  u8 triesMax  u8 keyLength key
//   file tree from the MF, depth first: u16 fid  u8 type(1 EF, 2 DF)  u8 accessLength access
//       EF: u16 size  data     DF: u16 childCount  children
//   32-byte SHA-256 of everything before it
#include <memory>
#include <stdexcept>
#include <string>

#include "sim/pro/pro_card.h"

namespace zvsim {

class ProStateError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

constexpr std::uint16_t kProStateVersion = 1;

bytes saveProCardState(const ProCard& card);
// Rebuilds a card from saved state; throws ProStateError for anything that is not a whole,
// consistent state of this version (every length is checked against the data).
std::unique_ptr<ProCard> loadProCardState(const bytes& state);

// The same through a file. Saving writes a temporary file beside the target and renames it, so
// the target holds either the old or the new state. Failures throw ProStateError.
void saveProCardFile(const ProCard& card, const std::string& path);
std::unique_ptr<ProCard> loadProCardFile(const std::string& path);

}  // namespace zvsim
