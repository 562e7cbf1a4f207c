#pragma once
// The GOST applet's part of a saved token state: options, PINs with their counters, and every
// object with its attributes, written into and read from a state the token's row seals.
//
//   u8 serialLength(8) serial  u32 totalMemory  u8 flags (bit 0: initialised)  u8 retryLimit
//   the PIN objects (sim/state_file.h)
//   u8 labelLength(at most 32) label
//   u16 objectCount, per object: u16 number  u8 kind  u16 attributeCount,
//       per attribute: u32 id  u16 length  value
#include <memory>

#include "sim/gost/gost_applet.h"
#include "sim/state_file.h"

namespace zvsim {

void writeGostApplet(StateWriter& writer, const GostApplet& applet);
// Throws StateError for anything that is not a consistent applet state.
// withLabel: false for the states written before the label was kept (no label field).
std::unique_ptr<GostApplet> readGostApplet(StateReader& reader, bool withLabel = true);

}  // namespace zvsim
