/*
 * Builds a registry row for each Wardshell model by instantiating the shared CardRows template
 * with the model as a compile-time argument.
 */
#include "sim/wardshell/wardshell_rows.h"

#include <stdexcept>

#include "sim/registry_row.h"
#include "sim/wardshell/wardshell_state.h"

namespace zvsim {

namespace {

// Supplies the card type, its options, the state load and save functions and the profile lookup as
// template arguments, together with the name and serial constants.
struct WardshellCards : ModelCardFamily<WardshellCard, WardshellCardOptions, &loadWardshellCardState,
                                        &saveWardshellCardState, &wardshellProfile> {
    static constexpr const char* kCardName = "Wardshell";
    static constexpr std::size_t kSerialLength = kWardshellSerialLength;
    static constexpr const char* kSerialError = "a Wardshell serial has 8 bytes";
};

template <WardshellModel model>
VirtualCardRow rowOf() {
    const WardshellModelProfile& profile = wardshellProfile(model);
    return CardRows<WardshellCards>::row<model>("Wardshell", profile.name, profile.handleFunction, "wardshell",
                                                kWardshellDefaultUserPin);
}

}  // namespace

VirtualCardRow wardshellRow(WardshellModel model) {
    // The switch turns a runtime model into the template argument that rowOf needs; a value
    // outside the three cases falls through to the exception.
    switch (model) {
        case WardshellModel::Wardshell: return rowOf<WardshellModel::Wardshell>();
        case WardshellModel::Tarvisk: return rowOf<WardshellModel::Tarvisk>();
        case WardshellModel::TarviskLt: return rowOf<WardshellModel::TarviskLt>();
    }
    throw std::invalid_argument("not a Wardshell model");
}

}  // namespace zvsim
