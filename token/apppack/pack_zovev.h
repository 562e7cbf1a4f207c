#pragma once
// Secure messaging of the Zovev applet family: the Java format with the Zovev challenge instruction.

#include "token/apppack/pack_java.h"

namespace vuvozez {

class CPackZovev : public CPackJava {
public:
    // The challenge is 80 12 01 00 08.
    explicit CPackZovev(IApplet* applet) : CPackJava(applet, 0x12) {}
};

}  // namespace vuvozez
