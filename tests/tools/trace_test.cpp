// The -v trace: what it hides (PINs, PIN keys, cryptograms, secure messaging) and what it shows.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "host/transport.h"
#include "tools/trace.h"

namespace zvtool {
namespace {

using zvsim::hex;
using zvsim::toHex;

// what names the case in failure messages, and command is the APDU as hex text.
struct Redaction {
    const char* what;
    const char* command;
    const char* shown;  // the whole command as the trace prints it
};

// Commands whose data carries a PIN or key material, as the families send them.
const Redaction kSecret[] = {
    {"PRO external authenticate", "00 82 00 81 08 11 22 33 44 55 66 77 88", "00 82 00 81 08 [8 bytes redacted]"},
    {"PRO PIN-key change", "00 24 01 81 18 A1 A2 A3 A4 A5 A6 A7 A8 A9 AA AB AC AD AE AF B0 B1 B2 B3 B4 B5 B6 B7 B8",
     "00 24 01 81 18 [24 bytes redacted]"},
    {"PRO 4.2 PIN-key change", "90 24 00 81 18 A1 A2 A3 A4 A5 A6 A7 A8 A9 AA AB AC AD AE AF B0 B1 B2 B3 B4 B5 B6 B7 B8",
     "90 24 00 81 18 [24 bytes redacted]"},
    {"PRO change under secure messaging",
     "9C 24 10 91 20 87 11 01 C1 C2 C3 C4 C5 C6 C7 C8 C9 CA CB CC CD CE CF D0 97 01 FF 8E 08 E1 E2 E3 E4 E5 E6 E7 E8 "
     "FF",
     "9C 24 10 91 20 [32 bytes redacted] FF"},
    {"R2 plain login", "00 20 00 00 05 04 31 32 33 34", "00 20 00 00 05 [5 bytes redacted]"},
    {"R2 PIN change", "00 D4 00 00 05 04 35 36 37 38", "00 D4 00 00 05 [5 bytes redacted]"},
    {"GOST login", "80 10 20 00 06 02 04 31 32 33 34", "80 10 20 00 06 [6 bytes redacted]"},
    {"GOST change", "80 10 10 00 0B 02 04 04 31 32 33 34 35 36 37 38", "80 10 10 00 0B [11 bytes redacted]"},
    {"Java challenge response", "80 11 00 01 0A 10 08 D1 D2 D3 D4 D5 D6 D7 D8", "80 11 00 01 0A [10 bytes redacted]"},
    {"Java set PIN key", "80 0F 00 01 06 10 04 D1 D2 D3 D4", "80 0F 00 01 06 [6 bytes redacted]"},
    {"Zovev set PIN key", "80 18 00 01 06 10 04 D1 D2 D3 D4", "80 18 00 01 06 [6 bytes redacted]"},
    {"Wardshell verify response", "80 20 00 00 10 F0 F1 F2 F3 F4 F5 F6 F7 F8 F9 FA FB FC FD FE FF",
     "80 20 00 00 10 [16 bytes redacted]"},
    {"Wardshell key authentication", "00 22 03 00 0C 01 02 03 04 C1 C2 C3 C4 C5 C6 C7 C8 00",
     "00 22 03 00 0C [12 bytes redacted] 00"},
    {"extended-length VERIFY", "00 20 00 01 00 00 03 31 32 33", "00 20 00 01 00 00 03 [3 bytes redacted]"},
    {"a secret command whose length does not fit", "00 82 00 81 08 11 22", "00 82 00 81 [3 bytes redacted]"},
};

// Commands a trace shows whole.
const char* const kPlain[] = {
    "00 A4 08 00 04 66 66 00 01 00",           // select by path
    "00 A4 00 00 00",                          // select the master file
    "00 B0 00 00 10",                          // read binary
    "00 D6 00 00 03 AA BB CC",                 // update binary: container data is the host's
    "00 CA 01 84 00",                          // GET DATA login status
    "00 84 00 00 08",                          // GET CHALLENGE
    "80 16 00 00 00",                          // PRO directory listing
    "80 10 00 00",                             // the PRO start-up command carries no data
    "00 22 41 A4 03 83 01 81",                 // an ordinary MSE
    "00 A4 04 00 08 A0 00 00 04 48 00 03 01",  // SELECT by AID
    "00 82 00 81",                             // a header alone has no data to hide
};

// Each command must count as secret. It prints as its header and Lc, then "[N bytes redacted]"
// with N taken from Lc. Any byte after the data stays visible, such as a trailing Le (FF or 00).
TEST(TraceRedaction, SecretDataIsReplacedByItsLength) {
    for (const Redaction& r : kSecret) {
        const zvhost::bytes command = hex(r.command);
        EXPECT_TRUE(commandDataIsSecret(command)) << r.what;
        // Extended length: "00 20 00 01 00 00 03 31 32 33" reads the three Lc bytes 00 00 03, so 3
        // bytes are hidden. When Lc promises more than follows, as in "00 82 00 81 08 11 22" (08
        // but only two bytes), everything after the 4-byte header is hidden, Lc included, so 3
        // bytes are redacted.
        EXPECT_EQ(redactCommand(command), r.shown) << r.what;
    }
}

TEST(TraceRedaction, OtherCommandsAreShownWhole) {
    // Each plain command must print exactly as toHex prints its bytes. This includes the
    // header-only "00 82 00 81", whose instruction also appears among the secret commands.
    for (const char* text : kPlain) EXPECT_EQ(redactCommand(hex(text)), toHex(hex(text))) << text;
}

TEST(TraceRedaction, AnswersAreShownExceptCryptograms) {
    // Answer data is printed without the status word. The 8 bytes of the GET CHALLENGE answer stay
    // visible.
    EXPECT_EQ(redactResponseData(hex("00 84 00 00 08"), hex("01 02 03 04 05 06 07 08 90 00")),
              "01 02 03 04 05 06 07 08");
    // The answer to the 00 88 command is replaced by its length. Its 8 data bytes give "[8 bytes
    // redacted]".
    EXPECT_EQ(redactResponseData(hex("00 88 00 00 08 01 02 03 04 05 06 07 08"), hex("A1 A2 A3 A4 A5 A6 A7 A8 90 00")),
              "[8 bytes redacted]");
    // An answer that is only a status word has no data, so the result is empty.
    EXPECT_EQ(redactResponseData(hex("00 A4 00 00 00"), hex("6A 82")), "");
}

// The answer "10 03 AA BB CC 90 00" holds five data bytes before 90 00. It must show as "[5 bytes
// redacted]" after the decipher command of each of the four families. The check that follows keeps
// class 80 and instruction 0C but sets P1 P2 to 00 00, and that answer must be shown, so the match
// depends on the parameters too.
TEST(TraceRedaction, DecipheredPlaintextsAreHidden) {
    const zvhost::bytes plaintext = hex("10 03 AA BB CC 90 00");
    for (const char* command : {"00 2A 80 86 02 00 11 00",                     // PRO
                                "00 2A 80 0C 03 82 01 11 00",                  // Wardshell
                                "80 0C 03 31 00 00 05 10 FF 00 01 11 04 00",   // Java
                                "80 19 03 31 00 00 05 10 FF 00 01 11 04 00"})  // Zovev
        EXPECT_EQ(redactResponseData(hex(command), plaintext), "[5 bytes redacted]") << command;
    // The same instruction bytes with other parameters are other commands.
    EXPECT_EQ(redactResponseData(hex("80 0C 00 00 00"), plaintext), "10 03 AA BB CC");
}

TEST(TraceFormat, CommandAnswerStatusWordAndTime) {
    // The command line starts with "> " and the answer line with "< ": the data, then "SW" and the
    // status word, then the time. 312 microseconds stays in "us".
    EXPECT_EQ(formatExchange(hex("00 B0 00 00 02"), hex("0A 0B 90 00"), std::chrono::microseconds(312)),
              "> 00 B0 00 00 02\n< 0A 0B SW 90 00 (312 us)");
    // A secret command is redacted in the formatted exchange as well. A status-only answer prints
    // just the SW, and 1500 microseconds prints as "1.500 ms" with three decimals.
    EXPECT_EQ(
        formatExchange(hex("00 82 00 81 08 11 22 33 44 55 66 77 88"), hex("63 C9"), std::chrono::microseconds(1500)),
        "> 00 82 00 81 08 [8 bytes redacted]\n< SW 63 C9 (1.500 ms)");
    // A one-byte answer is too short to hold a status word. It is reported as "no answer" with its
    // size and is not split.
    EXPECT_EQ(formatExchange(hex("00 A4 00 00 00"), hex("90"), std::chrono::microseconds(0)),
              "> 00 A4 00 00 00\n< no answer (1 bytes) (0 us)");
    // The fourth argument false leaves the time off the end of the answer line.
    EXPECT_EQ(formatExchange(hex("00 84 00 00 02"), hex("0A 0B 90 00"), std::chrono::microseconds(312), false),
              "> 00 84 00 00 02\n< 0A 0B SW 90 00");
}

// With FileDataInTrace::Hidden, data a command writes and data an answer reads become "[N bytes]",
// without the word "redacted". duringFileData marks exchanges inside a host file read or write, so
// the family-specific instructions 3A and 3B are hidden too. SELECT and GET CHALLENGE stay
// visible.
TEST(TraceRedaction, FileContentsAreHiddenUnlessShown) {
    struct Case {
        const char* what;
        const char* command;
        const char* response;
        bool duringFileData;
        const char* hidden;  // as the trace prints it by default
    };
    const Case cases[] = {
        {"READ BINARY", "00 B0 00 00 03", "4B 43 31 90 00", false, "> 00 B0 00 00 03\n< [3 bytes] SW 90 00"},
        {"UPDATE BINARY", "00 D6 00 10 03 4B 43 31", "90 00", false, "> 00 D6 00 10 03 [3 bytes]\n< SW 90 00"},
        {"WRITE BINARY", "00 D0 00 00 02 4B 43", "90 00", false, "> 00 D0 00 00 02 [2 bytes]\n< SW 90 00"},
        {"a family's own write during a host write", "80 3A 00 00 02 4B 43", "90 00", true,
         "> 80 3A 00 00 02 [2 bytes]\n< SW 90 00"},
        {"a family's own read during a host read", "80 3B 00 00 02", "4B 43 90 00", true,
         "> 80 3B 00 00 02\n< [2 bytes] SW 90 00"},
        {"SELECT during a host read", "00 A4 08 00 02 66 66", "6F 01 00 90 00", true,
         "> 00 A4 08 00 02 66 66\n< 6F 01 00 SW 90 00"},
        {"GET CHALLENGE outside a host read", "00 84 00 00 02", "4B 43 90 00", false,
         "> 00 84 00 00 02\n< 4B 43 SW 90 00"},
    };
    for (const Case& c : cases) {
        const zvhost::bytes command = hex(c.command), response = hex(c.response);
        // Here the time is the default-constructed duration and it is switched off, so the
        // expected text ends at the status word.
        EXPECT_EQ(formatExchange(command, response, {}, false, FileDataInTrace::Hidden, c.duringFileData), c.hidden)
            << c.what;
        // With FileDataInTrace::Shown, every case must print raw. The command is whole, the answer
        // data is printed only when the answer is longer than its two status bytes, and "SW" and
        // the last two bytes follow.
        EXPECT_EQ(formatExchange(command, response, {}, false, FileDataInTrace::Shown, c.duringFileData),
                  "> " + toHex(command) + "\n< " +
                      (response.size() > 2 ? toHex(zvhost::bytes(response.begin(), response.end() - 2)) + " " : "") +
                      "SW " + toHex(zvhost::bytes(response.end() - 2, response.end())))
            << c.what;
    }
    // PINs stay hidden when file data is shown.
    EXPECT_EQ(redactCommand(hex("00 20 00 00 04 31 32 33 34"), FileDataInTrace::Shown, true),
              "00 20 00 00 04 [4 bytes redacted]");
}

// The trace writes to a file that is still open. The content is flushed, the file is rewound to
// its start, and it is read in 256-byte chunks until fread returns 0.
std::string contentOf(std::FILE* file) {
    std::fflush(file);
    std::rewind(file);
    std::string text;
    char buffer[256];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, got);
    return text;
}

TEST(TracingTransport, PrintsEveryExchangeAndPassesFailuresOn) {
    // The scripted card answers the first two commands and fails the third with code 0x80100069.
    // card.ok() at the end checks that the script was used up exactly as set.
    zvhost::ScriptedCard card(hex("3B 00"));
    card.expect("00 82 00 81 08 11 22 33 44 55 66 77 88", "90 00").expect("00 B0 00 00 01", "5A 90 00");
    card.expectFailure(hex("00 B0 00 01 01"), 0x80100069);
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    TracingTransport trace(card, out, true);
    EXPECT_EQ(trace.atr(), hex("3B 00"));
    // A note prints as a "# " line ahead of the exchange that follows it.
    trace.note("READER_FUN_LOGIN");
    EXPECT_EQ(trace.transmit(hex("00 82 00 81 08 11 22 33 44 55 66 77 88")), hex("90 00"));
    EXPECT_EQ(trace.transmit(hex("00 B0 00 00 01")), hex("5A 90 00"));
    // The failure reaches the caller as a TransportError. It is also written into the trace as
    // "transmission failed".
    EXPECT_THROW(trace.transmit(hex("00 B0 00 01 01")), zvhost::TransportError);
    const std::string text = contentOf(out);
    std::fclose(out);

    EXPECT_NE(text.find("# READER_FUN_LOGIN\n> 00 82 00 81 08 [8 bytes redacted]\n< SW 90 00 ("), std::string::npos)
        << text;
    EXPECT_NE(text.find("> 00 B0 00 00 01\n< [1 bytes] SW 90 00 ("), std::string::npos) << text;
    // The count includes the failed exchange, so three transmits give 3.
    EXPECT_EQ(trace.exchanges(), 3u);
    EXPECT_NE(text.find("> 00 B0 00 01 01\n< transmission failed: "), std::string::npos) << text;
    // The key bytes of the external authenticate never appear anywhere in the trace text.
    EXPECT_EQ(text.find("11 22 33"), std::string::npos) << text;
    EXPECT_TRUE(card.ok()) << card.report();
}

// A trace whose reader has gone (`zvtool -v ... 2>&1 | head -3`): the writes fail, the trace
// stops, and every exchange still reaches the card and comes back.
TEST(TracingTransport, AClosedPipeStopsTheTraceNotTheExchanges) {
    struct sigaction ignore {
    }, before{};
    // With SIGPIPE ignored, a write to a pipe that has no reader returns an error and does not
    // kill the test process. The previous action is restored at the end.
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &before), 0);
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    ::close(ends[0]);
    std::FILE* out = ::fdopen(ends[1], "w");
    ASSERT_NE(out, nullptr);

    zvhost::ScriptedCard card(hex("3B 00"));
    card.expect("00 A4 00 00 02 3F 00", "90 00").expect("00 B0 00 00 01", "5A 90 00");
    TracingTransport trace(card, out);
    EXPECT_FALSE(trace.cut());
    trace.note("READER_FUN_OPEN");
    // The note's write already fails, so the trace is cut before any exchange happens.
    EXPECT_TRUE(trace.cut());
    // Even with the trace cut, both commands reach the card and their answers come back unchanged.
    // lastStatus still follows the last answer, 90 00.
    EXPECT_EQ(trace.transmit(hex("00 A4 00 00 02 3F 00")), hex("90 00"));
    EXPECT_EQ(trace.transmit(hex("00 B0 00 00 01")), hex("5A 90 00"));
    EXPECT_EQ(trace.lastStatus(), 0x9000u);
    EXPECT_EQ(trace.exchanges(), 2u);
    EXPECT_TRUE(card.ok()) << card.report();
    std::fclose(out);
    ::sigaction(SIGPIPE, &before, nullptr);
}

// The code of a failed exchange is kept until the next exchange, so that a failure can say that
// the card went away (a virtual token whose serve stopped) instead of what the module made of it.
TEST(TracingTransport, RemembersWhyAnExchangeFailed) {
    zvhost::ScriptedCard card(hex("3B 00"));
    card.expectFailure(hex("00 A4 04 00 01 A0"), 0x80100069).expect("00 B0 00 00 01", "5A 90 00");
    card.expectFailure(hex("00 B0 00 00 02"), 0x80100016);
    TracingTransport trace(card, nullptr);
    // lastFailure is 0 until an exchange fails. A failure sets it to the card's code, and the next
    // successful exchange sets it back to 0.
    EXPECT_EQ(trace.lastFailure(), 0u);
    EXPECT_THROW(trace.transmit(hex("00 A4 04 00 01 A0")), zvhost::TransportError);
    EXPECT_EQ(trace.lastFailure(), 0x80100069u);
    EXPECT_TRUE(cardIsGone(trace.lastFailure()));
    trace.transmit(hex("00 B0 00 00 01"));
    EXPECT_EQ(trace.lastFailure(), 0u);
    EXPECT_FALSE(cardIsGone(trace.lastFailure()));
    EXPECT_THROW(trace.transmit(hex("00 B0 00 00 02")), zvhost::TransportError);
    EXPECT_EQ(trace.lastFailure(), 0x80100016u);
    // 0x80100016 is a failure code that cardIsGone does not count, unlike 0x80100069 above.
    EXPECT_FALSE(cardIsGone(trace.lastFailure())) << "a failed transaction is no missing card";
    // cardIsGone must be true for each of these four codes.
    for (std::uint32_t gone : {0x8010000Cu, 0x80100017u, 0x80100067u, 0x80100069u}) EXPECT_TRUE(cardIsGone(gone));
    EXPECT_TRUE(card.ok()) << card.report();
}

}  // namespace
}  // namespace zvtool
