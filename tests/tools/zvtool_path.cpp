/*
 * Gives the test runners the path of the zvtool executable to launch.
 */
#include "run_zvtool.h"

namespace zvtooltest {

const char* zvtoolPath() { return ZVTOOL_PATH; }

}  // namespace zvtooltest
