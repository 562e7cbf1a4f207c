// zvtool run as a person runs it, against a virtual PRO32 token kept in a temporary state file:
// each invocation is a separate process, so everything that a later run sees went through the
// state file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <regex>

#include "sim/registry.h"

#include "sim/pro/pro_card.h"
#include "sim/pro/pro_crypto.h"
#include "tests/token/environment_locale.h"
#include "tests/tools/run_zvtool.h"

namespace {

using namespace zvtooltest;
using zvsim::hex;
using zvsim::toHex;

// Each TEST_F gets a new fixture and so a new scratch directory and state file, so every test
// starts with a token that takes this PIN, even after another test changed it.
const std::string kPin = zvsim::kProDefaultUserPin;

// Sets an environment variable for the runs started while it lives; restores it afterwards.
class ScopedEnvironment {
public:
    // The old value, if there was one, is saved before it is overwritten, so the destructor can
    // put it back.
    ScopedEnvironment(const char* name, const std::string& value) : name_(name) {
        const char* before = std::getenv(name);
        if (before) before_ = before;
        setenv(name, value.c_str(), 1);
    }
    // A variable that was unset before is unset again, not left set to an empty string.
    ~ScopedEnvironment() {
        if (before_)
            setenv(name_, before_->c_str(), 1);
        else
            unsetenv(name_);
    }
    // Copying is refused, so no two objects can restore the same variable twice.
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    // Only the pointer is kept, so the name passed in must outlive the object; the string literals
    // used here do.
    const char* name_;
    // Empty when the variable was unset at construction.
    std::optional<std::string> before_;
};

// gtest builds a new fixture for each test, so each gets its own Scratch directory.
class VirtualTokenRuns : public ::testing::Test {
protected:
    // zvtool --virtual pro32 --state <the test's state file> ARGUMENTS
    ToolRun tool(std::vector<std::string> arguments, const std::string& input = {}, const std::string& state = {}) {
        // An empty state argument means the fixture's own file; passing another path lets a test
        // address a second token.
        const std::vector<std::string> target = {"--virtual", "pro32", "--state", state.empty() ? statePath : state};
        arguments.insert(arguments.begin(), target.begin(), target.end());
        return zvtool(scratch, arguments, input);
    }
    // Each folder and number has its own scratch input file; the PIN goes in on standard input,
    // and --login logs in before the write.
    ToolRun put(const std::string& folder, const std::string& number, const std::string& data) {
        const std::string file = scratch / ("data." + folder + "." + number);
        writeWhole(file, data);
        return tool({"--login", "--pin-stdin", "put", folder, number, file}, kPin + "\n");
    }
    // The number in "N tries left" of a message, or -1.
    static int triesLeft(const std::string& text) {
        std::smatch match;
        // The pattern takes both "1 try left" and "9 tries left"; only the first match in the text
        // counts.
        if (!std::regex_search(text, match, std::regex("([0-9]+) tr(y|ies) left"))) return -1;
        return std::stoi(match[1]);
    }

    Scratch scratch;
    // Declared after scratch on purpose: members are initialised in declaration order, so scratch
    // exists when this path is built from it.
    std::string statePath = scratch / "token";
};

TEST_F(VirtualTokenRuns, ContainerRoundTripAcrossInvocations) {
    const std::string defaultContainer = "KC-0001\n";  // file 7 is made with 8 bytes
    std::string name(296, '\0');                       // and file 6 with 296
    // Byte i is i*7+3 cut to a char, so the data holds values above 127 and zero bytes (i=219
    // gives 1536, a zero byte), which checks binary data, not only text.
    for (std::size_t i = 0; i < name.size(); ++i) name[i] = static_cast<char>(i * 7 + 3);

    ToolRun run = put("A1B2", "7", defaultContainer);
    ASSERT_EQ(run.status, 0) << describe(run);
    // 8 bytes written equals the file's size, so the message names no zeroed rest.
    EXPECT_NE(run.err.find("wrote 8 bytes to A1B2/7; the file holds 8 bytes"), std::string::npos) << run.err;
    run = put("A1B2", "6", name);
    ASSERT_EQ(run.status, 0) << describe(run);

    run = tool({"ls"});
    ASSERT_EQ(run.status, 0) << describe(run);
    EXPECT_EQ(run.out, "A1B2\n");

    // The folder is named in lower case here and still found.
    run = tool({"ls", "a1b2"});
    ASSERT_EQ(run.status, 0) << describe(run);
    // A row gives the file number, its F00n identifier, its size and its read and write rights;
    // the " +" parts allow for column padding.
    EXPECT_TRUE(std::regex_search(run.out, std::regex("(^|\n)7  F007 +8 bytes  read free +write PIN 01 "))) << run.out;
    EXPECT_TRUE(std::regex_search(run.out, std::regex("(^|\n)6  F006 +296 bytes  read free +write PIN 01 ")))
        << run.out;

    run = tool({"cat", "A1B2", "7"});
    ASSERT_EQ(run.status, 0) << describe(run);
    EXPECT_EQ(run.out, defaultContainer);
    run = tool({"cat", "A1B2", "6"});
    ASSERT_EQ(run.status, 0) << describe(run);
    EXPECT_EQ(run.out, name);

    // The dump shows the offset, the bytes padded to a full row's width, then the text with '.'
    // for the unprintable 0A.
    run = tool({"cat", "--hex", "A1B2", "7"});
    ASSERT_EQ(run.status, 0) << describe(run);
    EXPECT_EQ(run.out, "0000  4B 43 2D 30 30 30 31 0A                          KC-0001.\n");
}

TEST_F(VirtualTokenRuns, PutGrowsAFileBeyondItsInitialSizeAndKeepsAShorterOnesSize) {
    std::string header(5000, '\0');  // file 3 is made with 4096 bytes
    // Byte i is i*13+1, so a misplaced chunk past the initial 4096 bytes would show.
    for (std::size_t i = 0; i < header.size(); ++i) header[i] = static_cast<char>(i * 13 + 1);
    ToolRun run = put("A1B2", "3", header);
    ASSERT_EQ(run.status, 0) << describe(run);
    EXPECT_NE(run.err.find("wrote 5000 bytes to A1B2/3; the file holds 5000 bytes"), std::string::npos) << run.err;
    run = tool({"cat", "A1B2", "3"});
    ASSERT_EQ(run.status, 0) << describe(run);
    EXPECT_EQ(run.out, header);

    // Files never shrink: shorter data replaces the contents, and the rest is zeroed.
    run = put("A1B2", "3", "short");
    ASSERT_EQ(run.status, 0) << describe(run);
    // 5 bytes replace the contents while the file keeps its 5000 bytes, so the other 5000 - 5 =
    // 4995 are zero.
    EXPECT_NE(run.err.find("wrote 5 bytes to A1B2/3; the file holds 5000 bytes, the other 4995 are zero"),
              std::string::npos)
        << run.err;
    run = tool({"cat", "A1B2", "3"});
    EXPECT_EQ(run.out, "short" + std::string(4995, '\0'));

    // --offset writes in place and leaves the rest as it is.
    writeWhole(scratch / "patch", "PATCH");
    // 4990 + 5 = 4995 is within the 5000 bytes, so the file does not grow.
    run = tool({"--pin-stdin", "--offset", "4990", "put", "A1B2", "3", scratch / "patch"}, kPin + "\n");
    ASSERT_EQ(run.status, 0) << describe(run);
    EXPECT_NE(run.err.find("wrote 5 bytes at offset 4990 of A1B2/3; the file holds 5000 bytes"), std::string::npos)
        << run.err;
    run = tool({"cat", "A1B2", "3"});
    // "short" (5 bytes), zeros up to offset 4990 (4985 bytes), PATCH at 4990 to 4994, then the
    // zeros at 4995 to 4999 left as they were.
    EXPECT_EQ(run.out, "short" + std::string(4985, '\0') + "PATCH" + std::string(5, '\0'));
    // and grows the file when the data ends beyond it.
    run = tool({"--pin-stdin", "--offset", "0x1388", "put", "A1B2", "3", scratch / "patch"}, kPin + "\n");
    ASSERT_EQ(run.status, 0) << describe(run);
    EXPECT_EQ(tool({"cat", "A1B2", "3"}).out.size(), 5005u);
}

TEST_F(VirtualTokenRuns, AFreshStateFileIsAFreshTokenAndAKeptOneKeepsItsIdentity) {
    ASSERT_EQ(put("C0DE", "7", "12345678").status, 0);
    // A path nothing has written to yet, so the first run on it makes a second, fresh token.
    const std::string other = scratch / "other-token";

    ToolRun run = tool({"ls"}, {}, other);
    ASSERT_EQ(run.status, 0) << describe(run);
    EXPECT_EQ(run.out, "no container folders\n");

    auto uniqueId = [](const ToolRun& info) {
        std::smatch match;
        // The id must be the model prefix followed by exactly 12 lower-case hexadecimal digits and
        // the line's end.
        return std::regex_search(info.out, match, std::regex("unique id +(ZORVIK_PRO32_[0-9a-f]{12})\n"))
                   ? match[1].str()
                   : "";
    };
    // first and again read the same state file, fresh the second one, so the id must survive
    // through the file and differ between files.
    const ToolRun first = tool({"info"}), again = tool({"info"}), fresh = tool({"info"}, {}, other);
    ASSERT_EQ(first.status, 0) << describe(first);
    // Without this, two failed matches would both give "" and pass the equality below.
    EXPECT_NE(uniqueId(first), "") << first.out;
    EXPECT_EQ(uniqueId(first), uniqueId(again));
    EXPECT_NE(uniqueId(first), uniqueId(fresh));
}

TEST_F(VirtualTokenRuns, InfoNamesModelAppletMemoryAndFreeMemoryFallsWithAContainer) {
    auto freeMemory = [](const ToolRun& info) {
        std::smatch match;
        // -1 when info has no such line, which the ASSERT_GT below catches for the run before the
        // put.
        return std::regex_search(info.out, match, std::regex("memory free +([0-9]+) bytes\n")) ? std::stol(match[1])
                                                                                               : -1L;
    };
    const ToolRun before = tool({"info"});
    ASSERT_EQ(before.status, 0) << describe(before);
    EXPECT_NE(before.out.find("model          Zorvik PRO32 (pro32)\n"), std::string::npos) << before.out;
    EXPECT_NE(before.out.find("ATR            3B F2 98 00 FF C1 10 31 FE 55 C8 03 15\n"), std::string::npos)
        << before.out;
    EXPECT_NE(before.out.find("applet         PRO (0x1002)\n"), std::string::npos) << before.out;
    EXPECT_NE(before.out.find("PIN length     4 to 64 characters\n"), std::string::npos) << before.out;
    EXPECT_TRUE(std::regex_search(before.out, std::regex("memory total +[0-9]+ bytes\n"))) << before.out;
    EXPECT_TRUE(std::regex_search(before.out, std::regex("version +[0-9A-F]{2}"))) << before.out;

    ASSERT_EQ(put("A1B2", "3", "header").status, 0);
    const ToolRun after = tool({"info"});
    ASSERT_GT(freeMemory(before), 0);
    // The folders, the 4096-byte header file and their file headers came out of the free memory.
    EXPECT_LE(freeMemory(after), freeMemory(before) - 4096) << before.out << after.out;
}

TEST_F(VirtualTokenRuns, WrongPinShowsTheTriesLeftAndTheCounterIsKept) {
    ToolRun run = tool({"--pin-stdin", "login"}, "0000\n");
    EXPECT_EQ(run.status, 1) << describe(run);
    EXPECT_NE(run.err.find("zvtool: login: wrong PIN (SUPERR_WRONG_PIN), "), std::string::npos) << run.err;
    // The count after one wrong PIN, so the maximum is first + 1: with 10 tries, first is 9.
    const int first = triesLeft(run.err);
    ASSERT_GT(first, 0) << run.err;

    run = tool({"--pin-stdin", "login"}, "0000\n");
    EXPECT_EQ(run.status, 1);
    // A second wrong PIN spends one more try, which the state file kept across the two runs: 8
    // when first was 9.
    EXPECT_EQ(triesLeft(run.err), first - 1) << run.err;

    run = tool({"--pin-stdin", "login"}, kPin + "\n");
    EXPECT_EQ(run.status, 0) << describe(run);
    // A correct PIN resets the counter, so the message shows first + 1.
    EXPECT_EQ(triesLeft(run.err), first + 1) << run.err;  // back to the maximum
}

TEST_F(VirtualTokenRuns, PasswdChangesThePinForLaterRuns) {
    const std::string newPin = "24681357";
    ToolRun run = tool({"--pin-stdin", "passwd"}, kPin + "\n" + newPin + "\n");
    ASSERT_EQ(run.status, 0) << describe(run);
    EXPECT_EQ(tool({"--pin-stdin", "login"}, newPin + "\n").status, 0);
    run = tool({"--pin-stdin", "login"}, kPin + "\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("SUPERR_WRONG_PIN"), std::string::npos) << run.err;
    // A wrong current PIN changes nothing and asks for no new one.
    run = tool({"--pin-stdin", "passwd"}, "11112222\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("wrong PIN (SUPERR_WRONG_PIN)"), std::string::npos) << run.err;
}

TEST_F(VirtualTokenRuns, RmDeletesTheFile) {
    ASSERT_EQ(put("A1B2", "7", "12345678").status, 0);
    ASSERT_EQ(put("A1B2", "6", "name").status, 0);
    ToolRun run = tool({"--login", "--pin-stdin", "rm", "A1B2", "7"}, kPin + "\n");
    ASSERT_EQ(run.status, 0) << describe(run);
    run = tool({"ls", "A1B2"});
    // ls of the folder no longer lists F007, while F006 is still there.
    EXPECT_EQ(run.out.find("F007"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("F006"), std::string::npos) << run.out;
    run = tool({"cat", "A1B2", "7"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("the file does not exist (SUPERR_FILE_NOT_FOUND)"), std::string::npos) << run.err;
}

TEST_F(VirtualTokenRuns, FailuresNameTheHostCodeAndExitNonZero) {
    ASSERT_EQ(put("A1B2", "7", "12345678").status, 0);
    writeWhole(scratch / "data", "header");
    writeWhole(scratch / "garbage", "not a token");
    // These two runs make state files of other targets for the mismatch cases below.
    ASSERT_EQ(zvtool(scratch, {"--virtual", "pro16", "--state", scratch / "pro16", "info"}).status, 0);
    // The target pro32:pro+java makes a token that a later run asking for plain pro32 must refuse.
    ASSERT_EQ(zvtool(scratch, {"--virtual", "pro32:pro+java", "--state", scratch / "projava", "info"}).status, 0);
    // Status 2 marks malformed arguments, commands and names; status 1 the failures of the token,
    // the state file, the PIN or the input.
    struct Case {
        std::vector<std::string> arguments;
        std::string input;
        int status;
        std::string message;
    };
    // The cases that pass their own --state rely on that later option winning over the one tool()
    // puts first.
    const Case cases[] = {
        {{"cat", "0000", "3"}, "", 1, "zvtool: cat: the container folder does not exist (SUPERR_NO_FOLDER)\n"},
        {{"cat", "ZZZZ", "3"}, "", 2, "'ZZZZ' is not a folder name (four hexadecimal digits)"},
        {{"--no-login", "rm", "0000", "3"}, "", 1, "the container folder does not exist (SUPERR_NO_FOLDER)"},
        {{"cat", "A1B2", "5"}, "", 1, "zvtool: cat: the file does not exist (SUPERR_FILE_NOT_FOUND)\n"},
        // Writing a container file needs the user PIN: status 6982 reaches the host as 0x1002, and
        // the message says what is missing.
        {{"--no-login", "put", "A1B2", "6", scratch / "data"},
         "",
         1,
         "zvtool: put: the token refuses this without the user PIN (SUPERR_FAILURE); leave out --no-login, so that "
         "zvtool "
         "logs in first; removed the file A1B2/6 that it had created\n"},
        {{"put", "A1B2", "6", scratch / "data"}, "", 1, "no terminal to read the PIN from"},
        {{"ls", "0000"}, "", 1, "there is no container folder 0000"},
        {{"--pin-stdin", "login"}, "", 1, "no PIN"},
        {{"login"}, "", 1, "no terminal to read the PIN from"},
        {{"put", "A1B2", "6", scratch / "missing"}, "", 1, "cannot open " + scratch / "missing"},
        {{"--state", scratch / "garbage", "info"}, "", 1, "is not a zvtool state file; move it aside"},
        {{"--state", scratch / "pro16", "info"}, "", 1, "holds a pro16 token, not a pro32"},
        {{"--state", scratch / "projava", "info"}, "", 1, "holds a pro32:pro+java token, not a pro32:pro"},
        {{"cat", "A1B2", "9"}, "", 2, "is not a container file number"},
        {{"info", "extra"}, "", 2, "usage: zvtool [options] info"},
        {{"cat", "", "3"}, "", 2, "the folder name is empty"},
        {{"inof"}, "", 2, "unknown command 'inof'; did you mean 'info'?"},
    };
    for (const Case& c : cases) {
        const ToolRun run = tool(c.arguments, c.input);
        EXPECT_EQ(run.status, c.status) << c.message << "\n" << describe(run);
        EXPECT_NE(run.err.find(c.message), std::string::npos) << describe(run);
        // A failure writes nothing to standard output, only its message to standard error.
        EXPECT_EQ(run.out, "") << c.message;
    }
    // Known applets that no virtual token of the model carries.
    const ToolRun noVirtual = zvtool(scratch, {"--virtual", "pro32:java", "info"});
    EXPECT_EQ(noVirtual.status, 1);
    EXPECT_NE(noVirtual.err.find("there is no virtual token for the model pro32 with the applets java"),
              std::string::npos)
        << noVirtual.err;
    EXPECT_EQ(noVirtual.out, "");
}

TEST_F(VirtualTokenRuns, TheDefaultStateFileLivesUnderTheUsersDataDirectory) {
    // No --state, so the default path is used; the model is given as PRO16 and its file is named
    // in lower case.
    const ToolRun run = zvtool(scratch, {"--virtual", "PRO16", "info"});
    ASSERT_EQ(run.status, 0) << describe(run);
    // The expected path puts the default state file under the scratch directory, in a zvtool
    // folder.
    EXPECT_TRUE(std::filesystem::exists(scratch / "zvtool/pro16.token"));
}

TEST_F(VirtualTokenRuns, TheTraceHidesThePinAndTheCryptogram) {
    ASSERT_EQ(tool({"info"}).status, 0);  // the token exists, so nothing announces its PIN
    const ToolRun run = tool({"-vv", "--pin-stdin", "login"}, kPin + "\n");
    ASSERT_EQ(run.status, 0) << describe(run);
    const std::string trace = run.out + run.err;
    // With -vv the login's steps are traced, each marked by a line beginning with '#'.
    EXPECT_NE(trace.find("# READER_FUN_LOGIN\n"), std::string::npos) << trace;
    // The command's 8 data bytes show as a marker only; the status word line follows.
    EXPECT_NE(trace.find("\n> 00 82 00 81 08 [8 bytes redacted]\n< SW 90 00 ("), std::string::npos) << trace;

    // The cryptogram is the challenge the card gave, enciphered with the PIN's key: worked out here
    // on OpenSSL from the traced challenge, it must appear nowhere.
    std::smatch challengeLine;
    // Captures the 8 bytes answered to the 00 84 00 00 08 command in the trace, with their
    // trailing spaces, up to the status word.
    ASSERT_TRUE(
        std::regex_search(trace, challengeLine, std::regex("> 00 84 00 00 08\n< ((?:[0-9A-F]{2} ){8})SW 90 00")))
        << trace;
    const zvsim::bytes challenge = hex(challengeLine[1]);
    const zvsim::bytes key = zvsim::procrypto::md5Key(kPin);
    // The same computation the card expects, done here from the PIN and the traced challenge.
    const zvsim::bytes cryptogram = zvsim::procrypto::des3Block(key, challenge);
    // Four forms must be absent: the cryptogram and key as hex, the PIN's bytes as hex, and the
    // PIN as text.
    for (const std::string& secret :
         {toHex(cryptogram), toHex(key), toHex(zvsim::bytes(kPin.begin(), kPin.end())), kPin})
        EXPECT_EQ(trace.find(secret), std::string::npos) << secret << " in\n" << trace;

    // A PIN change carries the new PIN's key: hidden as well.
    const std::string newPin = "97531864";
    const ToolRun change = tool({"-v", "--pin-stdin", "passwd"}, kPin + "\n" + newPin + "\n");
    ASSERT_EQ(change.status, 0) << describe(change);
    const std::string changeTrace = change.out + change.err;
    // The 0x18 in the command header matches the 24 bytes hidden behind the marker.
    EXPECT_NE(changeTrace.find("> 00 24 01 81 18 [24 bytes redacted]\n"), std::string::npos) << changeTrace;
    for (const std::string& secret :
         {toHex(zvsim::procrypto::md5Key(newPin)), toHex(zvsim::bytes(newPin.begin(), newPin.end())), newPin})
        EXPECT_EQ(changeTrace.find(secret), std::string::npos) << secret << " in\n" << changeTrace;
}

// Every model, and every applet set a virtual token carries, keeps a label: written in the terminal's
// character set (UTF-8 here), read back as text and as the bytes the token keeps.
TEST_F(VirtualTokenRuns, LabelIsWrittenAndReadBackWhereTheFamilyHasOne) {
    // Each target has its own state file in the same scratch directory, so one target's label
    // never leaks into another.
    const char* const targets[] = {"pro16",
                                   "pro32",
                                   "pro_m420",
                                   "pro_m420b",
                                   "r2",
                                   "java_10",
                                   "java_10b:zovev",
                                   "java_10:java-fips",
                                   "java_10:zovev-fips",
                                   "wardshell",
                                   "tarvisk",
                                   "tarvisk_lt",
                                   "java_10:gost",
                                   "java_10b:datastore",
                                   "java_10:gost+datastore",
                                   "pro32:pro+datastore"};
    // A label with multibyte UTF-8 characters, to check that the text survives the token and comes
    // back as typed.
    const std::string accented = "Caf\xC3\xA9 \xE2\x82\xAC";
    // Holds for every run in the loop and is restored when the test ends.
    ScopedEnvironment utf8("LC_ALL", "C.UTF-8");
    for (const char* target : targets) {
        SCOPED_TRACE(target);
        const std::string state = scratch / (std::string("label.") + target);
        auto run = [&](std::vector<std::string> arguments, const std::string& input = {}) {
            // The target options go in front of the command, the same as the fixture's tool()
            // does.
            arguments.insert(arguments.begin(), {"--virtual", target, "--state", state});
            return zvtool(scratch, arguments, input);
        };
        // A fresh token has no label: nothing on standard output, and a note that says so.
        ToolRun result = run({"label"});
        ASSERT_EQ(result.status, 0) << describe(result);
        EXPECT_EQ(result.out, "");
        EXPECT_NE(result.err.find("the token has no label"), std::string::npos) << result.err;
        result = run({"--pin-stdin", "label", "Work token"}, kPin + "\n");
        ASSERT_EQ(result.status, 0) << describe(result);
        EXPECT_NE(result.err.find("label written"), std::string::npos) << result.err;
        result = run({"label"});
        ASSERT_EQ(result.status, 0) << describe(result);
        EXPECT_EQ(result.out, "Work token\n");
        result = run({"label", "--hex"});
        ASSERT_EQ(result.status, 0) << describe(result);
        // rfind at 0 returning 0 means the dump starts with these bytes; the trailing space lets
        // padding bytes follow the ten bytes of "Work token".
        EXPECT_EQ(result.out.rfind("0000  57 6F 72 6B 20 74 6F 6B 65 6E ", 0), 0u) << result.out;

        result = run({"--pin-stdin", "label", accented}, kPin + "\n");
        ASSERT_EQ(result.status, 0) << describe(result);
        result = run({"label"});
        EXPECT_EQ(result.out, accented + "\n") << describe(result);

        // 33 bytes: refused before the PIN is asked or anything is sent; the label stays.
        result = run({"--pin-stdin", "label", std::string(33, 'x')}, kPin + "\n");
        EXPECT_EQ(result.status, 1) << describe(result);
        EXPECT_NE(result.err.find("the label has 33 bytes; a token label holds at most 32"), std::string::npos)
            << result.err;
        // The refused label left the earlier one in place.
        result = run({"label"});
        EXPECT_EQ(result.out, accented + "\n") << describe(result);
    }
}

// A Latin-1 terminal: the UTF-8 families keep é as C3 A9, the others as the terminal's E9; both read
// back as the terminal's E9.
TEST_F(VirtualTokenRuns, LabelTextIsConvertedFromAndToTheTerminalsCharacterSet) {
    const std::string directory = zvtest::latin1LocaleDirectory();
    // The test skips rather than fails when no Latin-1 locale can be built.
    if (directory.empty()) GTEST_SKIP() << "localedef could not build a Latin-1 locale here";
    // LOCPATH points the C library at the built locale, so LC_ALL below can name it.
    ScopedEnvironment locpath("LOCPATH", directory);
    ScopedEnvironment latin1("LC_ALL", zvtest::kLatin1Locale);
    // kept is the prefix the --hex dump must start with; for pro32 the text is followed by a zero
    // byte, the others end the prefix with a space so any byte may follow.
    const struct {
        const char* target;
        const char* kept;
    } cases[] = {{"pro32", "0000  43 C3 A9 00"},
                 {"java_10", "0000  43 C3 A9 "},
                 {"wardshell", "0000  43 E9 "},
                 {"java_10:gost", "0000  43 E9 "}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        const std::string state = scratch / (std::string("latin1.") + c.target);
        auto run = [&](std::vector<std::string> arguments, const std::string& input = {}) {
            arguments.insert(arguments.begin(), {"--virtual", c.target, "--state", state});
            return zvtool(scratch, arguments, input);
        };
        // E9 is é in Latin-1; the terminal's form, not UTF-8.
        ToolRun result = run({"--pin-stdin", "label", "C\xE9"}, kPin + "\n");
        ASSERT_EQ(result.status, 0) << describe(result);
        result = run({"label", "--hex"});
        EXPECT_EQ(result.out.rfind(c.kept, 0), 0u) << result.out;
        result = run({"label"});
        // Read back, every family gives the terminal's E9 again, whatever it keeps.
        EXPECT_EQ(result.out, "C\xE9\n") << describe(result);
    }
}

TEST_F(VirtualTokenRuns, PinsOutsideTheTokensLengthsAreRefusedBeforeAnythingIsSent) {
    ASSERT_EQ(tool({"info"}).status, 0);
    writeWhole(scratch / "data", "KC");
    // 3 is one below the 4 to 64 range the token takes, 65 one above.
    const std::string shortPin(3, '1'), longPin(65, '1');
    struct Case {
        std::vector<std::string> arguments;
        std::string input;
        std::string message;
    };
    const Case cases[] = {
        {{"-v", "--pin-stdin", "login"}, shortPin + "\n", "the PIN has 3 characters; this token takes 4 to 64"},
        {{"-v", "--pin-stdin", "login"}, longPin + "\n", "the PIN has 65 characters; this token takes 4 to 64"},
        {{"-v", "--pin-stdin", "--login", "ls"}, shortPin + "\n", "the PIN has 3 characters"},
        {{"-v", "--pin-stdin", "put", "A1B2", "7", scratch / "data"}, longPin + "\n", "the PIN has 65 characters"},
        {{"-v", "--pin-stdin", "passwd"}, shortPin + "\n" + kPin + "\n", "the current PIN has 3 characters"},
    };
    for (const Case& c : cases) {
        const ToolRun run = tool(c.arguments, c.input);
        EXPECT_EQ(run.status, 1) << describe(run);
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        // The message also says that nothing was sent and no try was spent.
        EXPECT_NE(run.err.find(" (nothing was sent, no try spent)\n"), std::string::npos) << run.err;
        // Under -v every APDU sent shows as a line starting with "> ", so its absence means
        // nothing reached the token.
        EXPECT_EQ(run.err.find("\n> "), std::string::npos) << "an APDU was sent:\n" << run.err;
    }
    // A new PIN outside the lengths is refused before the change is sent.
    for (const std::string& fresh : {shortPin, longPin}) {
        const ToolRun run = tool({"-v", "--pin-stdin", "passwd"}, kPin + "\n" + fresh + "\n");
        EXPECT_EQ(run.status, 1) << describe(run);
        EXPECT_NE(run.err.find("the new PIN has " + std::to_string(fresh.size()) + " characters"), std::string::npos)
            << run.err;
        // The change function never begins when the new PIN is out of range.
        EXPECT_EQ(run.err.find("# READER_FUN_PASSWD_CHANGE"), std::string::npos) << run.err;
    }
    EXPECT_EQ(tool({"--pin-stdin", "login"}, kPin + "\n").status, 0) << "the PIN is unchanged";
    // Still 10 of 10: the refused PINs spent no tries.
    EXPECT_NE(tool({"info"}).out.find("PIN tries      10 of 10 left\n"), std::string::npos);
}

TEST_F(VirtualTokenRuns, InfoShowsTheTriesLeftAndABlockedPin) {
    ToolRun run;
    // 9 wrong PINs from 10 tries leave 1; run keeps only the last result.
    for (int i = 0; i < 9; ++i) run = tool({"--pin-stdin", "login"}, "00000000\n");
    EXPECT_NE(run.err.find("wrong PIN (SUPERR_WRONG_PIN), 1 try left; the next wrong PIN blocks the token"),
              std::string::npos)
        << run.err;
    EXPECT_NE(tool({"info"}).out.find("PIN tries      1 of 10 left: the next wrong PIN blocks the token\n"),
              std::string::npos);
    // The tenth wrong PIN blocks the token.
    run = tool({"--pin-stdin", "login"}, "00000000\n");
    EXPECT_NE(run.err.find("the PIN is blocked"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("the token's administrator must unblock it"), std::string::npos) << run.err;
    // Once blocked, even the right PIN is refused.
    run = tool({"--pin-stdin", "login"}, kPin + "\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("the PIN is blocked (SUPERR_PIN_BLOCKED); the token's administrator must unblock it"),
              std::string::npos)
        << run.err;
    EXPECT_NE(tool({"info"}).out.find("PIN tries      none left: the PIN is blocked"), std::string::npos);
}

TEST_F(VirtualTokenRuns, TheTraceShowsNoFileContentsUnlessAsked) {
    std::string secret(296, '\0');
    // Byte i is 0x40 + i*11, so the first 16 bytes are easy to find as hex in a trace.
    for (std::size_t i = 0; i < secret.size(); ++i) secret[i] = static_cast<char>(0x40 + i * 11);
    const std::string secretHex = toHex(zvsim::bytes(secret.begin(), secret.begin() + 16));
    writeWhole(scratch / "key", secret);
    ToolRun run = tool({"-v", "--pin-stdin", "put", "A1B2", "6", scratch / "key"}, kPin + "\n");
    ASSERT_EQ(run.status, 0) << describe(run);
    EXPECT_EQ(run.err.find(secretHex), std::string::npos) << run.err;
    // The write's length and offset are traced in place of its contents.
    EXPECT_NE(run.err.find("# READER_FUN_WRITE 296 bytes at 0\n"), std::string::npos) << run.err;

    run = tool({"-v", "cat", "A1B2", "6"});
    ASSERT_EQ(run.status, 0) << describe(run);
    EXPECT_EQ(run.out, secret);
    EXPECT_EQ(run.err.find(secretHex), std::string::npos) << run.err;
    // A response's data is shown by its length only, here a response of 255 bytes.
    EXPECT_NE(run.err.find("< [255 bytes] SW 90 00\n"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find(" us)"), std::string::npos) << "-v shows no timings";

    // -vv adds timings and --trace-data the contents; both must now appear.
    run = tool({"-vv", "--trace-data", "cat", "A1B2", "6"});
    EXPECT_NE(run.err.find(secretHex), std::string::npos) << run.err;
    EXPECT_TRUE(std::regex_search(run.err, std::regex("SW 90 00 \\([0-9.]+ (us|ms)\\)\n"))) << run.err;
}

TEST_F(VirtualTokenRuns, AFailedPutLeavesNoNewFolderBehind) {
    ASSERT_EQ(put("A1B2", "7", "KC").status, 0);
    const std::string tooMuch(40000, 'x');  // more than a PRO32 has room for
    ToolRun run = put("B000", "3", tooMuch);
    EXPECT_EQ(run.status, 1) << describe(run);
    EXPECT_NE(
        run.err.find("not enough room on the token (SUPERR_NO_SPACE); removed the folder B000 that it had created"),
        std::string::npos)
        << run.err;
    // The failed put reports no bytes written.
    EXPECT_EQ(run.err.find("wrote"), std::string::npos) << run.err;
    // The folder B000 made for the failed put is gone; only A1B2 remains.
    EXPECT_EQ(tool({"ls"}).out, "A1B2\n");

    // In a folder that was there, only the new file goes.
    run = put("A1B2", "3", tooMuch);
    EXPECT_EQ(run.status, 1) << describe(run);
    EXPECT_NE(run.err.find("removed the file A1B2/3 that it had created"), std::string::npos) << run.err;
    run = tool({"ls", "A1B2"});
    // Only the new file F003 is removed; the file F007 that was there stays.
    EXPECT_EQ(run.out.find("F003"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("F007"), std::string::npos) << run.out;

    // More than a container file can hold is refused while it is read.
    writeWhole(scratch / "huge", std::string(0x10000, 'x'));
    run = tool({"-v", "--pin-stdin", "put", "C000", "3", scratch / "huge"}, kPin + "\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("holds more than 65535 bytes, more than a container file can"), std::string::npos)
        << run.err;
    // The size is refused while the input is read, before any APDU is sent.
    EXPECT_EQ(run.err.find("\n> "), std::string::npos) << run.err;
}

// The README's worked example: a container moved from one folder to another.
TEST_F(VirtualTokenRuns, AContainerMovesBetweenFolders) {
    // Indexed by file number 1 to 7; contents[0] is unused.
    std::string contents[8];
    for (int n = 1; n <= 7; ++n) {
        // File n gets 10 + n copies of the letter 'a' + n: file 1 holds 11 'b's.
        contents[n] = std::string(static_cast<std::size_t>(10 + n), static_cast<char>('a' + n));
        ASSERT_EQ(put("A1B2", std::to_string(n), contents[n]).status, 0);
    }
    for (int n = 1; n <= 7; ++n) {
        const std::string number = std::to_string(n), file = scratch / ("container." + number);
        ToolRun run = tool({"--login", "--pin-stdin", "cat", "A1B2", number}, kPin + "\n");  // some files need the PIN
        ASSERT_EQ(run.status, 0) << describe(run);
        writeWhole(file, run.out);
        run = tool({"--pin-stdin", "put", "C0DE", number, file}, kPin + "\n");
        ASSERT_EQ(run.status, 0) << describe(run);
    }
    // --yes answers the confirmation that rmdir would otherwise ask for.
    ToolRun run = tool({"--pin-stdin", "--yes", "rmdir", "A1B2"}, kPin + "\n");
    ASSERT_EQ(run.status, 0) << describe(run);
    EXPECT_NE(run.err.find("removed the folder A1B2 and its 7 files"), std::string::npos) << run.err;
    EXPECT_EQ(tool({"ls"}).out, "C0DE\n");
    for (int n = 1; n <= 7; ++n) {
        const std::string out = tool({"--login", "--pin-stdin", "cat", "C0DE", std::to_string(n)}, kPin + "\n").out;
        // A copied file may be longer than the data put into it, the rest zero, so only the prefix
        // is compared and the tail checked for zeros.
        EXPECT_EQ(out.substr(0, contents[n].size()), contents[n]) << n;
        EXPECT_EQ(out.find_first_not_of('\0', contents[n].size()), std::string::npos) << n;
    }
    // Without a terminal, rmdir does not guess: --yes or nothing.
    run = tool({"--pin-stdin", "rmdir", "C0DE"}, kPin + "\n");
    // Status 2 when no confirmation can be asked and --yes is missing.
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("give --yes to remove without asking"), std::string::npos) << run.err;
    run = tool({"--pin-stdin", "--yes", "rmdir", "0000"}, kPin + "\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("there is no container folder 0000"), std::string::npos) << run.err;
}

TEST_F(VirtualTokenRuns, VersionAndVirtualTokens) {
    ToolRun run = zvtool(scratch, {"--version"});
    EXPECT_EQ(run.status, 0) << describe(run);
    EXPECT_TRUE(std::regex_search(run.out, std::regex("^zvtool [0-9]+\\.[0-9]+\\.[0-9]+\nmodule librdrtarvisk")))
        << run.out;
    EXPECT_TRUE(std::regex_search(
        run.out, std::regex("\nmodule librdrtarvisk [0-9]+\\.[0-9]+\\.[0-9]+ \\(host interface version 3\\)\n")))
        << run.out;
    // -V is the short form and prints the same text.
    EXPECT_EQ(zvtool(scratch, {"-V"}).out, run.out);

    run = zvtool(scratch, {"virtuals"});
    EXPECT_EQ(run.status, 0) << describe(run);
    std::size_t rows = 0;
    // One row of output must match each row the registry lists; rows counts them.
    for (const zvsim::VirtualCardRow& row : zvsim::virtualCards()) {
        ++rows;
        // The applet sets join applets with '+', which a regular expression would read as a repetition.
        const std::string applets = std::regex_replace(row.applets, std::regex("\\+"), "\\+");
        EXPECT_TRUE(std::regex_search(run.out, std::regex("\n[a-z0-9_]+ +" + applets +
                                                          " +[A-Z0-9_]+_[0-9a-f]+ +"
                                                          "[A-Za-z0-9]+ +[0-9]+ bytes\n")))
            << row.handleFunction << "\n"
            << run.out;
    }
    // One line per registry row plus the heading, so the output has no extra rows.
    EXPECT_EQ(static_cast<std::size_t>(std::count(run.out.begin(), run.out.end(), '\n')), rows + 1) << run.out;
    // The columns line up: each heading starts where its entries start on every row.
    const std::string heading = run.out.substr(0, run.out.find('\n'));
    // appletColumn is where the APPLET heading word starts: the position after its leading space.
    // If find fails, npos + 1 wraps to 0, which the ASSERT_NE below catches.
    const std::size_t appletColumn = heading.find(" APPLET ") + 1, memoryColumn = heading.find("FREE MEMORY");
    ASSERT_NE(appletColumn, 0u);
    ASSERT_NE(memoryColumn, std::string::npos);
    // Each step moves past the current line's newline; the last row's newline makes start equal
    // the size, which ends the loop.
    for (std::size_t start = heading.size() + 1; start < run.out.size(); start = run.out.find('\n', start) + 1) {
        const std::string line = run.out.substr(start, run.out.find('\n', start) - start);
        ASSERT_GT(line.size(), memoryColumn) << line;
        // Every row has a space just before the applet column and text starting in it.
        EXPECT_EQ(line[appletColumn - 1], ' ') << line;
        EXPECT_NE(line[appletColumn], ' ') << line;
        EXPECT_EQ(line[memoryColumn - 1], ' ') << line;
        // The free-memory column starts with a digit on every row.
        EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(line[memoryColumn]))) << line;
    }
}

}  // namespace
