// zvtool at a terminal: a pseudo-terminal stands for the person's, so that what zvtool does with
// echo, prompts and signals is seen as a person sees it.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>

#include "sim/pro/pro_card.h"
#include "sim/r2/r2_applet.h"
#include "tests/tools/run_zvtool.h"

namespace {

using namespace zvtooltest;

// The pro family's default user PIN, typed at the terminal or given on standard input.
const std::string kPin = zvsim::kProDefaultUserPin;

// zvtool on the slave side of a new pseudo-terminal, which is its controlling terminal and its
// standard input, output and error.
class TerminalRun {
public:
    // forkpty gives the child the slave side as its controlling terminal and as its standard
    // input, output and error. The parent keeps the master side in master_. In the child,
    // XDG_DATA_HOME points into scratch so that any default state file lands there. If execv
    // fails, the child exits with 126.
    TerminalRun(const std::vector<std::string>& arguments, const Scratch& scratch) {
        std::vector<std::string> argv = {zvtoolPath()};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        pid_ = ::forkpty(&master_, nullptr, nullptr, nullptr);
        // This runs only in the parent. No child exists, so there is nothing to reap.
        if (pid_ < 0) throw std::runtime_error("forkpty failed");
        if (pid_ == 0) {
            ::setenv("XDG_DATA_HOME", scratch.path().c_str(), 1);
            std::vector<char*> pointers;
            for (std::string& a : argv) pointers.push_back(a.data());
            pointers.push_back(nullptr);
            ::execv(pointers[0], pointers.data());
            ::_exit(126);
        }
    }
    // A child that wait() did not reap, e.g. after a failed assertion or a timeout, is killed and
    // reaped, so no zvtool is left running beyond the test.
    ~TerminalRun() {
        if (!reaped_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(master_);
    }

    // Reads what the terminal shows until text appears (true) or the limit passes.
    bool waitFor(const std::string& text, int milliseconds = 20000) {
        // Waits in steps of about 10 ms and adds everything read to shown_. Text printed before
        // this call therefore counts too. The default limit is about 20 s when nothing arrives.
        for (int waited = 0; waited < milliseconds && shown_.find(text) == std::string::npos; waited += 10)
            readSome(10);
        return shown_.find(text) != std::string::npos;
    }
    void type(const std::string& keys) {
        // The bytes go through the terminal's line discipline as if typed. A control character
        // such as "\x03" is turned into a signal for zvtool rather than read as data.
        ASSERT_EQ(::write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    }
    // tcgetattr on the master reports the terminal settings that zvtool changes on the slave side,
    // so it shows whether zvtool turned echo off or restored it.
    bool echoOn() {
        termios settings{};
        ::tcgetattr(master_, &settings);
        return (settings.c_lflag & ECHO) != 0;
    }
    void signal(int number) { ::kill(pid_, number); }
    // Waits for the end: the exit status, or 128 + the signal.
    int wait() {
        int status = 0;
        // Up to 3000 polls of up to 10 ms each, about 30 s when the terminal is quiet. Reading
        // while waiting drains the terminal's buffer, so a child writing a lot is not blocked on a
        // full buffer and never exits.
        for (int waited = 0; waited < 3000; ++waited) {
            readSome(10);
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                reaped_ = true;
                // Once the child is reaped, a last read collects output that was still buffered.
                readSome(50);
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
        }
        // On a timeout the child stays unreaped, and the destructor kills it.
        return -1;
    }
    const std::string& shown() const { return shown_; }

private:
    void readSome(int milliseconds) {
        // Performs at most one read of up to 4096 bytes, and only when poll reports data within
        // the limit. Reads that fail or return nothing are ignored, which covers the master after
        // the child has closed the terminal.
        pollfd ready{master_, POLLIN, 0};
        if (::poll(&ready, 1, milliseconds) != 1) return;
        char buffer[4096];
        const ssize_t got = ::read(master_, buffer, sizeof buffer);
        if (got > 0) shown_.append(buffer, static_cast<std::size_t>(got));
    }
    int master_ = -1;
    pid_t pid_ = -1;
    // Set once waitpid has returned the child, so the destructor does not signal a process id that
    // may already be reused.
    bool reaped_ = false;
    // Everything read from the master so far, including zvtool's prompts and what the terminal
    // echoed.
    std::string shown_;
};

class AtATerminal : public ::testing::Test {
protected:
    // Like the state file fixture: the pro32 virtual token on statePath goes before the command's
    // words.
    std::vector<std::string> on(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), {"--virtual", "pro32", "--state", statePath});
        return arguments;
    }
    Scratch scratch;
    std::string statePath = scratch / "token";
};

TEST_F(AtATerminal, PutReadsNoDataFromTheTerminal) {
    // This run creates the token first, so every later run opens an existing one.
    ASSERT_EQ(zvtool(scratch, on({"info"})).status, 0);
    for (const std::vector<std::string>& line :
         {std::vector<std::string>{"put", "A1B2", "7"}, std::vector<std::string>{"--no-login", "put", "A1B2", "7"}}) {
        TerminalRun run(on(line), scratch);
        run.type(kPin + "\n");  // what a person types who thinks a PIN is asked for
        // Exit status 2 is the usage refusal, given whether or not --no-login skips the login. The
        // typed line must not be taken as the file's data.
        EXPECT_EQ(run.wait(), 2) << run.shown();
        EXPECT_NE(run.shown().find("put reads its data from a FILE, or from standard input when it is not a terminal"),
                  std::string::npos)
            << run.shown();
    }
    const ToolRun listing = zvtool(scratch, on({"ls"}));
    EXPECT_EQ(listing.out, "no container folders\n") << "nothing was written";
}

TEST_F(AtATerminal, AnInterruptedPinPromptGivesTheEchoBack) {
    ASSERT_EQ(zvtool(scratch, on({"info"})).status, 0);
    struct Case {
        const char* how;
        int signal;  // 0: Ctrl-C typed
    };
    // Each case leaves zvtool in the middle of a PIN prompt with four characters typed, and ends
    // it in a different way.
    for (const Case& c : {Case{"Ctrl-C", 0}, Case{"SIGTERM", SIGTERM}, Case{"SIGHUP", SIGHUP}}) {
        TerminalRun run(on({"login"}), scratch);
        ASSERT_TRUE(run.waitFor("PIN: ")) << c.how << ": " << run.shown();
        EXPECT_FALSE(run.echoOn()) << c.how << ": the PIN prompt echoes";
        run.type("1234");  // half a PIN
        if (c.signal == 0)
            run.type("\x03");
        else
            run.signal(c.signal);
        const int status = run.wait();
        // The expected status is 128 + the signal number: zvtool must end by that signal after
        // restoring the terminal, not exit normally.
        EXPECT_EQ(status, 128 + (c.signal == 0 ? SIGINT : c.signal)) << c.how << ": " << run.shown();
        EXPECT_TRUE(run.echoOn()) << c.how << ": the terminal was left without echo";
    }
    const ToolRun info = zvtool(scratch, on({"info"}));
    // Interrupted prompts never sent a PIN to the token, so all 10 tries remain.
    EXPECT_NE(info.out.find("PIN tries      10 of 10 left"), std::string::npos) << info.out;
}

TEST_F(AtATerminal, PinStdinAtATerminalPromptsAndReadsWithoutEcho) {
    ASSERT_EQ(zvtool(scratch, on({"info"})).status, 0);
    // --pin-stdin does not change how the PIN is read when standard input is a terminal: it is
    // still prompted for, without echo.
    TerminalRun run(on({"--pin-stdin", "login"}), scratch);
    ASSERT_TRUE(run.waitFor("PIN: ")) << run.shown();
    EXPECT_FALSE(run.echoOn());
    run.type(kPin + "\n");
    EXPECT_EQ(run.wait(), 0) << run.shown();
    EXPECT_NE(run.shown().find("PIN accepted; 10 tries left"), std::string::npos) << run.shown();
    // With echo off, the typed PIN never appears among what the terminal showed.
    EXPECT_EQ(run.shown().find(kPin), std::string::npos) << "the PIN was echoed: " << run.shown();
    EXPECT_TRUE(run.echoOn());
}

TEST_F(AtATerminal, RmdirAsksFirst) {
    writeWhole(scratch / "data", "KC");
    ASSERT_EQ(zvtool(scratch, on({"--pin-stdin", "put", "A1B2", "7", scratch / "data"}), kPin + "\n").status, 0);
    {
        TerminalRun run(on({"--pin-stdin", "rmdir", "A1B2"}), scratch);
        ASSERT_TRUE(run.waitFor("PIN: ")) << run.shown();
        run.type(kPin + "\n");
        ASSERT_TRUE(run.waitFor("Remove the folder A1B2 and its 1 file? [y/N] ")) << run.shown();
        run.type("n\n");
        // Answering "n" ends with status 1 and leaves the folder in place, as the ls after it
        // shows.
        EXPECT_EQ(run.wait(), 1) << run.shown();
        EXPECT_NE(run.shown().find("nothing removed"), std::string::npos) << run.shown();
    }
    EXPECT_EQ(zvtool(scratch, on({"ls"})).out, "A1B2\n");
    TerminalRun run(on({"--pin-stdin", "rmdir", "A1B2"}), scratch);
    ASSERT_TRUE(run.waitFor("PIN: ")) << run.shown();
    run.type(kPin + "\n");
    ASSERT_TRUE(run.waitFor("[y/N] ")) << run.shown();
    run.type("y\n");
    EXPECT_EQ(run.wait(), 0) << run.shown();
    EXPECT_NE(run.shown().find("removed the folder A1B2 and its 1 file"), std::string::npos) << run.shown();
    EXPECT_EQ(zvtool(scratch, on({"ls"})).out, "no container folders\n");
}

// The tries left are shown before the PIN is asked, the last one is warned of, and the PIN of a
// blocked token is not asked for; a token that does not tell its tries says so.
TEST_F(AtATerminal, ThePromptTellsTheTriesLeftBeforeItIsTooLate) {
    // Each call is a separate login run with a wrong PIN and spends one try. The runs' failures
    // are expected, so their results are not checked.
    const auto spend = [&](int wrong) {
        for (int i = 0; i < wrong; ++i) zvtool(scratch, on({"--pin-stdin", "login"}), "00000000\n");
    };
    ASSERT_EQ(zvtool(scratch, on({"info"})).status, 0);
    {
        TerminalRun run(on({"login"}), scratch);
        ASSERT_TRUE(run.waitFor("PIN: ")) << run.shown();
        EXPECT_EQ(run.shown().find("tries left)"), std::string::npos) << "all tries remain: " << run.shown();
        // A correct PIN restores the count. Each spend(8) below therefore starts from 10 and
        // leaves 10 - 8 = 2 tries.
        run.type(kPin + "\n");
        EXPECT_EQ(run.wait(), 0) << run.shown();
    }
    spend(8);
    {
        TerminalRun run(on({"login"}), scratch);
        ASSERT_TRUE(run.waitFor("PIN (2 tries left): ")) << run.shown();
        run.type(kPin + "\n");
        EXPECT_EQ(run.wait(), 0) << run.shown();
    }
    // The container commands tell them too, export, import and cp alike.
    writeWhole(scratch / "data", "KC");
    ASSERT_EQ(zvtool(scratch, on({"--pin-stdin", "put", "A1B2", "7", scratch / "data"}), kPin + "\n").status, 0);
    // The folder holds only file 7 and no key file, so this export needs no PIN and spends none of
    // the tries.
    ASSERT_EQ(zvtool(scratch, on({"export", "A1B2", scratch / "backup"})).status, 0);
    // cp and import write to the token and so log in. The export is given --login so that it asks
    // for the PIN too.
    const std::vector<std::vector<std::string>> containerCommands = {{"cp", "A1B2", "C3D4"},
                                                                     {"import", scratch / "backup", "E5F6"},
                                                                     {"--login", "export", "A1B2", scratch / "again"}};
    for (const std::vector<std::string>& command : containerCommands) {
        // Each earlier command in this loop ended with a correct PIN, so the count is back at 10
        // before these 8 wrong tries.
        spend(8);
        TerminalRun run(on(command), scratch);
        ASSERT_TRUE(run.waitFor("PIN (2 tries left): ")) << command[0] << ": " << run.shown();
        run.type(kPin + "\n");
        EXPECT_EQ(run.wait(), 0) << run.shown();
    }
    // 10 - 9 = 1 try left, which draws the warning. SIGTERM ends the prompt without spending that
    // last try.
    spend(9);
    {
        TerminalRun run(on({"passwd"}), scratch);
        ASSERT_TRUE(run.waitFor("Current PIN (1 try left): ")) << run.shown();
        EXPECT_NE(run.shown().find("one try left: a wrong PIN now blocks the token"), std::string::npos) << run.shown();
        run.signal(SIGTERM);
        run.wait();
    }
    // The last try is spent, so the PIN is blocked. Two runs in a row show that the block persists
    // and that neither run prompts.
    spend(1);
    for (int time = 0; time < 2; ++time) {
        TerminalRun run(on({"login"}), scratch);
        EXPECT_EQ(run.wait(), 1) << run.shown();
        EXPECT_NE(
            run.shown().find("the PIN is blocked (SUPERR_PIN_BLOCKED); the token's administrator must unblock it"),
            std::string::npos)
            << run.shown();
        EXPECT_EQ(run.shown().find("PIN: "), std::string::npos) << "asked for a blocked PIN: " << run.shown();
    }
    // The r2 family's token does not report its tries. It still asks for the PIN, and says that it
    // cannot tell the count.
    TerminalRun r2({"--virtual", "r2", "--state", scratch / "r2.token", "login"}, scratch);
    ASSERT_TRUE(r2.waitFor("PIN: ")) << r2.shown();
    EXPECT_NE(r2.shown().find("this token does not tell how many PIN tries are left"), std::string::npos) << r2.shown();
    r2.type(std::string(zvsim::kR2DefaultUserPin) + "\n");
    EXPECT_EQ(r2.wait(), 0) << r2.shown();
}

}  // namespace
