/*
 * Builds, saves and loads tokens that carry the GOST applet, the DataStore applet or both,
 * optionally on a PRO32 beside its PRO profile. The fresh path and the load path both pass their
 * applet parts to assemble, which checks them against the model profile and installs them under
 * their AIDs. The state is written as PRO profile, then GOST, then DataStore, and loading reads
 * them in that same order.
 */
#include "sim/multi/applet_tokens.h"

#include <stdexcept>

#include "sim/datastore/datastore_state.h"
#include "sim/gost/gost_state.h"
#include "sim/multi/pro_profile_state.h"

namespace zvsim {

// Each bit is set on its own, so a PRO32 with DataStore gives kProProfile | kDataStoreApplet, and
// a card with none of these applets gives 0.
std::uint8_t appletSetOf(const Token& card) {
    std::uint8_t applets = 0;
    if (gostApplet(card)) applets |= kGostApplet;
    if (dataStoreApplet(card)) applets |= kDataStoreApplet;
    if (dynamic_cast<const ProCard*>(&card)) applets |= kProProfile;
    return applets;
}

bool appletTokenModel(const Token& card, std::size_t& model) {
    return appletTokenModel(card, appletSetOf(card), model);
}

namespace {

std::unique_ptr<Token> assemble(std::size_t model, std::unique_ptr<ProCard> pro, std::unique_ptr<GostApplet> gost,
                                std::unique_ptr<DataStoreApplet> dataStore) {
    const AppletTokenModel& profile = appletTokenModels().at(model);
    // A model whose profile wants the PRO profile must get a ProCard, and any other model must
    // not. At least one of GOST or DataStore is required, so a PRO profile alone is rejected.
    if (profile.pro != (pro != nullptr) || (!gost && !dataStore)) throw std::invalid_argument("no such applet token");
    // On a PRO model the ProCard itself becomes the token and keeps its own ATR. Otherwise a plain
    // token takes the model's ATR.
    std::unique_ptr<Token> card = pro ? std::unique_ptr<Token>(std::move(pro)) : std::make_unique<Token>(profile.atr);
    if (gost) card->install(kGostAid, std::move(gost));
    if (dataStore) card->install(kDataStoreAid, std::move(dataStore));
    return card;
}

}  // namespace

std::unique_ptr<Token> freshAppletToken(std::size_t model, std::uint8_t applets, const bytes& serial) {
    std::unique_ptr<ProCard> pro;
    std::unique_ptr<GostApplet> gost;
    std::unique_ptr<DataStoreApplet> dataStore;
    if (applets & kProProfile) pro = std::make_unique<ProCard>(ProModel::Pro32);
    if (applets & kGostApplet) gost = CardFamily::withSerial<GostApplet, GostCardOptions>(serial);
    if (applets & kDataStoreApplet) dataStore = CardFamily::withSerial<DataStoreApplet, DataStoreCardOptions>(serial);
    return assemble(model, std::move(pro), std::move(gost), std::move(dataStore));
}

bytes saveAppletToken(const Token& card) {
    std::size_t model = 0;
    if (!appletTokenModel(card, model)) throw StateError("not a virtual token with GOST or DataStore applets");
    const std::uint8_t applets = appletSetOf(card);
    StateWriter writer = appletTokenWriter(model, applets);
    // kProProfile is set only when the card is a ProCard, so this downcast holds.
    if (applets & kProProfile) writeProProfile(writer, static_cast<const ProCard&>(card));
    if (applets & kGostApplet) writeGostApplet(writer, *gostApplet(card));
    if (applets & kDataStoreApplet) writeDataStoreApplet(writer, *dataStoreApplet(card));
    return writer.seal();
}

std::unique_ptr<Token> loadAppletToken(const bytes& state) {
    AppletTokenReader reader(state);
    const std::uint8_t applets = reader.applets();
    std::unique_ptr<ProCard> pro = (applets & kProProfile) ? readProProfile(reader) : nullptr;
    // The records are read in the order saveAppletToken wrote them, so the two functions must
    // change together.
    std::unique_ptr<GostApplet> gost = (applets & kGostApplet) ? readGostApplet(reader, reader.withLabel()) : nullptr;
    std::unique_ptr<DataStoreApplet> dataStore =
        (applets & kDataStoreApplet) ? readDataStoreApplet(reader, reader.withLabel()) : nullptr;
    if (!reader.atEnd()) throw StateError("trailing bytes in the state");
    return assemble(reader.model(), std::move(pro), std::move(gost), std::move(dataStore));
}

}  // namespace zvsim
