// zvtool: shows what the module does with a token, driving it through its exported handle tables
// as a host does, on a PC/SC reader or a virtual token; and gives a virtual token to pcscd.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tools/cli.h"
#include "tools/commands.h"

namespace {

std::string modulePath() {
  const char* fromEnvironment = std::getenv("ZV_MODULE");
  return fromEnvironment && *fromEnvironment ? fromEnvironment : ZV_MODULE_PATH;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  zvtool::Options options;
  try {
    options = zvtool::parseCommandLine(arguments);
  } catch (const zvtool::UsageError& e) {
    std::fprintf(stderr, "zvtool: %s\n(zvtool --help for the commands and options)\n", e.what());
    return zvtool::kExitUsage;
  }
  if (options.help) {
    std::fputs(zvtool::usageText(), stdout);
    return zvtool::kExitOk;
  }
  return zvtool::runCommand(options, modulePath());
}
