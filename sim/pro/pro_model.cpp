/*
 * Maps each ProModel value to a fixed profile row and turns a numeric code back into a model. The
 * rows live in a function-local static table that is built on first use. The table is indexed by
 * the enum value, so its rows must stay in enum order.
 */
#include "sim/pro/pro_model.h"

#include <array>

namespace zvsim {

namespace {

const std::array<ProModelProfile, 4>& profiles() {
    static const std::array<ProModelProfile, 4> table = {{
        {ProModel::Pro16, "PRO16", "zorvik_pro16_media_get_handle", hex("3B E2 00 FF C1 10 31 FE 55 C8 02 9C"),
         ProTemplateForm::Classic, 16 * 1024, hex("04 00"), 0x01, 0x00},
        {ProModel::Pro32, "PRO32", "zorvik_pro32_media_get_handle", hex("3B F2 98 00 FF C1 10 31 FE 55 C8 03 15"),
         ProTemplateForm::Classic, 32 * 1024, hex("04 01"), 0x02, 0x00},
        {ProModel::Pro42, "PRO42", "zorvik_pro_m420_media_get_handle", hex("3B F2 18 00 00 C1 0A 31 FE 55 C8 06 75"),
         ProTemplateForm::Generation4, 64 * 1024, hex("04 14"), 0x03, 0x00},
        {ProModel::Pro42b, "PRO42b", "zorvik_pro_m420b_media_get_handle", hex("3B F2 18 00 02 C1 0A 31 FE 58 C8 09 75"),
         ProTemplateForm::Generation4, 64 * 1024, hex("04 14"), 0x03, 0x62},
    }};
    return table;
}

}  // namespace

// Indexes without a check, so only valid enum values may be passed.
const ProModelProfile& proProfile(ProModel model) { return profiles()[static_cast<std::size_t>(model)]; }

bool proModelFromCode(std::uint8_t code, ProModel& model) {
    // Codes below the table size map directly to the enum. model is left unchanged on failure.
    if (code >= profiles().size()) return false;
    model = static_cast<ProModel>(code);
    return true;
}

}  // namespace zvsim
