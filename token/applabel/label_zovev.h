#pragma once
// The label of the Zovev applet family: the Java design with the Zovev command bytes.

#include "token/applabel/label_java.h"

namespace vuvozez {

extern const CJavaLabelCommands kZovevLabelCommands;

class CLabelZovev : public CLabelJava {
public:
    explicit CLabelZovev(IApplet* applet) : CLabelJava(applet, kZovevLabelCommands) {}
};

}  // namespace vuvozez
