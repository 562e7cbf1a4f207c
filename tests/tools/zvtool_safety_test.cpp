// zvtool where a slip or a stopped run could cost a PIN try, a key file or a backup: a closed
// standard input, an export killed part-way, a run killed at its last save, a full disk, folder
// names a token cannot keep, a folder an interrupted import left, a state file in a read-only
// directory. Each runs zvtool as a separate process, as a person does.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdlib>
#include <functional>

#include "sim/java/java_applet.h"
#include "sim/pro/pro_card.h"
#include "tests/tools/run_zvtool.h"

namespace {

using namespace zvtooltest;

const std::string kPin = zvsim::kProDefaultUserPin;
const char* const kDiskNames[7] = {"1-masks",    "2-primary", "3-header",           "4-masks2",
                                   "5-primary2", "6-name",    "7-default-container"};

// A state file name of its own for each model.
std::string stateOf(std::string model) {
    for (char& c : model)
        if (c == ':') c = '-';
    return model + ".token";
}

// zvtool as zvtooltest::Process starts it, with inChild run in the child just before (to close a
// descriptor or set a limit).
ToolRun zvtoolWith(const Scratch& scratch, const std::vector<std::string>& arguments, const std::string& input,
                   const std::function<void()>& inChild) {
    static int counter = 0;
    const std::string base = scratch / ("with." + std::to_string(counter++));
    writeWhole(base + ".in", input);
    std::vector<std::string> argv = {zvtoolPath()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setsid();
        const int in = ::open((base + ".in").c_str(), O_RDONLY);
        const int out = ::open((base + ".out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = ::open((base + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || out < 0 || err < 0) ::_exit(125);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
        ::setenv("XDG_DATA_HOME", scratch.path().c_str(), 1);
        inChild();
        std::vector<char*> pointers;
        for (std::string& a : argv) pointers.push_back(a.data());
        pointers.push_back(nullptr);
        ::execv(pointers[0], pointers.data());
        ::_exit(126);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ToolRun run;
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.out = readWhole(base + ".out");
    run.err = readWhole(base + ".err");
    return run;
}

// Sets an environment variable for the runs started while it lives.
class Environment {
public:
    Environment(const char* name, const std::string& value) : name_(name) { ::setenv(name, value.c_str(), 1); }
    ~Environment() { ::unsetenv(name_); }

private:
    const char* name_;
};

class SafetyRuns : public ::testing::Test {
protected:
    std::vector<std::string> on(const std::string& model, const std::string& state, std::vector<std::string> words) {
        std::vector<std::string> arguments = {"--virtual", model, "--state", scratch / state};
        arguments.insert(arguments.end(), words.begin(), words.end());
        return arguments;
    }
    ToolRun pro(std::vector<std::string> words, const std::string& input = {}) {
        return zvtool(scratch, on("pro32", "t.token", std::move(words)), input);
    }
    std::string triesLine(const std::string& model, const std::string& state) {
        const ToolRun run = zvtool(scratch, on(model, state, {"info"}));
        const std::size_t at = run.out.find("PIN tries");
        return at == std::string::npos ? run.out + run.err : run.out.substr(at, run.out.find('\n', at) - at);
    }
    // A container A1B2 of three files on the PRO token, file 1 a key file.
    void makeContainer() {
        writeWhole(scratch / "masks", std::string(64, 'm'));
        writeWhole(scratch / "header", std::string(300, 'h'));
        writeWhole(scratch / "name", "a name");
        for (const auto& [number, file] : {std::pair{"1", "masks"}, {"3", "header"}, {"6", "name"}})
            ASSERT_EQ(pro({"--pin-stdin", "put", "A1B2", number, scratch / file}, kPin + "\n").status, 0);
    }

    Scratch scratch;
};

// With descriptor 0 closed, the state file opened next must not become standard input: no PIN is
// read from it, no try is spent.
TEST_F(SafetyRuns, AClosedStandardInputSpendsNoTry) {
    ASSERT_EQ(pro({"info"}).status, 0);
    writeWhole(scratch / "data", "data");
    const std::vector<std::vector<std::string>> commands = {
        {"--pin-stdin", "login"}, {"--pin-stdin", "passwd"}, {"--pin-stdin", "put", "A1B2", "1", scratch / "data"}};
    for (const std::vector<std::string>& words : commands) {
        SCOPED_TRACE(words[1]);
        const ToolRun run = zvtoolWith(scratch, on("pro32", "t.token", words), "", [] { ::close(0); });
        EXPECT_EQ(run.status, 1) << describe(run);
        EXPECT_NE(run.err.find("no PIN: the input ended"), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find("wrong PIN"), std::string::npos) << run.err;
    }
    EXPECT_EQ(triesLine("pro32", "t.token"), "PIN tries      10 of 10 left");
}

// An export killed after any file, or before its manifest is in place, leaves no directory under
// the name asked for; what it left is refused by import, which says why.
TEST_F(SafetyRuns, AKilledExportLeavesNothingImportTakesAsWhole) {
    makeContainer();
    for (const std::string point : {"export-file-1", "export-file-3", "export-file-6", "export-manifest"}) {
        SCOPED_TRACE(point);
        const std::string directory = scratch / ("backup-" + point);
        {
            Environment kill("ZVTOOL_TEST_KILL_AT", point);
            const ToolRun run = pro({"--pin-stdin", "export", "A1B2", directory}, kPin + "\n");
            EXPECT_EQ(run.status, 128 + SIGKILL) << describe(run);
        }
        EXPECT_FALSE(std::filesystem::exists(directory));
        std::string partial;
        for (const auto& entry : std::filesystem::directory_iterator(scratch.path()))
            if (entry.path().filename().string().rfind("backup-" + point + ".partial-", 0) == 0)
                partial = entry.path().string();
        ASSERT_FALSE(partial.empty());
        const ToolRun run = pro({"--pin-stdin", "import", partial, "B0B0"}, kPin + "\n");
        if (point == "export-manifest") {
            // Killed after the manifest: every file is there and matches it.
            EXPECT_EQ(run.status, 0) << describe(run);
        } else {
            EXPECT_EQ(run.status, 1) << describe(run);
            EXPECT_NE(run.err.find("has no MANIFEST: it is not a whole backup"), std::string::npos) << run.err;
            EXPECT_NE(pro({"ls", "B0B0"}).err.find("there is no container folder B0B0"), std::string::npos);
        }
        std::filesystem::remove_all(partial);
        pro({"--yes", "--pin-stdin", "rmdir", "B0B0"}, kPin + "\n");
    }
}

// import checks every file against the manifest of a whole export before it touches the token.
TEST_F(SafetyRuns, ImportRefusesABackupThatDoesNotMatchItsManifest) {
    makeContainer();
    ASSERT_EQ(pro({"--pin-stdin", "export", "A1B2", scratch / "whole"}, kPin + "\n").status, 0);
    // File 3 is made with 4096 bytes: its 300 bytes of data, then zeros.
    EXPECT_NE(readWhole(scratch / "whole/MANIFEST").find("file 3-header 4096 "), std::string::npos);

    std::filesystem::copy(scratch / "whole", scratch / "changed");
    std::string header = readWhole(scratch / "changed/3-header");
    header[100] ^= 1;
    writeWhole(scratch / "changed/3-header", header);
    std::filesystem::copy(scratch / "whole", scratch / "short");
    std::filesystem::remove(scratch / "short/6-name");
    std::filesystem::copy(scratch / "whole", scratch / "bare");
    std::filesystem::remove(scratch / "bare/MANIFEST");
    const std::pair<const char*, const char*> cases[] = {
        {"changed", "3-header differs from its SHA-256 in the manifest"},
        {"short", "6-name is missing"},
        {"bare", "has no MANIFEST"},
    };
    for (const auto& [name, message] : cases) {
        SCOPED_TRACE(name);
        const ToolRun run = pro({"-v", "--pin-stdin", "import", scratch / name, "C0C0"}, kPin + "\n");
        EXPECT_EQ(run.status, 1) << describe(run);
        EXPECT_NE(run.err.find(message), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find("\n> "), std::string::npos) << "no APDU before the check\n" << run.err;
    }
    ToolRun run = pro({"--pin-stdin", "import", scratch / "whole", "C0C0"}, kPin + "\n");
    EXPECT_EQ(run.status, 0) << describe(run);
    EXPECT_NE(run.err.find("the backup holds folder A1B2 of a pro32 token; its files match the manifest"),
              std::string::npos)
        << run.err;
    run = pro({"--pin-stdin", "--no-manifest", "import", scratch / "bare", "C1C1"}, kPin + "\n");
    EXPECT_EQ(run.status, 0) << describe(run);
}

// cat of a key file into a file others can read warns; into a private file, or of another file,
// it does not.
TEST_F(SafetyRuns, CatOfAKeyFileIntoAReadableFileWarns) {
    makeContainer();
    const auto readable = [] { ::fchmod(1, 0644); };
    ToolRun run = zvtoolWith(scratch, on("pro32", "t.token", {"--pin-stdin", "--login", "cat", "A1B2", "1"}),
                             kPin + "\n", readable);
    EXPECT_EQ(run.status, 0) << describe(run);
    EXPECT_EQ(run.out, std::string(64, 'm'));
    EXPECT_NE(run.err.find("warning: file 1 holds key material and goes into a file that others can read (mode 0644)"),
              std::string::npos)
        << run.err;
    run = pro({"--pin-stdin", "--login", "cat", "A1B2", "1"}, kPin + "\n");
    EXPECT_EQ(run.err.find("warning"), std::string::npos) << run.err;
    run = zvtoolWith(scratch, on("pro32", "t.token", {"cat", "A1B2", "3"}), "", readable);
    EXPECT_EQ(run.err.find("warning"), std::string::npos) << run.err;
}

// A wrong PIN is kept by the card before it answers: a run killed at its last save, or one whose
// last save fails, still leaves the try counted.
TEST_F(SafetyRuns, AWrongPinKilledAtTheSaveStaysCounted) {
    const std::pair<const char*, const char*> tokens[] = {
        {"pro32", "10"}, {"java_10", "10"}, {"wardshell", "10"}, {"java_10b:datastore", "10"}};
    for (const auto& [model, most] : tokens) {
        SCOPED_TRACE(model);
        const std::string state = stateOf(model);
        ASSERT_EQ(zvtool(scratch, on(model, state, {"info"})).status, 0);
        {
            Environment kill("ZVTOOL_TEST_KILL_AT", "final-save");
            for (int i = 0; i < 3; ++i) {
                const ToolRun run = zvtool(scratch, on(model, state, {"--pin-stdin", "login"}), "00000000\n");
                EXPECT_EQ(run.status, 128 + SIGKILL) << describe(run);
            }
        }
        EXPECT_EQ(triesLine(model, state), std::string("PIN tries      7 of ") + most + " left");
    }
}

// A put whose save meets a full disk says that its data was not written; the state file keeps
// the token as it was. The file-size limit stands for the full disk.
TEST_F(SafetyRuns, APutOnAFullDiskSaysTheDataWasNotWritten) {
    makeContainer();
    const auto size = std::filesystem::file_size(scratch / "t.token");
    writeWhole(scratch / "large", std::string(20000, 'x'));
    const rlim_t limit = size + 1000;
    const ToolRun run = zvtoolWith(
        scratch, on("pro32", "t.token", {"--pin-stdin", "put", "A1B2", "3", scratch / "large"}), kPin + "\n", [limit] {
            const rlimit files{limit, limit};
            ::setrlimit(RLIMIT_FSIZE, &files);
        });
    EXPECT_EQ(run.status, 1) << describe(run);
    EXPECT_NE(run.err.find("cannot save the token"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("what this put wrote was not written"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("wrote 20000 bytes"), std::string::npos) << run.err;
    EXPECT_EQ(pro({"cat", "A1B2", "3"}).out, std::string(300, 'h') + std::string(4096 - 300, '\0'));
}

// Names a family cannot keep are refused before any APDU, with the names it takes.
TEST_F(SafetyRuns, FolderNamesATokenCannotKeepAreRefusedBeforeAnyApdu) {
    writeWhole(scratch / "data", "data");
    struct Case {
        const char* model;
        const char* folder;
        const char* message;
    };
    const Case cases[] = {
        {"java_10b:datastore", "A1B2", "keeps container folders CC00 to CC09 and CC10 to CC15 only, not A1B2"},
        {"java_10b:datastore", "CC0A", "not CC0A"},
        {"wardshell", "0000", "cannot keep a container folder named 0000: a folder 0000 would never be listed"},
        {"wardshell", "3F00", "named 3F00: the name is reserved"},
        {"wardshell", "FFFF", "named FFFF: the name is reserved"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.model) + " " + c.folder);
        const std::string state = stateOf(c.model);
        for (const std::vector<std::string>& arguments :
             {on(c.model, state, {"-v", "--pin-stdin", "put", c.folder, "1", scratch / "data"}),
              std::vector<std::string>{"-v", "--pin-stdin", "cp", "--virtual", "pro32", "--state", scratch / "x.token",
                                       "A1B2", "--virtual", c.model, "--state", scratch / state, c.folder}}) {
            const ToolRun run = zvtool(scratch, arguments, "12345678\n12345678\n");
            EXPECT_EQ(run.status, 1) << describe(run);
            EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
            EXPECT_EQ(run.err.find("\n> "), std::string::npos) << "no APDU\n" << run.err;
        }
    }
    EXPECT_NE(zvtool(scratch, on("java_10b:datastore", stateOf("java_10b:datastore"), {"info"}))
                  .out.find("folder names   CC00 to CC09 and CC10 to CC15"),
              std::string::npos);
    EXPECT_EQ(zvtool(scratch,
                     on("java_10b:datastore", stateOf("java_10b:datastore"),
                        {"--pin-stdin", "put", "CC15", "1", scratch / "data"}),
                     "12345678\n")
                  .err.find("keeps container folders"),
              std::string::npos);
}

// A folder that an interrupted import left is compared with the backup: the re-run says which
// files are missing or differ, and --force finishes it.
TEST_F(SafetyRuns, AFolderAnInterruptedImportLeftIsCompared) {
    makeContainer();
    ASSERT_EQ(pro({"--pin-stdin", "export", "A1B2", scratch / "backup"}, kPin + "\n").status, 0);
    ASSERT_EQ(pro({"--pin-stdin", "import", scratch / "backup", "B0B0"}, kPin + "\n").status, 0);
    ToolRun run = pro({"--pin-stdin", "import", scratch / "backup", "B0B0"}, kPin + "\n");
    EXPECT_EQ(run.status, 0) << describe(run);
    EXPECT_NE(run.err.find("already holds this container, file for file; nothing was written"), std::string::npos)
        << run.err;

    ASSERT_EQ(pro({"--pin-stdin", "rm", "B0B0", "6"}, kPin + "\n").status, 0);
    ASSERT_EQ(pro({"--pin-stdin", "put", "B0B0", "3", scratch / "name"}, kPin + "\n").status, 0);
    run = pro({"--pin-stdin", "import", scratch / "backup", "B0B0"}, kPin + "\n");
    EXPECT_EQ(run.status, 1) << describe(run);
    EXPECT_NE(run.err.find("does not hold this container (file 6 is missing; file 3 differs); give --force"),
              std::string::npos)
        << run.err;
    run = pro({"--pin-stdin", "cp", "A1B2", "B0B0"}, kPin + "\n");
    EXPECT_EQ(run.status, 1) << describe(run);
    EXPECT_NE(run.err.find("file 6 is missing; file 3 differs"), std::string::npos) << run.err;
    EXPECT_EQ(pro({"--pin-stdin", "--force", "import", scratch / "backup", "B0B0"}, kPin + "\n").status, 0);
    EXPECT_EQ(pro({"cat", "B0B0", "6"}).out, readWhole(scratch / "backup/6-name"));
    EXPECT_EQ(pro({"cat", "B0B0", "3"}).out, readWhole(scratch / "backup/3-header"));
}

// An applet set given on the command line must be the one the state file holds.
TEST_F(SafetyRuns, AnotherAppletSetOfTheSameFamilyIsRefused) {
    ASSERT_EQ(zvtool(scratch, on("java_10", "j.token", {"info"})).status, 0);
    for (const char* other : {"java_10:java-fips", "java_10:zovev"}) {
        SCOPED_TRACE(other);
        const ToolRun run = zvtool(scratch, on(other, "j.token", {"info"}));
        EXPECT_EQ(run.status, 1) << describe(run);
        EXPECT_NE(run.err.find("holds a java_10:java token, not a " + std::string(other)), std::string::npos)
            << run.err;
    }
}

// Looking at a token needs no write access; changing it is refused before anything is sent.
TEST_F(SafetyRuns, AReadOnlyStateDirectoryStillShowsTheToken) {
    std::filesystem::create_directory(scratch / "ro");
    writeWhole(scratch / "data", std::string(40, 'd'));
    const std::vector<std::string> token = {"--virtual", "pro32", "--state", scratch / "ro/t.token"};
    const auto with = [&](std::vector<std::string> words) {
        std::vector<std::string> arguments = token;
        arguments.insert(arguments.end(), words.begin(), words.end());
        return arguments;
    };
    ASSERT_EQ(zvtool(scratch, with({"--pin-stdin", "put", "A1B2", "3", scratch / "data"}), kPin + "\n").status, 0);
    ::chmod((scratch / "ro").c_str(), 0500);
    if (!writesAreRefusedIn(scratch / "ro")) GTEST_SKIP() << "this user writes into read-only directories";
    for (const std::vector<std::string>& words :
         {std::vector<std::string>{"info"}, {"ls"}, {"ls", "A1B2"}, {"cat", "A1B2", "3"}, {"label"}}) {
        SCOPED_TRACE(words[0]);
        const ToolRun run = Process(with(words), "", scratch, true).wait();
        EXPECT_EQ(run.status, 0) << describe(run);
    }
    const ToolRun run = Process(with({"-v", "--pin-stdin", "rm", "A1B2", "3"}), kPin + "\n", scratch, true).wait();
    EXPECT_EQ(run.status, 1) << describe(run);
    EXPECT_NE(run.err.find("rm logs in, and a PIN try must be kept"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("\n> "), std::string::npos) << run.err;
    ::chmod((scratch / "ro").c_str(), 0700);
}

// An empty state file is what a run stopped before its first save leaves: it is not silently
// taken for a fresh token.
TEST_F(SafetyRuns, AnEmptyStateFileIsNotAFreshToken) {
    writeWhole(scratch / "t.token", "");
    const ToolRun run = pro({"info"});
    EXPECT_EQ(run.status, 1) << describe(run);
    EXPECT_NE(run.err.find("is empty: it holds no token"), std::string::npos) << run.err;
    EXPECT_EQ(std::filesystem::file_size(scratch / "t.token"), 0u);
    // --state alone: the file names its model and applet set.
    ASSERT_EQ(zvtool(scratch, on("java_10:java+zovev", "jz.token", {"info"})).status, 0);
    ToolRun alone = zvtool(scratch, {"--state", scratch / "jz.token", "info"});
    EXPECT_EQ(alone.status, 0) << describe(alone);
    EXPECT_EQ(alone.out, zvtool(scratch, on("java_10:java+zovev", "jz.token", {"info"})).out);
    alone = zvtool(scratch, {"--state", scratch / "t.token", "info"});
    EXPECT_EQ(alone.status, 1) << describe(alone);
    EXPECT_NE(alone.err.find("name the model with --virtual MODEL"), std::string::npos) << alone.err;
    // A missing file is a fresh token.
    EXPECT_EQ(zvtool(scratch, on("pro32", "new.token", {"info"})).status, 0);
}

}  // namespace
