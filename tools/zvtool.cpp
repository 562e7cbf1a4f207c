// zvtool: shows what the module does with a token, driving it through its exported handle tables
// as a host does, on a PC/SC reader or a virtual token; and gives a virtual token to pcscd.
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tools/cli.h"
#include "tools/commands.h"

namespace {

// $ZV_MODULE when set; the build tree's module for the build tree's zvtool; otherwise the
// installed module, found relative to this program so that an installation can be moved.
std::string modulePath() {
    const char* fromEnvironment = std::getenv("ZV_MODULE");
    if (fromEnvironment && *fromEnvironment) return fromEnvironment;
    char self[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) return ZV_MODULE_PATH;
    const std::string program(self, static_cast<std::size_t>(length));
    if (program == ZV_BUILD_TOOL_PATH) return ZV_MODULE_PATH;
    return program.substr(0, program.rfind('/') + 1) + ZV_INSTALLED_MODULE;
}

}  // namespace

int main(int argc, char** argv) {
    if (!zvtool::makeStandardDescriptorsSafe()) return zvtool::kExitFailure;
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    zvtool::Options options;
    try {
        options = zvtool::parseCommandLine(arguments);
    } catch (const zvtool::UsageError& e) {
        std::fprintf(stderr, "zvtool: %s\n(zvtool --help for the commands and options)\n", e.what());
        return zvtool::kExitUsage;
    }
    if (options.help) {
        std::fputs(zvtool::usageText().c_str(), stdout);
        return zvtool::kExitOk;
    }
    if (options.version) return zvtool::printVersion(modulePath(), {});
    return zvtool::runCommand(options, modulePath());
}
