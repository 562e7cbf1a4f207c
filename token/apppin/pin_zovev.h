#pragma once
// PIN component of the Zovev applet family: the Java design with the Zovev instruction bytes.

#include "token/apppin/pin_java.h"

namespace vuvozez {

extern const CJavaPinCommands kZovevPinCommands;

class CPinZovev : public CPinJava {
public:
    explicit CPinZovev(IApplet* applet) : CPinJava(applet, kZovevPinCommands) {}
};

}  // namespace vuvozez
