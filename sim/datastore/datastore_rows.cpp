/*
 * Builds the registry row for a token that holds only the DataStore applet, and finds that applet
 * on a token; both go through one token type binding the applet, its options, AID and state
 * functions.
 */
#include "sim/datastore/datastore_rows.h"

#include "sim/applet_token.h"
#include "sim/datastore/datastore_state.h"

namespace zvsim {

namespace {

using DataStoreToken = OneAppletToken<DataStoreApplet, DataStoreCardOptions, kDataStoreApplet, kDataStoreAid,
                                      &writeDataStoreApplet, &readDataStoreApplet>;
constexpr std::size_t kJava10b = 1;

}  // namespace

VirtualCardRow dataStoreRow() {
    // The row borrows the model name and handle function of the applet token model at index
    // kJava10b.
    const AppletTokenModel& profile = appletTokenModels()[kJava10b];
    return CardRows<DataStoreToken>::row<kJava10b>("DataStore", profile.name, profile.handleFunction, "datastore",
                                                   kDataStoreDefaultUserPin);
}

DataStoreApplet* dataStoreApplet(const Token& card) { return DataStoreToken::appletOf(card); }

}  // namespace zvsim
