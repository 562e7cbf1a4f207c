/*
 * Holds a fixed table of three model profiles and looks them up by the numeric value of the model
 * enum.
 */
#include "sim/wardshell/wardshell_model.h"

#include <array>

namespace zvsim {

namespace {

const std::array<WardshellModelProfile, 3>& profiles() {
    static const std::array<WardshellModelProfile, 3> table = {{
        {WardshellModel::Wardshell, "Wardshell", "olvani_wardshell_media_get_handle",
         hex("3B D5 11 FF 80 91 FE 1F C3 80 73 C8 21 10 02"), 32 * 1024, 2, hex("01 10"), 0x20},
        {WardshellModel::Tarvisk, "Tarvisk", "tarvisk_media_get_handle",
         hex("3B DC 18 FF 81 91 FE 1F C3 80 73 C8 21 13 66 01 06 11 59 00 01 28"), 72 * 1024, 4, hex("02 13"), 0x20},
        {WardshellModel::TarviskLt, "TarviskLT", "tarvisk_lt_media_get_handle",
         hex("3B DC 18 FF 81 11 FE 80 73 C8 21 13 66 01 06 01 30 80 01 8D"), 64 * 1024, 4, hex("02 30"), 0x20},
    }};
    return table;
}

}  // namespace

const WardshellModelProfile& wardshellProfile(WardshellModel model) {
    // The table's order must match the enum values 0, 1 and 2, because the value is used as the
    // index.
    return profiles()[static_cast<std::size_t>(model)];
}

bool wardshellModelFromCode(std::uint8_t code, WardshellModel& model) {
    // Any code from 3 up returns false and leaves model unchanged.
    if (code >= profiles().size()) return false;
    model = static_cast<WardshellModel>(code);
    return true;
}

}  // namespace zvsim
