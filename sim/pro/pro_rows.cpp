/*
 * Builds the virtual card registry rows for the PRO models. proRow turns the runtime model value
 * into a template argument, and rowOf hands the model's profile name and handle function to the
 * shared row builder, together with the PRO family traits defined here.
 */
#include "sim/pro/pro_rows.h"

#include <stdexcept>

#include "sim/pro/pro_state.h"
#include "sim/registry_row.h"

namespace zvsim {

namespace {

struct ProCards : ModelCardFamily<ProCard, ProCardOptions, &loadProCardState, &saveProCardState, &proProfile> {
    static constexpr const char* kCardName = "PRO";
    static constexpr std::size_t kSerialLength = kProSerialLength;
    static constexpr const char* kSerialError = "a PRO serial has 6 bytes";
};

template <ProModel model>
VirtualCardRow rowOf() {
    const ProModelProfile& profile = proProfile(model);
    return CardRows<ProCards>::row<model>("PRO", profile.name, profile.handleFunction, "pro", kProDefaultUserPin);
}

}  // namespace

VirtualCardRow proRow(ProModel model) {
    switch (model) {
        case ProModel::Pro16: return rowOf<ProModel::Pro16>();
        case ProModel::Pro32: return rowOf<ProModel::Pro32>();
        case ProModel::Pro42: return rowOf<ProModel::Pro42>();
        case ProModel::Pro42b: return rowOf<ProModel::Pro42b>();
    }
    // This is reached only for a value outside the four enumerators, because every case returns.
    throw std::invalid_argument("not a PRO model");
}

}  // namespace zvsim
