#include "token/applabel/label_zovev.h"

namespace vuvozez {

// Set size 80 17, change marker 80 1D.
const CJavaLabelCommands kZovevLabelCommands = {0x17, 0x1D};

}  // namespace vuvozez
