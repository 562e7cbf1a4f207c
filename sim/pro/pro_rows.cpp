#include "sim/pro/pro_rows.h"

#include <stdexcept>

#include "sim/pro/pro_state.h"

namespace zvsim {

namespace {

template <ProModel model>
std::unique_ptr<Token> freshProCard(const bytes& serial) {
    ProCardOptions options;
    if (!serial.empty()) options.serial = serial;
    return std::make_unique<ProCard>(model, options);
}

std::unique_ptr<Token> loadProCard(const bytes& state) { return loadProCardState(state); }

bytes saveProCard(const Token& card) {
    const auto* pro = dynamic_cast<const ProCard*>(&card);
    if (!pro) throw StateError("not a virtual PRO token");
    return saveProCardState(*pro);
}

const char* proModelOf(const Token& card) {
    const auto* pro = dynamic_cast<const ProCard*>(&card);
    return pro ? proProfile(pro->model()).handleFunction : nullptr;
}

PlacedKeyPair addProKeyPair(Token& card, const KeyPairRequest& request) {
    auto* pro = dynamic_cast<ProCard*>(&card);
    if (!pro) throw std::invalid_argument("not a virtual PRO token");
    return pro->applet().addKeyPair(request);
}

template <ProModel model>
VirtualCardRow rowOf() {
    const ProModelProfile& profile = proProfile(model);
    return {"PRO",
            profile.name,
            profile.handleFunction,
            "pro",
            kProDefaultUserPin,
            kProSerialLength,
            &freshProCard<model>,
            &loadProCard,
            &saveProCard,
            &proModelOf,
            &addProKeyPair};
}

}  // namespace

VirtualCardRow proRow(ProModel model) {
    switch (model) {
        case ProModel::Pro16: return rowOf<ProModel::Pro16>();
        case ProModel::Pro32: return rowOf<ProModel::Pro32>();
        case ProModel::Pro42: return rowOf<ProModel::Pro42>();
        case ProModel::Pro42b: return rowOf<ProModel::Pro42b>();
    }
    throw std::invalid_argument("not a PRO model");
}

}  // namespace zvsim
