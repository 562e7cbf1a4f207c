#pragma once
// The DataStore applet's part of a saved token state, written into and read from a state the
// token's row seals.
//
//   u8 serialLength(8) serial  u32 totalMemory  u8 retryLimit  u8 minLength  u8 maxLength
//   the PIN objects (sim/state_file.h)
//   u8 labelLength(at most 32) label
//   u16 objectCount, per object: u16 number  u8 parent  u8 code  u8 privateFlag  u16 length  data
#include <memory>

#include "sim/datastore/datastore_applet.h"
#include "sim/state_file.h"

namespace zvsim {

void writeDataStoreApplet(StateWriter& writer, const DataStoreApplet& applet);
// Throws StateError for anything that is not a consistent applet state.
// withLabel: false for the states written before the label was kept (no label field).
std::unique_ptr<DataStoreApplet> readDataStoreApplet(StateReader& reader, bool withLabel = true);

}  // namespace zvsim
