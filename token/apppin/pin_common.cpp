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

}  // namespace vuvozez
