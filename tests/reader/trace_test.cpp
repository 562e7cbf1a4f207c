// The trace's settings, its redaction of each kind of exchange, and the sender's lines.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "core/trace.h"
#include "reader/sender.h"
#include "reader/trace.h"

using vuvozez::bytes;
using vuvozez::TraceDestination;
using vuvozez::TraceLevel;
using vuvozez::TraceSettings;

namespace {

bytes hex(const std::string& text) {
    bytes out;
    std::istringstream in(text);
    for (std::string pair; in >> pair;) out.push_back(static_cast<unsigned char>(std::stoul(pair, nullptr, 16)));
    return out;
}

}  // namespace

TEST(TraceSettingsText, VariableAndFile) {
    struct Case {
        const char* text;
        bool parses;
        TraceLevel level;
        TraceDestination destination;
        const char* path;
    };
    const Case cases[] = {
        {"apdu", true, TraceLevel::Apdu, TraceDestination::StandardError, ""},
        {"DATA:/var/log/zv.log", true, TraceLevel::Data, TraceDestination::File, "/var/log/zv.log"},
        {"1:syslog", true, TraceLevel::Calls, TraceDestination::Syslog, ""},
        {"off:stderr", true, TraceLevel::Off, TraceDestination::StandardError, ""},
        {"calls:/a:b", true, TraceLevel::Calls, TraceDestination::File, "/a:b"},
        {"apdu:zv.log", false, TraceLevel::Off, TraceDestination::StandardError, ""},  // relative path
        {"loud", false, TraceLevel::Off, TraceDestination::StandardError, ""},
        {"4", false, TraceLevel::Off, TraceDestination::StandardError, ""},
        {"", false, TraceLevel::Off, TraceDestination::StandardError, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        TraceSettings settings;
        EXPECT_EQ(vuvozez::ParseTraceSetting(c.text, settings), c.parses);
        EXPECT_EQ(settings.level, c.level);
        EXPECT_EQ(settings.destination, c.destination);
        EXPECT_EQ(settings.path, c.path);
    }

    TraceSettings settings;
    EXPECT_TRUE(vuvozez::ParseTraceConfig("# comment\n\n level = calls # trailing\ndestination= syslog\nother = x\n",
                                          settings));
    EXPECT_EQ(settings.level, TraceLevel::Calls);
    EXPECT_EQ(settings.destination, TraceDestination::Syslog);
    EXPECT_TRUE(vuvozez::ParseTraceConfig("#level = data\n#destination = /x\n", settings));
    EXPECT_EQ(settings.level, TraceLevel::Off);
    EXPECT_FALSE(vuvozez::ParseTraceConfig("level = everything\n", settings));
    EXPECT_FALSE(vuvozez::ParseTraceConfig("level apdu\n", settings));
}

// What each kind of exchange shows at the APDU and data levels, in each kind of host call.
TEST(TraceRedaction, CommandsAndAnswers) {
    using C = HostCallCarries;
    struct Case {
        const char* command;
        const char* answer;
        C carries;
        TraceLevel level;
        const char* commandText;
        const char* answerText;
    };
    const Case cases[] = {
        // SELECT shows everything, even in a PIN or file call.
        {"00 A4 08 00 02 66 66 00", "6F 01 AA 90 00", C::Pin, TraceLevel::Apdu, "00 A4 08 00 02 66 66 00",
         "6F 01 AA SW 90 00"},
        // A plain PIN (VERIFY), a PIN change, the R2 PIN change, GOST/DataStore login: in any call.
        {"00 20 00 01 04 31 32 33 34", "90 00", C::Nothing, TraceLevel::Data, "00 20 00 01 04 [4 bytes redacted]",
         "SW 90 00"},
        {"00 24 00 01 04 31 32 33 34 00", "90 00", C::Nothing, TraceLevel::Data, "00 24 00 01 04 [4 bytes redacted] 00",
         "SW 90 00"},
        {"00 D4 00 00 02 31 32", "90 00", C::Nothing, TraceLevel::Data, "00 D4 00 00 02 [2 bytes redacted]",
         "SW 90 00"},
        {"80 10 00 00 02 31 32", "90 00", C::Nothing, TraceLevel::Data, "80 10 00 00 02 [2 bytes redacted]",
         "SW 90 00"},
        // Secure messaging, an authentication's cryptograms, a decipher's plaintext.
        {"0C D6 00 00 03 01 02 03", "90 00", C::Nothing, TraceLevel::Data, "0C D6 00 00 03 [3 bytes redacted]",
         "SW 90 00"},
        {"00 88 00 00 02 01 02 00", "AA BB 90 00", C::Nothing, TraceLevel::Data, "00 88 00 00 02 [2 bytes redacted] 00",
         "[2 bytes redacted] SW 90 00"},
        {"00 2A 80 86 02 00 01 00", "AA BB CC 90 00", C::Nothing, TraceLevel::Data, "00 2A 80 86 02 00 01 00",
         "[3 bytes redacted] SW 90 00"},
        {"80 0C 03 31 02 00 01 00", "AA 90 00", C::Nothing, TraceLevel::Data, "80 0C 03 31 02 00 01 00",
         "[1 bytes redacted] SW 90 00"},
        // In a PIN call every data field but SELECT's is redacted, whatever the instruction.
        {"80 17 00 00 08", "01 02 03 04 05 06 07 08 90 00", C::Pin, TraceLevel::Data, "80 17 00 00 08",
         "[8 bytes redacted] SW 90 00"},
        {"80 11 00 00 02 AA BB", "90 00", C::Pin, TraceLevel::Data, "80 11 00 00 02 [2 bytes redacted]", "SW 90 00"},
        // File contents: lengths below the data level, bytes at it.
        {"00 D6 00 00 03 01 02 03", "90 00", C::Nothing, TraceLevel::Apdu, "00 D6 00 00 03 [3 bytes]", "SW 90 00"},
        {"00 D6 00 00 03 01 02 03", "90 00", C::Nothing, TraceLevel::Data, "00 D6 00 00 03 01 02 03", "SW 90 00"},
        {"00 B0 00 00 02", "01 02 90 00", C::Nothing, TraceLevel::Apdu, "00 B0 00 00 02", "[2 bytes] SW 90 00"},
        {"00 B0 00 00 02", "01 02 90 00", C::Nothing, TraceLevel::Data, "00 B0 00 00 02", "01 02 SW 90 00"},
        // GOST attributes hold file contents: listAtr and getAtr answers, setAtr data, in any call.
        {"80 13 40 00 02 00 02 00", "00 00 00 11 00 02 AA BB 90 00", C::Nothing, TraceLevel::Apdu,
         "80 13 40 00 02 00 02 00", "[8 bytes] SW 90 00"},
        {"80 13 30 00 03 00 02 AA", "90 00", C::Nothing, TraceLevel::Apdu, "80 13 30 00 03 [3 bytes]", "SW 90 00"},
        // A family's own file commands in a host read or write: lengths too.
        {"80 14 00 00 02 01 02", "03 04 90 00", C::FileData, TraceLevel::Apdu, "80 14 00 00 02 [2 bytes]",
         "[2 bytes] SW 90 00"},
        {"80 14 00 00 02 01 02", "03 04 90 00", C::Nothing, TraceLevel::Apdu, "80 14 00 00 02 01 02", "03 04 SW 90 00"},
        // An extended body with a two-byte Le, and a command no length rule fits.
        {"00 D6 00 00 00 00 02 01 02 01 00", "90 00", C::FileData, TraceLevel::Apdu,
         "00 D6 00 00 00 00 02 [2 bytes] 01 00", "SW 90 00"},
        {"00 20 00 01 05 31", "", C::Nothing, TraceLevel::Apdu, "00 20 00 01 [2 bytes redacted]",
         "no status word (0 bytes)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        EXPECT_EQ(TraceCommandText(hex(c.command), c.level, c.carries), c.commandText);
        EXPECT_EQ(TraceAnswerText(hex(c.command), hex(c.answer), c.level, c.carries), c.answerText);
    }
}

TEST(TraceRedaction, HostCallsThatCarrySecretsOrFileData) {
    EXPECT_EQ(HostCallCarriesOf(0x5301), HostCallCarries::Pin);       // login
    EXPECT_EQ(HostCallCarriesOf(0x3307), HostCallCarries::Pin);       // prime
    EXPECT_EQ(HostCallCarriesOf(0x6301), HostCallCarries::Pin);       // PIN change
    EXPECT_EQ(HostCallCarriesOf(0x2305), HostCallCarries::Pin);       // restore replays the PIN
    EXPECT_EQ(HostCallCarriesOf(0x7300), HostCallCarries::FileData);  // read
    EXPECT_EQ(HostCallCarriesOf(0x7301), HostCallCarries::FileData);  // write
    EXPECT_EQ(HostCallCarriesOf(0x7302), HostCallCarries::FileData);  // resize moves the contents
    EXPECT_EQ(HostCallCarriesOf(0x3305), HostCallCarries::Nothing);   // folder open
}

namespace {

std::uint32_t answerNineZero(TSupSysEContext_*, TSCardInfoAPDU_* apdu) {
    apdu->capacity = 0;
    apdu->sw1 = 0x90;
    apdu->sw2 = 0x00;
    return 0;
}

std::uint32_t failTransmit(TSupSysEContext_*, TSCardInfoAPDU_*) { return 0x1234; }

std::string readAll(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

// The sender writes each exchange, and what went wrong where there is no answer; the trace
// never disturbs errno, and off it writes nothing.
TEST(TraceSender, ExchangesAndFailures) {
    char path[] = "/tmp/zv-sender-trace-XXXXXX";
    const int descriptor = mkstemp(path);
    ASSERT_GE(descriptor, 0);
    close(descriptor);
    TraceSettings settings;
    settings.level = TraceLevel::Apdu;
    settings.destination = TraceDestination::File;
    settings.path = path;
    vuvozez::TraceConfigure(settings);
    ASSERT_EQ(vuvozez::TraceLevelNow(), TraceLevel::Apdu);

    CHelvagardAPDUSender good(answerNineZero, nullptr, {});
    CHelvagardAPDUSender failing(failTransmit, nullptr, {});
    bytes response(258);
    errno = EDOM;
    good.send(hex("00 A4 00 00"), response);
    EXPECT_EQ(errno, EDOM);
    response.assign(258, 0);
    EXPECT_THROW(failing.send(hex("00 B0 00 00 10"), response), vuvozez::CAException);
    response.assign(258, 0);
    EXPECT_THROW(good.send(hex("00 D6 00 00 05 AA"), response), vuvozez::CAException);
    vuvozez::TraceStop();
    response.assign(258, 0);
    good.send(hex("00 A4 00 0C"), response);

    const std::string trace = readAll(path);
    unlink(path);
    EXPECT_NE(trace.find("] > 00 A4 00 00\n"), std::string::npos) << trace;
    EXPECT_NE(trace.find("] < SW 90 00 ("), std::string::npos) << trace;
    EXPECT_NE(trace.find("] > 00 B0 00 00 10\n"), std::string::npos) << trace;
    EXPECT_NE(trace.find("] < the host's transmit failed with 0x1234 ("), std::string::npos) << trace;
    EXPECT_NE(trace.find("] < not sent: no length rule fits ("), std::string::npos) << trace;
    EXPECT_EQ(trace.find("00 A4 00 0C"), std::string::npos) << trace;
}
