#include "token/apppin/pin_zovev.h"

namespace vuvozez {

// Properties 14, challenge 12, verify 10, set PIN key 18, change marker 1D.
const CJavaPinCommands kZovevPinCommands = {0x14, 0x12, 0x10, 0x18, 0x1D};

}  // namespace vuvozez
