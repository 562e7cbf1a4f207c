#include "sim/wardshell/wardshell_rows.h"

#include <stdexcept>

#include "sim/wardshell/wardshell_state.h"

namespace zvsim {

namespace {

template <WardshellModel model>
std::unique_ptr<Token> freshWardshellCard(const bytes& serial) {
    WardshellCardOptions options;
    if (!serial.empty()) {
        if (serial.size() != kWardshellSerialLength) throw std::invalid_argument("a Wardshell serial has 8 bytes");
        options.serial = serial;
    }
    return std::make_unique<WardshellCard>(model, options);
}

std::unique_ptr<Token> loadWardshellCard(const bytes& state) { return loadWardshellCardState(state); }

bytes saveWardshellCard(const Token& card) {
    const auto* wardshell = dynamic_cast<const WardshellCard*>(&card);
    if (!wardshell) throw StateError("not a virtual Wardshell token");
    return saveWardshellCardState(*wardshell);
}

const char* wardshellModelOf(const Token& card) {
    const auto* wardshell = dynamic_cast<const WardshellCard*>(&card);
    return wardshell ? wardshellProfile(wardshell->model()).handleFunction : nullptr;
}

PlacedKeyPair addWardshellKeyPair(Token& card, const KeyPairRequest& request) {
    auto* wardshell = dynamic_cast<WardshellCard*>(&card);
    if (!wardshell) throw std::invalid_argument("not a virtual Wardshell token");
    return wardshell->applet().addKeyPair(request);
}

template <WardshellModel model>
VirtualCardRow rowOf() {
    const WardshellModelProfile& profile = wardshellProfile(model);
    return {"Wardshell",
            profile.name,
            profile.handleFunction,
            "wardshell",
            kWardshellDefaultUserPin,
            kWardshellSerialLength,
            &freshWardshellCard<model>,
            &loadWardshellCard,
            &saveWardshellCard,
            &wardshellModelOf,
            &addWardshellKeyPair};
}

}  // namespace

VirtualCardRow wardshellRow(WardshellModel model) {
    switch (model) {
        case WardshellModel::Wardshell: return rowOf<WardshellModel::Wardshell>();
        case WardshellModel::Tarvisk: return rowOf<WardshellModel::Tarvisk>();
        case WardshellModel::TarviskLt: return rowOf<WardshellModel::TarviskLt>();
    }
    throw std::invalid_argument("not a Wardshell model");
}

}  // namespace zvsim
