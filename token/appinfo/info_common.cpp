#include "token/appinfo/info_common.h"

namespace vuvozez {

namespace {
const wchar_t kInternalSource[] = L"../token/appinfo/../vuvozez.internal.h";
}

bytes CInfoCommon::exchange(const bytes& command) {
    if (!applet_) ExternalRaise(0xFACE, kInternalSource, __LINE__);
    bytes response(258, 0);
    applet_->sender()->send(command, response);
    IAppError* error = applet_->error();
    error->raiseSW(error->extractSW(response));
    // A successful status word means the response holds at least SW1 SW2.
    if (response.size() < 2) ExternalRaise(0x6281, kInternalSource, __LINE__);
    response.resize(response.size() - 2);
    return response;
}

}  // namespace vuvozez
