// The one send-and-check step: capacity, answer, the family's local translation before its error component.
#include <gtest/gtest.h>

#include "tests/token/scripted_sender.h"
#include "token/app_error.h"
#include "token/card_exchange.h"

using namespace vuvozez;
using zvtest::codeOf;
using zvtest::hex;
using zvtest::ScriptedSender;

namespace {

// Each test gets a fresh scripted card and an applet bound to it, with a CErrorPro error component
// installed, so status words go through that component after any local translation.
struct ExchangeFixture {
    ExchangeFixture() : applet(&card) { applet.setError(new CErrorPro); }
    ScriptedSender card;
    zvtest::TestApplet applet;
};

// Local translation that rewrites only 0x6A80, to 0x6A89, and returns every other status word
// unchanged.
unsigned short createAsExisting(unsigned short sw) { return sw == 0x6A80 ? 0x6A89 : sw; }
// Turns every status word into 0x6F86; the last case shows the error component then raising 0x6A82
// from it.
unsigned short everythingNotFoundOnPro(unsigned short) { return 0x6F86; }

}  // namespace

// Exchange with no capacity offers a 258-byte buffer. ExchangeData offers its third argument and
// strips the trailing status word, so a bare 90 00 gives empty bytes.
TEST(Exchange, SendsWithTheCapacityAndReturnsTheAnswer) {
    ExchangeFixture f;
    f.card.expect("00 CA 01 83 00", "10 20 90 00");
    f.card.expect("00 B0 00 00 02", "0A 0B 90 00");
    f.card.expect("80 10 00 00", "90 00");
    EXPECT_EQ(Exchange(&f.applet, hex("00 CA 01 83 00")), hex("10 20 90 00"));
    EXPECT_EQ(ExchangeData(&f.applet, hex("00 B0 00 00 02"), 4), hex("0A 0B"));
    EXPECT_EQ(ExchangeData(&f.applet, hex("80 10 00 00"), 2), bytes());
    ASSERT_EQ(f.card.exchanges.size(), 3u);
    EXPECT_EQ(f.card.exchanges[0].capacity, 258u);
    EXPECT_EQ(f.card.exchanges[1].capacity, 4u);
    EXPECT_EQ(f.card.exchanges[2].capacity, 2u);
}

TEST(Exchange, TranslationComesBeforeTheErrorComponent) {
    struct Case {
        const char* answer;
        SWTranslation translate;
        std::uint64_t code;
    };
    // Each row runs Exchange and ExchangeData on separate fixtures, because a script answers its
    // command only once; 0 means nothing was raised.
    const Case cases[] = {
        {"6A 80", nullptr, 0x6B00},           // the canonical mapping alone
        {"6A 80", createAsExisting, 0x6A89},  // the local translation first
        {"69 82", createAsExisting, 0x6900},  // other status words pass through it
        {"90 00", createAsExisting, 0},
        {"6A 80", everythingNotFoundOnPro, 0x6A82},  // the family dialect (6F86) still applies after it
    };
    for (const Case& c : cases) {
        ExchangeFixture f;
        f.card.expect("00 E0 00 00 00", c.answer);
        EXPECT_EQ(codeOf([&] { Exchange(&f.applet, hex("00 E0 00 00 00"), 258, c.translate); }), c.code) << c.answer;
        ExchangeFixture g;
        g.card.expect("00 E0 00 00 00", c.answer);
        EXPECT_EQ(codeOf([&] { ExchangeData(&g.applet, hex("00 E0 00 00 00"), 258, c.translate); }), c.code)
            << c.answer;
    }
}

// Transmit returns an error answer without raising. CheckSW then raises from the last two bytes,
// so data before 90 00 passes, and it accepts the same local translation.
TEST(Exchange, TransmitLeavesTheCheckToTheCaller) {
    ExchangeFixture f;
    f.card.expect("00 82 00 81 08 01 02 03 04 05 06 07 08", "63 C2");
    const bytes answer = Transmit(&f.applet, hex("00 82 00 81 08 01 02 03 04 05 06 07 08"), 258);
    EXPECT_EQ(answer, hex("63 C2"));
    EXPECT_EQ(f.card.exchanges.at(0).capacity, 258u);
    EXPECT_EQ(codeOf([&] { CheckSW(&f.applet, answer); }), 0x6300u);
    EXPECT_EQ(codeOf([&] { CheckSW(&f.applet, hex("01 02 90 00")); }), 0u);
    EXPECT_EQ(codeOf([&] { CheckSW(&f.applet, hex("6A 80"), createAsExisting); }), 0x6A89u);
}

// Every entry point raises 0xFACE without an applet, and so does ExchangeData for an applet with
// no sender.
TEST(Exchange, MissingAppletOrSenderAndTransmitFailures) {
    EXPECT_EQ(codeOf([] { Exchange(nullptr, hex("00 A4 00 00 00")); }), 0xFACEu);
    EXPECT_EQ(codeOf([] { Transmit(nullptr, hex("00 A4 00 00 00")); }), 0xFACEu);
    EXPECT_EQ(codeOf([] { CheckSW(nullptr, hex("90 00")); }), 0xFACEu);
    zvtest::TestApplet noSender(nullptr);
    EXPECT_EQ(codeOf([&] { ExchangeData(&noSender, hex("00 A4 00 00 00")); }), 0xFACEu);

    // A failed transmission passes on as it is, before any status word is looked at.
    ExchangeFixture f;
    f.card.expectTransmitFailure("00 A4 00 00 00", 0x80100016);
    // The sender raises 0x80100016 itself, so seeing it unchanged shows Exchange does not pass it
    // to the error component.
    EXPECT_EQ(codeOf([&] { Exchange(&f.applet, hex("00 A4 00 00 00")); }), 0x80100016u);
}
