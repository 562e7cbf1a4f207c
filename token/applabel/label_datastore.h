#pragma once
// The label of the DataStore applet family: the card object behind the label commands 80 30.

#include "token/applabel/label_common.h"

namespace vuvozez {

class CLabelDataStore : public CLabelByCommand {
public:
    explicit CLabelDataStore(IApplet* applet) : CLabelByCommand(applet, 0x30, false) {}
    int encoding() override { return ENCODING_UTF8; }
};

}  // namespace vuvozez
