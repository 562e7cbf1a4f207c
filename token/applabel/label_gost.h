#pragma once
// The label of the GOST applet family: the card object behind the label commands 80 17; the first byte of the read
// answer is not part of the label.

#include "token/applabel/label_common.h"

namespace vuvozez {

class CLabelGost : public CLabelByCommand {
public:
    explicit CLabelGost(IApplet* applet) : CLabelByCommand(applet, 0x17, true) {}
    int encoding() override { return ENCODING_MULTIBYTE; }
};

}  // namespace vuvozez
