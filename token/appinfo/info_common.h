// The common base of the token-information components.
#pragma once

#include "token/vuvozez.h"

namespace vuvozez {

class CInfoCommon : public IAppInfo {
public:
    explicit CInfoCommon(IApplet* applet) : applet_(applet) {}

    IApplet* applet() const { return applet_; }

protected:
    // Sends command through the applet's sender with a zeroed 258-byte response buffer, passes the
    // status word to the applet's error component and returns the response data (status word removed).
    bytes exchange(const bytes& command);

    IApplet* applet_;
};

}  // namespace vuvozez
