#pragma once
// The label of the Wardshell applet family: the 32-byte file 3F00/3000/3002/4C42 in the PIN directory (the application
// area below 5000 holds only logical directories), created by the first write. The family has no change marker.

#include "token/applabel/label_common.h"

namespace vuvozez {

class CLabelWardshell : public CLabelInFile {
public:
    explicit CLabelWardshell(IApplet* applet) : CLabelInFile(applet, {0x3F00, 0x3000, 0x3002, 0x4C42}) {}
};

}  // namespace vuvozez
