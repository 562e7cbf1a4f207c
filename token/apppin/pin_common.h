// The common base of the PIN components.
#pragma once

#include "token/vuvozez.h"

namespace vuvozez {

// Holds the applet and the user, administrator and global PIN object paths, which a family fills
// lazily in NamesInitProc on the first call of a path accessor.
class CPinCommon : public IAppPin, public IAPDUDefinitions {
public:
    explicit CPinCommon(IApplet* applet) : applet_(applet) {}

    path_t pathUser() override;
    path_t pathAdmin() override;
    path_t pathGlobal() override;

    IApplet* applet() const { return applet_; }

protected:
    // Runs NamesInitProc until it succeeds once: the flag is set only after NamesInitProc returned, so a failure is
    // raised again on the next call instead of leaving empty or default paths.
    void NamesInit();
    // Fills the path fields of the family.
    virtual void NamesInitProc() = 0;

    IApplet* applet_;
    path_t pathUser_;
    path_t pathAdmin_;
    path_t pathGlobal_;
    bool namesInitialised_ = false;
};

}  // namespace vuvozez
