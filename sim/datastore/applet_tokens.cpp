/*
 * Builds, recognises, saves and loads tokens that carry the GOST and DataStore applets, with or
 * without a PRO32 card profile beneath them. A token's applet set is read back from the token
 * itself: by AID lookup for the two applets and by the token's dynamic type for the PRO profile.
 * Its model is then matched against the fixed model table by ATR and PRO flag. Fresh and loaded
 * tokens both end in assemble, which checks the model against the applets and installs them. Load
 * reads the state sections in exactly the order save writes them: model, applet bits, PRO state,
 * GOST, DataStore.
 */
#include "sim/datastore/applet_tokens.h"

#include <stdexcept>

#include "sim/datastore/datastore_state.h"
#include "sim/gost/gost_state.h"
#include "sim/pro/pro_state.h"

namespace zvsim {

namespace {

const char kMagic[] = "ZVAIDSIM";
// Version 2 keeps the GOST and DataStore labels; version 1 states (no label) still load.
constexpr std::uint16_t kVersion = 2;
constexpr std::uint16_t kVersionWithoutLabel = 1;

}  // namespace

// Built once on first call; a state stores a model as its index here, so reordering or inserting
// entries would change which model saved states name.
const std::vector<AppletTokenModel>& appletTokenModels() {
    static const std::vector<AppletTokenModel> models = {
        {"Java10", "zorvik_java_10_media_get_handle", hex("3B D5 18 00 81 31 FE 7D 80 73 C8 21 10 F4"), false},
        {"Java10b", "zorvik_java_10b_media_get_handle", hex("3B D5 18 00 81 31 3A 7D 80 73 C8 21 10 30"), false},
        {"PRO32", "zorvik_pro32_media_get_handle", proProfile(ProModel::Pro32).atr, true},
    };
    return models;
}

// nullptr both when nothing is installed at that AID and when what is installed there is of
// another type.
GostApplet* gostApplet(const Token& card) { return dynamic_cast<GostApplet*>(card.applet(kGostAid)); }

DataStoreApplet* dataStoreApplet(const Token& card) {
    return dynamic_cast<DataStoreApplet*>(card.applet(kDataStoreAid));
}

// Bits of AppletSet; a plain Token made by this file never gets kProProfile, because only a
// ProCard passes the cast.
std::uint8_t appletSetOf(const Token& card) {
    std::uint8_t applets = 0;
    if (gostApplet(card)) applets |= kGostApplet;
    if (dataStoreApplet(card)) applets |= kDataStoreApplet;
    if (dynamic_cast<const ProCard*>(&card)) applets |= kProProfile;
    return applets;
}

// Picks the first model whose ATR equals the card's and whose PRO flag agrees with the PRO bit; a
// token with neither applet is never a model, even when its ATR matches.
bool appletTokenModel(const Token& card, std::size_t& model) {
    const std::uint8_t applets = appletSetOf(card);
    if ((applets & (kGostApplet | kDataStoreApplet)) == 0) return false;
    const auto& models = appletTokenModels();
    for (std::size_t i = 0; i < models.size(); ++i) {
        if (models[i].atr != card.atr() || models[i].pro != ((applets & kProProfile) != 0)) continue;
        model = i;
        return true;
    }
    return false;
}

namespace {

// With a PRO card the ProCard itself becomes the token and keeps its own ATR; otherwise a plain
// Token gets the model's ATR. For example, model 2 (PRO32) with pro null, or model 0 with a
// ProCard, throws.
std::unique_ptr<Token> assemble(std::size_t model, std::unique_ptr<ProCard> pro, std::unique_ptr<GostApplet> gost,
                                std::unique_ptr<DataStoreApplet> dataStore) {
    const AppletTokenModel& profile = appletTokenModels().at(model);
    if (profile.pro != (pro != nullptr) || (!gost && !dataStore)) throw std::invalid_argument("no such applet token");
    std::unique_ptr<Token> card = pro ? std::unique_ptr<Token>(std::move(pro)) : std::make_unique<Token>(profile.atr);
    if (gost) card->install(kGostAid, std::move(gost));
    if (dataStore) card->install(kDataStoreAid, std::move(dataStore));
    return card;
}

}  // namespace

// The DataStore applet throws std::invalid_argument for a serial that is not 8 bytes, so a
// non-empty serial must suit every applet asked for; the model and bits are checked only in
// assemble, after the applets are built.
std::unique_ptr<Token> freshAppletToken(std::size_t model, std::uint8_t applets, const bytes& serial) {
    std::unique_ptr<ProCard> pro;
    std::unique_ptr<GostApplet> gost;
    std::unique_ptr<DataStoreApplet> dataStore;
    if (applets & kProProfile) pro = std::make_unique<ProCard>(ProModel::Pro32);
    if (applets & kGostApplet) {
        GostCardOptions options;
        if (!serial.empty()) options.serial = serial;
        gost = std::make_unique<GostApplet>(options);
    }
    if (applets & kDataStoreApplet) {
        DataStoreCardOptions options;
        if (!serial.empty()) options.serial = serial;
        dataStore = std::make_unique<DataStoreApplet>(options);
    }
    return assemble(model, std::move(pro), std::move(gost), std::move(dataStore));
}

bytes saveAppletToken(const Token& card) {
    std::size_t model = 0;
    if (!appletTokenModel(card, model)) throw StateError("not a virtual token with GOST or DataStore applets");
    const std::uint8_t applets = appletSetOf(card);
    StateWriter writer(kMagic, kVersion);
    // The model index and applet bits each take one byte, read back by loadAppletToken in the same
    // order.
    writer.u8(static_cast<std::uint8_t>(model));
    writer.u8(applets);
    if (applets & kProProfile) {
        bytes pro = saveProCardState(static_cast<const ProCard&>(card));
        // The PRO state is length-prefixed so the reader can take it as one block; the local copy
        // holds key material and is wiped once written.
        writer.u32(static_cast<std::uint32_t>(pro.size()));
        writer.raw(pro);
        wipe(pro);
    }
    if (applets & kGostApplet) writeGostApplet(writer, *gostApplet(card));
    if (applets & kDataStoreApplet) writeDataStoreApplet(writer, *dataStoreApplet(card));
    return writer.seal();
}

std::unique_ptr<Token> loadAppletToken(const bytes& state) {
    StateReader reader(state, kMagic, kVersionWithoutLabel, kVersion,
                       "not a state of a token with GOST or DataStore applets");
    const bool withLabel = reader.version() > kVersionWithoutLabel;
    const std::size_t model = reader.u8();
    const std::uint8_t applets = reader.u8();
    if (model >= appletTokenModels().size()) throw StateError("unknown model");
    // Rejects unknown bits, a set with neither applet, and a PRO bit that disagrees with the
    // model, before any section is read.
    if ((applets & ~(kGostApplet | kDataStoreApplet | kProProfile)) || !(applets & (kGostApplet | kDataStoreApplet)) ||
        appletTokenModels()[model].pro != ((applets & kProProfile) != 0))
        throw StateError("applets that do not fit the model");
    std::unique_ptr<ProCard> pro;
    if (applets & kProProfile) {
        // The PRO block is wiped whether loading it succeeds or throws.
        bytes proState = reader.raw(reader.u32());
        try {
            pro = loadProCardState(proState);
        } catch (...) {
            wipe(proState);
            throw;
        }
        wipe(proState);
        if (pro->model() != ProModel::Pro32) throw StateError("the PRO profile of another model");
    }
    std::unique_ptr<GostApplet> gost = (applets & kGostApplet) ? readGostApplet(reader, withLabel) : nullptr;
    std::unique_ptr<DataStoreApplet> dataStore =
        (applets & kDataStoreApplet) ? readDataStoreApplet(reader, withLabel) : nullptr;
    // Every byte must be consumed; leftovers mean the state does not fit the applet bits it
    // declares.
    if (!reader.atEnd()) throw StateError("trailing bytes in the state");
    return assemble(model, std::move(pro), std::move(gost), std::move(dataStore));
}

}  // namespace zvsim
