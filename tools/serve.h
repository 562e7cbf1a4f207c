#pragma once
// serve: a virtual token behind pcscd's vpcd reader until a signal stops it. The reader's
// address is tried again with a growing pause while nothing listens there, and again after the
// reader went away, so that a pcscd that starts late or restarts finds the token again.
#include "tools/cli.h"
#include "tools/zvtool_command_table.h"

namespace zvtool {

int serveCommand(Invocation& invocation);

}  // namespace zvtool
