#pragma once
// The label of the R2 applet family: the 32-byte file 3F00/4C42, created by the first write.

#include "token/applabel/label_common.h"

namespace vuvozez {

class CLabelR2 : public CLabelInFile {
public:
    explicit CLabelR2(IApplet* applet) : CLabelInFile(applet, {0x4C42}) {}
};

}  // namespace vuvozez
