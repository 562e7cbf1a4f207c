// The common base of the token-information components.
#pragma once

#include "token/vuvozez.h"

namespace vuvozez {

class CInfoCommon : public IAppInfo {
public:
    explicit CInfoCommon(IApplet* applet) : applet_(applet) {}

    IApplet* applet() const { return applet_; }

protected:
    IApplet* applet_;
};

}  // namespace vuvozez
