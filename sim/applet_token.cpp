/*
 * Shares the model table and the state header of tokens with GOST or DataStore applets. The writer
 * starts a state with the magic, the version, the model index and the applet bits, and the reader
 * checks that header back. It refuses any header the writer could not have produced for a known
 * model.
 */
#include "sim/applet_token.h"

#include <stdexcept>

namespace zvsim {

namespace {

const char kMagic[] = "ZVAIDSIM";
// Version 2 keeps the GOST and DataStore labels; version 1 states (no label) still load.
constexpr std::uint16_t kVersion = 2;
constexpr std::uint16_t kVersionWithoutLabel = 1;

}  // namespace

const std::vector<AppletTokenModel>& appletTokenModels() {
    // The ATRs of the Java models and of the PRO32 (sim/java/java_card.cpp, sim/pro/pro_model.cpp).
    static const std::vector<AppletTokenModel> models = {
        {"Java10", "zorvik_java_10_media_get_handle", hex("3B D5 18 00 81 31 FE 7D 80 73 C8 21 10 F4"), false},
        {"Java10b", "zorvik_java_10b_media_get_handle", hex("3B D5 18 00 81 31 3A 7D 80 73 C8 21 10 30"), false},
        {"PRO32", "zorvik_pro32_media_get_handle", hex("3B F2 98 00 FF C1 10 31 FE 55 C8 03 15"), true},
    };
    return models;
}

bool appletTokenModel(const Token& card, std::uint8_t applets, std::size_t& model) {
    if ((applets & (kGostApplet | kDataStoreApplet)) == 0) return false;
    const auto& models = appletTokenModels();
    for (std::size_t i = 0; i < models.size(); ++i) {
        // The first model whose ATR equals the token's and whose pro flag matches the PRO bit
        // wins; e.g. a PRO32 ATR with applets 0x02 finds no model, since that row needs bit 2.
        if (models[i].atr != card.atr() || models[i].pro != ((applets & kProProfile) != 0)) continue;
        model = i;
        return true;
    }
    return false;
}

StateWriter appletTokenWriter(std::size_t model, std::uint8_t applets) {
    StateWriter writer(kMagic, kVersion);
    writer.u8(static_cast<std::uint8_t>(model));
    writer.u8(applets);
    return writer;
}

AppletTokenReader::AppletTokenReader(const bytes& state)
    : StateReader(state, kMagic, kVersionWithoutLabel, kVersion,
                  "not a state of a token with GOST or DataStore applets") {
    // Only states of a version above 1 carry the labels.
    withLabel_ = version() > kVersionWithoutLabel;
    model_ = u8();
    applets_ = u8();
    if (model_ >= appletTokenModels().size()) throw StateError("unknown model");
    // Refused: unknown bits, neither GOST nor DataStore, or a PRO bit that disagrees with the
    // model's pro flag.
    if ((applets_ & ~(kGostApplet | kDataStoreApplet | kProProfile)) ||
        !(applets_ & (kGostApplet | kDataStoreApplet)) ||
        appletTokenModels()[model_].pro != ((applets_ & kProProfile) != 0))
        throw StateError("applets that do not fit the model");
}

std::unique_ptr<Token> appletTokenOf(std::size_t model) {
    const AppletTokenModel& profile = appletTokenModels().at(model);
    // at() throws std::out_of_range for an index past the table; PRO models are refused here with
    // std::invalid_argument.
    if (profile.pro) throw std::invalid_argument("no such applet token");
    return std::make_unique<Token>(profile.atr);
}

}  // namespace zvsim
