#pragma once
// The file system of the Zovev applet family: the Java design with the Zovev instruction bytes.

#include "token/appfs/fs_java.h"

namespace vuvozez {

extern const CJavaFSCommands kZovevFSCommands;

class CFSZovev : public CFSJava {
public:
    explicit CFSZovev(IApplet* applet) : CFSJava(applet, kZovevFSCommands) {}
};

}  // namespace vuvozez
