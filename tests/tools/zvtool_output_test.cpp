// zvtool writing into pipes whose reader has gone and onto a full disk: the command runs to its
// end, and its status and standard error say whether it was done.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "sim/pro/pro_card.h"
#include "tests/tools/run_zvtool.h"

namespace {

using namespace zvtooltest;

const std::string kPin = zvsim::kProDefaultUserPin;

// Where a run's standard output or error goes.
enum class Sink {
    File,        // a file of the scratch directory, read back afterwards
    ClosedPipe,  // a pipe whose reader closed it before the run began
    Full,        // /dev/full: every write fails with "no space"
};

struct SinkRun {
    int status = -1;
    std::string out;  // what reached the files
    std::string err;
};

int openSink(Sink sink, const std::string& path) {
    if (sink == Sink::Full) return ::open("/dev/full", O_WRONLY);
    if (sink == Sink::File) return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int ends[2];
    if (::pipe(ends) != 0) return -1;
    ::close(ends[0]);
    return ends[1];
}

// zvtool --virtual pro32 --state STATE ARGUMENTS, with its output and errors sent where asked.
SinkRun runInto(const Scratch& scratch, std::vector<std::string> arguments, const std::string& input, Sink out,
                Sink err) {
    static int counter = 0;
    const std::string base = scratch / ("sink." + std::to_string(counter++));
    writeWhole(base + ".in", input);
    const std::vector<std::string> target = {"--virtual", "pro32", "--state", scratch / "t.token"};
    arguments.insert(arguments.begin(), target.begin(), target.end());
    arguments.insert(arguments.begin(), zvtoolPath());
    const pid_t child = ::fork();
    if (child == 0) {
        ::setsid();
        // The child's SIGPIPE as a shell leaves it: the default action, which ends the process.
        ::signal(SIGPIPE, SIG_DFL);
        const int in = ::open((base + ".in").c_str(), O_RDONLY);
        const int o = openSink(out, base + ".out");
        const int e = openSink(err, base + ".err");
        if (in < 0 || o < 0 || e < 0) ::_exit(125);
        ::dup2(in, 0);
        ::dup2(o, 1);
        ::dup2(e, 2);
        ::setenv("XDG_DATA_HOME", scratch.path().c_str(), 1);
        std::vector<char*> pointers;
        for (std::string& a : arguments) pointers.push_back(a.data());
        pointers.push_back(nullptr);
        ::execv(pointers[0], pointers.data());
        ::_exit(126);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    SinkRun run;
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.out = readWhole(base + ".out");
    run.err = readWhole(base + ".err");
    return run;
}

class OutputRuns : public ::testing::Test {
protected:
    ToolRun tool(std::vector<std::string> arguments, const std::string& input = {}) {
        const std::vector<std::string> target = {"--virtual", "pro32", "--state", scratch / "t.token"};
        arguments.insert(arguments.begin(), target.begin(), target.end());
        return zvtool(scratch, arguments, input);
    }
    Scratch scratch;
};

// `zvtool -v put ... 2>&1 | head -3`: the trace's reader goes away at once; the put is still done
// whole, and the status says so.
TEST_F(OutputRuns, APutWhoseTraceReaderHasGoneIsDoneWhole) {
    writeWhole(scratch / "data", "DEMO-KC1");
    const SinkRun put = runInto(scratch, {"-v", "--pin-stdin", "put", "A1B2", "7", scratch / "data"}, kPin + "\n",
                                Sink::ClosedPipe, Sink::ClosedPipe);
    EXPECT_EQ(put.status, 0);

    const ToolRun cat = tool({"cat", "A1B2", "7"});
    ASSERT_EQ(cat.status, 0) << describe(cat);
    EXPECT_EQ(cat.out.substr(0, 8), "DEMO-KC1");
    EXPECT_EQ(cat.out.find_first_not_of('\0', 8), std::string::npos) << "the rest of the file is zeroed";
}

// The trace alone on a closed pipe: the listing still reaches standard output.
TEST_F(OutputRuns, AListingWithACutTracePrintsItsResults) {
    writeWhole(scratch / "data", "DEMO-KC1");
    ASSERT_EQ(tool({"--pin-stdin", "put", "A1B2", "7", scratch / "data"}, kPin + "\n").status, 0);
    const SinkRun ls = runInto(scratch, {"-v", "ls", "A1B2"}, {}, Sink::File, Sink::ClosedPipe);
    EXPECT_EQ(ls.status, 0);
    EXPECT_NE(ls.out.find("F007"), std::string::npos) << ls.out;
}

// Results on a closed pipe: the command was done, and standard error says the output was cut;
// results on a full disk: a failure, said as such.
TEST_F(OutputRuns, ResultsThatCannotBeWrittenAreReported) {
    writeWhole(scratch / "data", std::string(200, 'x'));
    ASSERT_EQ(tool({"--pin-stdin", "put", "A1B2", "7", scratch / "data"}, kPin + "\n").status, 0);

    const SinkRun closed = runInto(scratch, {"cat", "A1B2", "7"}, {}, Sink::ClosedPipe, Sink::File);
    EXPECT_EQ(closed.status, 0) << closed.err;
    EXPECT_NE(closed.err.find("cut short"), std::string::npos) << closed.err;

    const SinkRun full = runInto(scratch, {"cat", "A1B2", "7"}, {}, Sink::Full, Sink::File);
    EXPECT_EQ(full.status, 1) << full.err;
    EXPECT_NE(full.err.find("could not be written whole"), std::string::npos) << full.err;
}

}  // namespace
