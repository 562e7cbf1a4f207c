/*
 * Provides the shared base for PIN components: path accessors that initialise lazily, and the
 * status fields packed for info().
 */
#include "token/apppin/pin_common.h"

namespace vuvozez {

void CPinCommon::NamesInit() {
    if (namesInitialised_) return;
    NamesInitProc();
    namesInitialised_ = true;
}

path_t CPinCommon::pathUser() {
    NamesInit();
    return pathUser_;
}

path_t CPinCommon::pathAdmin() {
    NamesInit();
    return pathAdmin_;
}

path_t CPinCommon::pathGlobal() {
    NamesInit();
    return pathGlobal_;
}

// Fields set by select(), or the unknown defaults set by StatusReset().
std::uint64_t CPinCommon::info() { return PinStatusPack(minLength_, maxLength_, triesLeft_, triesMax_, loginState_); }

void CPinCommon::StatusReset() {
    minLength_ = 0;
    maxLength_ = 0;
    triesLeft_ = 0xFF;
    triesMax_ = 0xFF;
    loginState_ = 0x10;
}

}  // namespace vuvozez
