// zvtool's state files, shared as people share them: two runs at once on one file, a directory
// that cannot be written, a file that is damaged or not a state at all, leftovers of a killed
// run. Every run is a separate zvtool process.
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <regex>

#include "sim/pro/pro_card.h"
#include "tests/tools/run_zvtool.h"

namespace {

using namespace zvtooltest;

// The pro family's default user PIN, given on standard input whenever a run here has to log in.
const std::string kPin = zvsim::kProDefaultUserPin;

// Each test gets its own Scratch directory, and statePath names the token's state file inside it.
// The file does not exist until the first run on it creates the token.
class StateFiles : public ::testing::Test {
protected:
    // Arguments are taken by value and the pro32 virtual token and the state file are put before
    // the command's words. Every run in these tests therefore addresses the same kind of token.
    std::vector<std::string> on(const std::string& state, std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), {"--virtual", "pro32", "--state", state});
        return arguments;
    }
    ToolRun tool(std::vector<std::string> arguments, const std::string& input = {}) {
        return zvtool(scratch, on(statePath, std::move(arguments)), input);
    }
    // Returns the rest of info's "PIN tries" line, e.g. "10 of 10 left". It returns an empty
    // string when info printed no such line, so a failed info shows as a mismatch in the
    // expectation.
    static std::string triesOf(const ToolRun& info) {
        std::smatch match;
        return std::regex_search(info.out, match, std::regex("PIN tries +([^\n]*)\n")) ? match[1].str() : "";
    }

    Scratch scratch;
    // statePath is built from scratch, which is declared before it. Members are initialised in
    // declaration order, so swapping the two would read a Scratch that is not yet constructed.
    std::string statePath = scratch / "token";
};

TEST_F(StateFiles, TwoPutsAtOnceNeverLoseAWrite) {
    // The first run creates the token, so the two puts below open an existing file rather than
    // both creating one.
    ASSERT_EQ(tool({"info"}).status, 0);
    for (int round = 0; round < 50; ++round) {
        // The text differs in each round, so a file left over from an earlier round cannot pass.
        const std::string first = "first " + std::to_string(round), second = "second " + std::to_string(round);
        writeWhole(scratch / "one", first);
        writeWhole(scratch / "two", second);
        // Both processes are started before either is waited for, so their load, change and save
        // steps can overlap. A save that overwrote the other run's save would leave one of the two
        // files missing or holding an earlier round's text.
        Process a(on(statePath, {"--pin-stdin", "put", "A1B2", "6", scratch / "one"}), kPin + "\n", scratch);
        Process b(on(statePath, {"--pin-stdin", "put", "A1B2", "7", scratch / "two"}), kPin + "\n", scratch);
        const ToolRun ranA = a.wait(), ranB = b.wait();
        ASSERT_EQ(ranA.status, 0) << describe(ranA);
        ASSERT_EQ(ranB.status, 0) << describe(ranB);
        const ToolRun six = tool({"cat", "A1B2", "6"}), seven = tool({"cat", "A1B2", "7"});
        // Only the first first.size() characters of cat's output are compared with what was put.
        ASSERT_EQ(six.out.substr(0, first.size()), first) << "round " << round << ": the first put was lost";
        ASSERT_EQ(seven.out.substr(0, second.size()), second) << "round " << round << ": the second put was lost";
    }
}

TEST_F(StateFiles, ASecondRunWaitsForTheFirst) {
    ASSERT_EQ(tool({"info"}).status, 0);
    // The test takes the same exclusive flock a run holds. O_CLOEXEC keeps this descriptor out of
    // the zvtool child started next. If the child inherited it, the child would share the lock,
    // and closing it here would not release it.
    const int held = ::open(statePath.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    Process waiting(on(statePath, {"ls"}), {}, scratch);
    ::usleep(500000);
    // The holder is named by the kernel's lock table: this test program, by its pid.
    EXPECT_NE(waiting.errorsSoFar().find("(pid " + std::to_string(::getpid()) + ") that is using " + statePath),
              std::string::npos)
        << waiting.errorsSoFar();
    ::close(held);
    // The close above dropped the lock, so the waiting run proceeds. It sees the token info just
    // created, which has no folders.
    const ToolRun run = waiting.wait();
    EXPECT_EQ(run.status, 0) << describe(run);
    EXPECT_EQ(run.out, "no container folders\n");
}

TEST_F(StateFiles, ANewFileIsAnnouncedAndOnlyItsOwnerMayReadIt) {
    ToolRun run = tool({"info"});
    ASSERT_EQ(run.status, 0) << describe(run);
    EXPECT_NE(run.err.find("zvtool: new virtual pro32 token; its user PIN is 12345678"), std::string::npos) << run.err;
    struct stat status {};
    ASSERT_EQ(::stat(statePath.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);

    // A file of wider mode is 0600 again after the next save; the next run announces nothing.
    ::chmod(statePath.c_str(), 0644);
    run = tool({"ls"});
    EXPECT_EQ(run.err, "");
    ASSERT_EQ(::stat(statePath.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);

    // The default file lives in a directory of the user's own.
    ASSERT_EQ(zvtool(scratch, {"--virtual", "pro16", "info"}).status, 0);
    // Run without --state, the pro16 token went into a zvtool directory inside scratch, and that
    // directory must be private to its owner.
    ASSERT_EQ(::stat((scratch / "zvtool").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700u);
}

TEST_F(StateFiles, AStateFileInAMissingDirectoryIsAnError) {
    const ToolRun run = zvtool(scratch, on(scratch / "missing/token", {"info"}));
    EXPECT_EQ(run.status, 1) << describe(run);
    EXPECT_NE(run.err.find("the directory " + scratch / "missing" + " of the state file does not exist"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(run.out, "");
    // A missing directory is reported, never created.
    EXPECT_FALSE(std::filesystem::exists(scratch / "missing"));
}

TEST_F(StateFiles, ADirectoryThatCannotBeWrittenStopsTheRunBeforeAnyTry) {
    const std::string directory = scratch / "readonly";
    std::filesystem::create_directory(directory);
    const std::string state = directory + "/token";
    // The token is made while the directory is still writable, so the state file exists and only
    // saving into the directory can fail.
    ASSERT_EQ(zvtool(scratch, on(state, {"info"})).status, 0);
    ::chmod(directory.c_str(), 0500);
    // If writes still succeed after the chmod, this process ignores mode bits and the refusal
    // cannot be shown, so the test is skipped.
    if (!writesAreRefusedIn(directory)) {
        ::chmod(directory.c_str(), 0700);
        GTEST_SKIP() << "this process cannot give up its right to write anywhere";
    }
    struct Case {
        std::vector<std::string> arguments;
        std::string input;
    };
    writeWhole(scratch / "data", "KC-0001");
    // Both runs would change the token: a wrong PIN spends a try and a put writes a file. Each run
    // must stop before any APDU is sent, because its result could not be saved.
    const Case cases[] = {
        {{"-v", "--pin-stdin", "login"}, "00000000\n"},  // a wrong PIN: its try would go uncounted
        {{"-v", "--pin-stdin", "put", "A1B2", "7", scratch / "data"}, kPin + "\n"},
    };
    for (const Case& c : cases) {
        const ToolRun run = Process(on(state, c.arguments), c.input, scratch, true).wait();
        EXPECT_EQ(run.status, 1) << describe(run);
        EXPECT_NE(run.err.find("cannot write the state file " + state + " (its directory): Permission denied"),
                  std::string::npos)
            << run.err;
        // With -v a run prints each APDU it sends on a line that starts with "> ", so none may
        // appear here.
        EXPECT_EQ(run.err.find("\n> "), std::string::npos) << "an APDU was sent:\n" << run.err;
        EXPECT_EQ(run.err.find("wrote"), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find("wrong PIN"), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "");
    }
    ::chmod(directory.c_str(), 0700);
    const ToolRun info = zvtool(scratch, on(state, {"info"}));
    // After write permission is restored, all tries are still left: the wrong PIN never reached
    // the token.
    EXPECT_EQ(triesOf(info), "10 of 10 left") << info.out;
    EXPECT_EQ(zvtool(scratch, on(state, {"ls"})).out, "no container folders\n");
}

TEST_F(StateFiles, DamagedAndForeignFilesAreNamedWithAHint) {
    ASSERT_EQ(tool({"info"}).status, 0);
    std::string state = readWhole(statePath);
    // Flipping one bit in the middle keeps the file's length but breaks its digest.
    state[state.size() / 2] ^= 0x01;
    writeWhole(statePath, state);
    ToolRun run = tool({"info"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("the state file " + statePath + " is damaged: digest does not match; move it aside (mv " +
                           statePath),
              std::string::npos)
        << run.err;
    EXPECT_EQ(readWhole(statePath), state) << "a damaged file is left as it is";

    // A file cut to its first 20 bytes is also reported as damaged by its digest, not as a foreign
    // file.
    writeWhole(statePath, state.substr(0, 20));
    run = tool({"info"});
    EXPECT_NE(run.err.find("is damaged: digest does not match"), std::string::npos) << run.err;

    // Text that is not a state file at all gets the other message, and the run still exits with 1.
    writeWhole(statePath, "#!/bin/sh\necho this is a script\n");
    run = tool({"info"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("the state file " + statePath + " is not a zvtool state file; move it aside"),
              std::string::npos)
        << run.err;
}

TEST_F(StateFiles, LeftoversOfAKilledRunAreCleanedOnTheNextSave) {
    ASSERT_EQ(tool({"info"}).status, 0);
    // Each of these names begins with the state file's name followed by ".tmp". The ls run's save
    // must remove every one of them.
    for (const char* leftover : {".tmp", ".tmp.Xy12Ab", ".tmp.000000"})
        writeWhole(statePath + leftover, "half a state");
    writeWhole(scratch / "token-other.tmp.123456", "not ours");
    ASSERT_EQ(tool({"ls"}).status, 0);
    for (const auto& entry : std::filesystem::directory_iterator(scratch.path()))
        EXPECT_EQ(entry.path().filename().string().rfind("token.tmp", 0), std::string::npos) << entry.path();
    // A temporary file of another state file only looks similar and must be kept.
    EXPECT_TRUE(std::filesystem::exists(scratch / "token-other.tmp.123456"));
}

}  // namespace
