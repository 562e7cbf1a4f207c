#pragma once
// The registry row of the token with the DataStore applet alone (sim/applet_token.h).
#include "sim/datastore/datastore_applet.h"
#include "sim/registry.h"

namespace zvsim {

VirtualCardRow dataStoreRow();
// The token's DataStore applet; nullptr where it has none.
DataStoreApplet* dataStoreApplet(const Token& card);

}  // namespace zvsim
