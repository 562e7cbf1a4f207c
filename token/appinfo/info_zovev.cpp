#include "token/appinfo/info_zovev.h"

namespace vuvozez {

// GET DATA 80 02 01 tag 00; random bytes 80 12 00 00 c.
const CJavaInfoCommands kZovevInfoCommands = {0x80, 0x02, 0x12};

}  // namespace vuvozez
