#pragma once
// Token information of the Zovev applet family: the Java design with the Zovev command bytes.

#include "token/appinfo/info_java.h"

namespace vuvozez {

extern const CJavaInfoCommands kZovevInfoCommands;

class CInfoZovev : public CInfoJava {
public:
    explicit CInfoZovev(IApplet* applet) : CInfoJava(applet, kZovevInfoCommands) {}
};

}  // namespace vuvozez
