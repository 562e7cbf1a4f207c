// zvtool: shows what the module does with a token, driving it through its exported handle tables
// as a host does, on a PC/SC reader or a virtual token; and gives a virtual token to pcscd.
#include <poll.h>
#include <unistd.h>

#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tools/cli.h"
#include "tools/commands.h"
#include "tools/module_version.h"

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

// Standard output written whole, or a sentence on standard error. A reader that stopped reading
// (`zvtool ls | head -1`) is no failure of the command, whose status stands; any other failure
// to write (a full disk) is.
int finishOutput(const std::string& command, int status) {
    if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return status;
    pollfd output{STDOUT_FILENO, POLLOUT, 0};
    const bool readerGone = ::poll(&output, 1, 0) == 1 && (output.revents & POLLERR) != 0;
    if (readerGone) {
        if (status == zvtool::kExitOk)
            std::fprintf(stderr, "zvtool: %s: done; its output was cut short, as its reader closed the pipe\n",
                         command.c_str());
        return status;
    }
    std::fprintf(stderr, "zvtool: %s: standard output could not be written whole\n", command.c_str());
    return zvtool::kExitFailure;
}

}  // namespace

int main(int argc, char** argv) {
    if (!zvtool::makeStandardDescriptorsSafe()) return zvtool::kExitFailure;
    // A pipe whose reader has gone (`zvtool -v put ... 2>&1 | head -3`) must not end the run
    // part-way: writes to it fail instead, the trace stops, and the command goes on to its end.
    std::signal(SIGPIPE, SIG_IGN);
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
        return finishOutput("--help", zvtool::kExitOk);
    }
    if (options.version) return finishOutput("--version", zvtool::printVersions(modulePath()));
    return finishOutput(options.command, zvtool::runCommand(options, modulePath()));
}
