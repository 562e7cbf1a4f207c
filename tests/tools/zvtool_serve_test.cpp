// zvtool serve run as a process, with this test in the place of pcscd's vpcd reader: the virtual
// token answers the reader's controls and commands, keeps its state in the file, and stops when
// the reader goes away or when it is told to.
#include <gtest/gtest.h>

#include <csignal>
#include <regex>

#include "tests/tools/fake_vpcd_reader.h"
#include "tests/tools/run_zvtool.h"

namespace {

using namespace zvtooltest;
using zvhost::FakeVpcdReader;
using zvsim::hex;
using zvsim::toHex;

const char kPro32Atr[] = "3B F2 98 00 FF C1 10 31 FE 55 C8 03 15";

std::uint16_t statusOf(const zvhost::bytes& answer) {
    return answer.size() < 2 ? 0 : static_cast<std::uint16_t>(answer[answer.size() - 2] << 8 | answer.back());
}

TEST(ZvtoolServe, AnswersTheReaderAndKeepsTheTokenInItsStateFile) {
    Scratch scratch;
    FakeVpcdReader reader;
    const std::string state = scratch / "token";
    Process serve(
        {"serve", "--vpcd", "127.0.0.1:" + std::to_string(reader.port), "--virtual", "pro32", "--state", state, "-v"},
        {}, scratch);
    ASSERT_TRUE(reader.accept()) << serve.errorsSoFar();

    EXPECT_TRUE(reader.send(hex("01")));  // power on
    EXPECT_TRUE(reader.send(hex("04")));  // ATR
    EXPECT_EQ(toHex(reader.receive()), kPro32Atr);
    EXPECT_TRUE(reader.send(hex("00 A4 08 00 02 66 66 00")));
    EXPECT_EQ(statusOf(reader.receive()), 0x9000);
    EXPECT_TRUE(reader.send(hex("00 CA 01 81 00")));  // GET DATA: the serial number is in bytes 10 to 15
    const zvhost::bytes serialAnswer = reader.receive();
    ASSERT_EQ(serialAnswer.size(), 18u) << toHex(serialAnswer);
    EXPECT_TRUE(reader.send(hex("00 82 00 81 08 11 22 33 44 55 66 77 88")));  // an authentication cryptogram
    EXPECT_NE(statusOf(reader.receive()), 0);
    reader.closeConnection();

    // The reader went away (pcscd stopped): the token waits for it and answers it again.
    ASSERT_TRUE(reader.accept()) << serve.errorsSoFar();
    EXPECT_TRUE(reader.send(hex("04")));
    EXPECT_EQ(toHex(reader.receive()), kPro32Atr);
    EXPECT_TRUE(reader.send(hex("00 A4 08 00 02 66 66 00")));
    EXPECT_EQ(statusOf(reader.receive()), 0x9000);

    // Another run on the served state file waits, and says who holds the file.
    Process second({"--state", state, "ls"}, {}, scratch);
    for (int wait = 0; wait < 100 && second.errorsSoFar().find("that is using") == std::string::npos; ++wait)
        ::usleep(50000);
    EXPECT_NE(second.errorsSoFar().find("zvtool: waiting for zvtool serve (pid "), std::string::npos)
        << second.errorsSoFar();
    EXPECT_NE(second.errorsSoFar().find("(serve holds it until it is stopped)"), std::string::npos)
        << second.errorsSoFar();
    second.signal(SIGTERM);
    second.wait(30);
    serve.signal(SIGTERM);

    const ToolRun served = serve.wait(30);
    EXPECT_EQ(served.status, 0) << describe(served);
    EXPECT_NE(served.err.find("the reader closed the connection after 3 commands; waiting for it to come back"),
              std::string::npos)
        << served.err;
    EXPECT_NE(served.err.find("stopped after 4 commands"), std::string::npos) << served.err;
    EXPECT_NE(served.err.find("# power on\n"), std::string::npos) << served.err;
    EXPECT_NE(served.err.find("> 00 A4 08 00 02 66 66 00\n< 6F "), std::string::npos) << served.err;
    EXPECT_NE(served.err.find("> 00 82 00 81 08 [8 bytes redacted]\n"), std::string::npos) << served.err;
    EXPECT_EQ(served.err.find("11 22 33 44"), std::string::npos) << served.err;

    // The same token, now driven through the module from its state file.
    const ToolRun info = zvtool(scratch, {"--virtual", "pro32", "--state", state, "info"});
    ASSERT_EQ(info.status, 0) << describe(info);
    std::string serial = toHex(zvhost::bytes(serialAnswer.begin() + 10, serialAnswer.begin() + 16));
    serial = std::regex_replace(serial, std::regex(" "), "");
    for (char& c : serial) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_NE(info.out.find("unique id      ZORVIK_PRO32_" + serial + "\n"), std::string::npos) << info.out;
}

// GET CHALLENGE with an extended Le of 65534 (and every family's own challenge command) asks
// for more than a vpcd message carries: the card caps its challenge and serve keeps answering.
TEST(ZvtoolServe, AnOversizedChallengeIsCappedAndServeGoesOn) {
    struct Case {
        const char* model;
        const char* selectApplet;  // empty: the applet present by ATR
        const char* challenge;
    };
    const Case cases[] = {
        {"pro32", "", "00 84 00 00 00 FF FE"},
        {"wardshell", "00 A4 04 00 0C A0 00 00 01 64 4B 41 5A 45 4E 00 01", "00 84 00 00 00 FF FF"},
        {"java_10", "00 A4 04 00 07 A0 00 00 03 12 02 02", "80 17 00 00 00 FF FE"},
        {"java_10:zovev", "00 A4 04 00 08 A0 00 00 04 48 00 04 01", "80 12 00 00 00 00 00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        Scratch scratch;
        FakeVpcdReader reader;
        Process serve(
            {"serve", "--vpcd", std::to_string(reader.port), "--virtual", c.model, "--state", scratch / "token"}, {},
            scratch);
        ASSERT_TRUE(reader.accept()) << serve.errorsSoFar();
        EXPECT_TRUE(reader.send(hex("01")));
        if (*c.selectApplet) {
            EXPECT_TRUE(reader.send(hex(c.selectApplet)));
            EXPECT_EQ(statusOf(reader.receive()), 0x9000);
        }
        EXPECT_TRUE(reader.send(hex(c.challenge)));
        const zvhost::bytes challenge = reader.receive();
        EXPECT_EQ(challenge.size(), 256u + 2u) << toHex(zvhost::bytes(challenge.begin(), challenge.begin() + 2));
        EXPECT_EQ(statusOf(challenge), 0x9000);
        // Still serving: the next command is answered.
        EXPECT_TRUE(reader.send(hex(c.challenge)));
        EXPECT_EQ(statusOf(reader.receive()), 0x9000);
        serve.signal(SIGTERM);
        const ToolRun stopped = serve.wait(30);
        EXPECT_EQ(stopped.status, 0) << describe(stopped);
        EXPECT_NE(stopped.err.find("stopped after"), std::string::npos) << stopped.err;
    }
}

TEST(ZvtoolServe, StopsOnSigtermAndSavesTheToken) {
    Scratch scratch;
    FakeVpcdReader reader;
    const std::string state = scratch / "token";
    Process serve({"serve", "--vpcd", std::to_string(reader.port), "--virtual", "pro16", "--state", state}, {},
                  scratch);
    ASSERT_TRUE(reader.accept()) << serve.errorsSoFar();
    EXPECT_TRUE(reader.send(hex("04")));
    EXPECT_EQ(toHex(reader.receive()), "3B E2 00 FF C1 10 31 FE 55 C8 02 9C");
    serve.signal(SIGTERM);
    const ToolRun stopped = serve.wait(30);
    EXPECT_EQ(stopped.status, 0) << describe(stopped);
    EXPECT_NE(stopped.err.find("stopped after 0 commands"), std::string::npos) << stopped.err;
    EXPECT_TRUE(std::filesystem::exists(state));
}

TEST(ZvtoolServe, SaysAtOnceThatNothingListensAndConnectsWhenTheReaderComes) {
    Scratch scratch;
    std::uint16_t port = 0;
    {
        FakeVpcdReader probe;  // a free port, closed again
        port = probe.port;
    }
    Process serve(
        {"serve", "--vpcd", "127.0.0.1:" + std::to_string(port), "--virtual", "pro32", "--state", scratch / "token"},
        {}, scratch);
    std::string said;
    for (int waited = 0; waited < 200 && said.find("no vpcd reader listens") == std::string::npos; ++waited) {
        ::usleep(10000);
        said = serve.errorsSoFar();
    }
    EXPECT_NE(said.find("zvtool: no vpcd reader listens at 127.0.0.1:" + std::to_string(port)), std::string::npos)
        << said;
    EXPECT_NE(said.find("is pcscd running with the vsmartcard vpcd driver?"), std::string::npos) << said;

    FakeVpcdReader reader(port);
    ASSERT_TRUE(reader.accept()) << serve.errorsSoFar();
    EXPECT_TRUE(reader.send(hex("04")));
    EXPECT_EQ(toHex(reader.receive()), kPro32Atr);
    serve.signal(SIGINT);
    const ToolRun stopped = serve.wait(30);
    EXPECT_EQ(stopped.status, 0) << describe(stopped);
    // Said once, not at every try.
    const std::size_t first = stopped.err.find("no vpcd reader listens");
    EXPECT_EQ(stopped.err.find("no vpcd reader listens", first + 1), std::string::npos) << stopped.err;
}

TEST(ZvtoolServe, RefusesAnAppletSetWithoutAVirtualTokenAndABadAddress) {
    Scratch scratch;
    ToolRun run = zvtool(scratch, {"serve", "--vpcd", "35963", "--virtual", "pro32:java"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("there is no virtual token for the model pro32 with the applets java"), std::string::npos)
        << run.err;
    run = zvtool(scratch, {"serve", "--vpcd", "host:port", "--virtual", "pro32"});
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("--vpcd: 'port' is not a port number"), std::string::npos) << run.err;
}

}  // namespace
