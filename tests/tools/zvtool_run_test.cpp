// zvtool run as a person runs it, against a virtual PRO32 token kept in a temporary state file:
// each invocation is a separate process, so everything that a later run sees went through the
// state file.
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>

#include "sim/pro/pro_card.h"
#include "sim/pro/pro_crypto.h"
#include "tests/tools/run_zvtool.h"

namespace {

using namespace zvtooltest;
using zvsim::hex;
using zvsim::toHex;

const std::string kPin = zvsim::kProDefaultUserPin;

class VirtualTokenRuns : public ::testing::Test {
 protected:
  // zvtool --virtual pro32 --state <the test's state file> ARGUMENTS
  ToolRun tool(std::vector<std::string> arguments, const std::string& input = {}, const std::string& state = {}) {
    const std::vector<std::string> target = {"--virtual", "pro32", "--state", state.empty() ? statePath : state};
    arguments.insert(arguments.begin(), target.begin(), target.end());
    return zvtool(scratch, arguments, input);
  }
  ToolRun put(const std::string& folder, const std::string& number, const std::string& data) {
    const std::string file = scratch / ("data." + folder + "." + number);
    writeWhole(file, data);
    return tool({"--login", "--pin-stdin", "put", folder, number, file}, kPin + "\n");
  }
  // The number in "N tries left" of a message, or -1.
  static int triesLeft(const std::string& text) {
    std::smatch match;
    if (!std::regex_search(text, match, std::regex("([0-9]+) tr(y|ies) left"))) return -1;
    return std::stoi(match[1]);
  }

  Scratch scratch;
  std::string statePath = scratch / "token";
};

TEST_F(VirtualTokenRuns, ContainerRoundTripAcrossInvocations) {
  const std::string defaultContainer = "KC-0001\n";  // file 7 is made with 8 bytes
  std::string name(296, '\0');                       // and file 6 with 296
  for (std::size_t i = 0; i < name.size(); ++i) name[i] = static_cast<char>(i * 7 + 3);

  ToolRun run = put("A1B2", "7", defaultContainer);
  ASSERT_EQ(run.status, 0) << describe(run);
  EXPECT_NE(run.err.find("wrote 8 bytes to A1B2/7; the file holds 8 bytes"), std::string::npos) << run.err;
  run = put("A1B2", "6", name);
  ASSERT_EQ(run.status, 0) << describe(run);

  run = tool({"ls"});
  ASSERT_EQ(run.status, 0) << describe(run);
  EXPECT_EQ(run.out, "A1B2\n");

  run = tool({"ls", "a1b2"});
  ASSERT_EQ(run.status, 0) << describe(run);
  EXPECT_TRUE(std::regex_search(run.out, std::regex("(^|\n)7  F007 +8 bytes  read free +write PIN 01 "))) << run.out;
  EXPECT_TRUE(std::regex_search(run.out, std::regex("(^|\n)6  F006 +296 bytes  read free +write PIN 01 "))) << run.out;

  run = tool({"cat", "A1B2", "7"});
  ASSERT_EQ(run.status, 0) << describe(run);
  EXPECT_EQ(run.out, defaultContainer);
  run = tool({"cat", "A1B2", "6"});
  ASSERT_EQ(run.status, 0) << describe(run);
  EXPECT_EQ(run.out, name);

  run = tool({"cat", "--hex", "A1B2", "7"});
  ASSERT_EQ(run.status, 0) << describe(run);
  EXPECT_EQ(run.out, "0000  4B 43 2D 30 30 30 31 0A                          KC-0001.\n");
}

TEST_F(VirtualTokenRuns, PutGrowsAFileBeyondItsInitialSizeAndKeepsAShorterOnesSize) {
  std::string header(5000, '\0');  // file 3 is made with 4096 bytes
  for (std::size_t i = 0; i < header.size(); ++i) header[i] = static_cast<char>(i * 13 + 1);
  ToolRun run = put("A1B2", "3", header);
  ASSERT_EQ(run.status, 0) << describe(run);
  EXPECT_NE(run.err.find("wrote 5000 bytes to A1B2/3; the file holds 5000 bytes"), std::string::npos) << run.err;
  run = tool({"cat", "A1B2", "3"});
  ASSERT_EQ(run.status, 0) << describe(run);
  EXPECT_EQ(run.out, header);

  // Files never shrink: shorter data overwrites the start and the size stays.
  run = put("A1B2", "3", "short");
  ASSERT_EQ(run.status, 0) << describe(run);
  EXPECT_NE(run.err.find("wrote 5 bytes to A1B2/3; the file holds 5000 bytes"), std::string::npos) << run.err;
  run = tool({"cat", "A1B2", "3"});
  EXPECT_EQ(run.out, "short" + header.substr(5));
}

TEST_F(VirtualTokenRuns, AFreshStateFileIsAFreshTokenAndAKeptOneKeepsItsIdentity) {
  ASSERT_EQ(put("C0DE", "7", "12345678").status, 0);
  const std::string other = scratch / "other-token";

  ToolRun run = tool({"ls"}, {}, other);
  ASSERT_EQ(run.status, 0) << describe(run);
  EXPECT_EQ(run.out, "no container folders\n");

  auto uniqueId = [](const ToolRun& info) {
    std::smatch match;
    return std::regex_search(info.out, match, std::regex("unique id +(ZORVIK_PRO32_[0-9a-f]{12})\n")) ? match[1].str() : "";
  };
  const ToolRun first = tool({"info"}), again = tool({"info"}), fresh = tool({"info"}, {}, other);
  ASSERT_EQ(first.status, 0) << describe(first);
  EXPECT_NE(uniqueId(first), "") << first.out;
  EXPECT_EQ(uniqueId(first), uniqueId(again));
  EXPECT_NE(uniqueId(first), uniqueId(fresh));
}

TEST_F(VirtualTokenRuns, InfoNamesModelAppletMemoryAndFreeMemoryFallsWithAContainer) {
  auto freeMemory = [](const ToolRun& info) {
    std::smatch match;
    return std::regex_search(info.out, match, std::regex("memory free +([0-9]+) bytes\n")) ? std::stol(match[1]) : -1L;
  };
  const ToolRun before = tool({"info"});
  ASSERT_EQ(before.status, 0) << describe(before);
  EXPECT_NE(before.out.find("model          Zorvik PRO32 (pro32)\n"), std::string::npos) << before.out;
  EXPECT_NE(before.out.find("ATR            3B F2 98 00 FF C1 10 31 FE 55 C8 03 15\n"), std::string::npos) << before.out;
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
  EXPECT_NE(run.err.find("READER_FUN_LOGIN answered 0x3006 SUPERR_WRONG_PIN"), std::string::npos) << run.err;
  const int first = triesLeft(run.err);
  ASSERT_GT(first, 0) << run.err;

  run = tool({"--pin-stdin", "login"}, "0000\n");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(triesLeft(run.err), first - 1) << run.err;

  run = tool({"--pin-stdin", "login"}, kPin + "\n");
  EXPECT_EQ(run.status, 0) << describe(run);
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
  EXPECT_NE(run.err.find("READER_FUN_LOGIN answered 0x3006 SUPERR_WRONG_PIN"), std::string::npos) << run.err;
}

TEST_F(VirtualTokenRuns, RmDeletesTheFile) {
  ASSERT_EQ(put("A1B2", "7", "12345678").status, 0);
  ASSERT_EQ(put("A1B2", "6", "name").status, 0);
  ToolRun run = tool({"--login", "--pin-stdin", "rm", "A1B2", "7"}, kPin + "\n");
  ASSERT_EQ(run.status, 0) << describe(run);
  run = tool({"ls", "A1B2"});
  EXPECT_EQ(run.out.find("F007"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("F006"), std::string::npos) << run.out;
  run = tool({"cat", "A1B2", "7"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("READER_FUN_OPEN answered 0x300A SUPERR_FILE_NOT_FOUND"), std::string::npos) << run.err;
}

TEST_F(VirtualTokenRuns, FailuresNameTheHostCodeAndExitNonZero) {
  ASSERT_EQ(put("A1B2", "7", "12345678").status, 0);
  writeWhole(scratch / "data", "header");
  writeWhole(scratch / "garbage", "not a token");
  ASSERT_EQ(zvtool(scratch, {"--virtual", "pro16", "--state", scratch / "pro16", "info"}).status, 0);
  struct Case {
    std::vector<std::string> arguments;
    std::string input;
    int status;
    std::string message;
  };
  const Case cases[] = {
      {{"cat", "0000", "3"}, "", 1, "cat: READER_FUN_FOLDER_OPEN answered 0x300D SUPERR_NO_FOLDER: the container folder does not exist"},
      {{"cat", "ZZZZ", "3"}, "", 1, "READER_FUN_FOLDER_OPEN answered 0x300D SUPERR_NO_FOLDER"},
      {{"rm", "0000", "3"}, "", 1, "READER_FUN_FOLDER_OPEN answered 0x300D SUPERR_NO_FOLDER"},
      {{"cat", "A1B2", "5"}, "", 1, "READER_FUN_OPEN answered 0x300A SUPERR_FILE_NOT_FOUND: file not found"},
      // Writing a container file needs the user PIN: status 6982 reaches the host as 0x1002.
      {{"put", "A1B2", "6", scratch / "data"}, "", 1, "READER_FUN_WRITE answered 0x1002 SUPERR_FAILURE"},
      {{"ls", "0000"}, "", 1, "there is no container folder 0000"},
      {{"--pin-stdin", "login"}, "", 1, "no PIN"},
      {{"login"}, "", 1, "no terminal to read the PIN from"},
      {{"put", "A1B2", "6", scratch / "missing"}, "", 1, "cannot open " + scratch / "missing"},
      {{"--state", scratch / "garbage", "info"}, "", 1, "holds no virtual token"},
      {{"--state", scratch / "pro16", "info"}, "", 1, "holds a pro16 token, not a pro32"},
      {{"cat", "A1B2", "9"}, "", 2, "is not a container file number"},
      {{"info", "extra"}, "", 2, "usage: zvtool [options] info"},
  };
  for (const Case& c : cases) {
    const ToolRun run = tool(c.arguments, c.input);
    EXPECT_EQ(run.status, c.status) << c.message << "\n" << describe(run);
    EXPECT_NE(run.err.find(c.message), std::string::npos) << describe(run);
    EXPECT_EQ(run.out, "") << c.message;
  }
  const ToolRun noVirtual = zvtool(scratch, {"--virtual", "tarvisk_lt", "info"});
  EXPECT_EQ(noVirtual.status, 1);
  EXPECT_NE(noVirtual.err.find("there is no virtual token for the model tarvisk_lt"), std::string::npos) << noVirtual.err;
}

TEST_F(VirtualTokenRuns, TheDefaultStateFileLivesUnderTheUsersDataDirectory) {
  const ToolRun run = zvtool(scratch, {"--virtual", "PRO16", "info"});
  ASSERT_EQ(run.status, 0) << describe(run);
  EXPECT_TRUE(std::filesystem::exists(scratch / "zvtool/pro16.token"));
}

TEST_F(VirtualTokenRuns, TheTraceHidesThePinAndTheCryptogram) {
  const ToolRun run = tool({"-v", "--pin-stdin", "login"}, kPin + "\n");
  ASSERT_EQ(run.status, 0) << describe(run);
  const std::string trace = run.out + run.err;
  EXPECT_NE(trace.find("# READER_FUN_LOGIN\n"), std::string::npos) << trace;
  EXPECT_NE(trace.find("\n> 00 82 00 81 08 [8 bytes redacted]\n< SW 90 00 ("), std::string::npos) << trace;

  // The cryptogram is the challenge the card gave, enciphered with the PIN's key: worked out here
  // on OpenSSL from the traced challenge, it must appear nowhere.
  std::smatch challengeLine;
  ASSERT_TRUE(std::regex_search(trace, challengeLine, std::regex("> 00 84 00 00 08\n< ((?:[0-9A-F]{2} ){8})SW 90 00"))) << trace;
  const zvsim::bytes challenge = hex(challengeLine[1]);
  const zvsim::bytes key = zvsim::procrypto::md5Key(kPin);
  const zvsim::bytes cryptogram = zvsim::procrypto::des3Block(key, challenge);
  for (const std::string& secret : {toHex(cryptogram), toHex(key), toHex(zvsim::bytes(kPin.begin(), kPin.end())), kPin})
    EXPECT_EQ(trace.find(secret), std::string::npos) << secret << " in\n" << trace;

  // A PIN change carries the new PIN's key: hidden as well.
  const std::string newPin = "97531864";
  const ToolRun change = tool({"-v", "--pin-stdin", "passwd"}, kPin + "\n" + newPin + "\n");
  ASSERT_EQ(change.status, 0) << describe(change);
  const std::string changeTrace = change.out + change.err;
  EXPECT_NE(changeTrace.find("> 00 24 01 81 18 [24 bytes redacted]\n"), std::string::npos) << changeTrace;
  for (const std::string& secret : {toHex(zvsim::procrypto::md5Key(newPin)), toHex(zvsim::bytes(newPin.begin(), newPin.end())), newPin})
    EXPECT_EQ(changeTrace.find(secret), std::string::npos) << secret << " in\n" << changeTrace;
}

TEST_F(VirtualTokenRuns, LabelIsWrittenAndReadBackWhereTheFamilyHasOne) {
  ToolRun run = tool({"--login", "--pin-stdin", "label", "Work token"}, kPin + "\n");
  if (run.status != 0 && run.err.find("0xFACE") != std::string::npos)
    GTEST_SKIP() << "the token library offers no PRO label yet: " << run.err;
  ASSERT_EQ(run.status, 0) << describe(run);
  run = tool({"label"});
  ASSERT_EQ(run.status, 0) << describe(run);
  EXPECT_EQ(run.out, "Work token\n");
}

}  // namespace
