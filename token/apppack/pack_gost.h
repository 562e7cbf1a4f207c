#pragma once
// Key slots of the GOST applet family: the PIN of the session, no secure messaging.

#include "token/apppack/pack_common.h"

namespace vuvozez {

class CPackGost : public CPackCommon {
public:
    explicit CPackGost(IApplet* applet) : CPackCommon(applet) {}
    // Neither is offered by the GOST applet: 0xFACE.
    void sm(const bytes& command, bytes& response) override;
    void chain(const bytes& command, bytes& response) override;
};

}  // namespace vuvozez
