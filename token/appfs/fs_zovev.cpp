#include "token/appfs/fs_zovev.h"

namespace vuvozez {

// select 80 03, create 80 09, delete 80 01, list 80 0D, read 80 1C, write 80 1B, change marker 80 1D.
const CJavaFSCommands kZovevFSCommands = {0x80, 0x03, 0x09, 0x80, 0x01, 0x0D, 0x1C, 0x1B, 0x1D};

}  // namespace vuvozez
