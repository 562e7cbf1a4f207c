// The virtual token routes commands: SELECT by AID between applets, everything else to the
// current applet, whose INS table answers unknown classes and instructions itself.
#include <gtest/gtest.h>

#include "sim/token.h"

using namespace zvsim;

namespace {

// An applet that says who it is and counts resets and deselects.
class NamedApplet : public TableApplet {
public:
    explicit NamedApplet(std::uint8_t tag) : tag_(tag) {
        commands.on({0x00, 0x80}, 0xCA, [this](const Apdu&) { return respond({tag_}); });
        commands.on(0x80, 0x10, [](const Apdu& apdu) { return respond(apdu.data); });
        commands.on(0x00, 0x20, [](const Apdu&) -> bytes { throw SwException(0x63C2); });
        commands.on(0x00, 0x21, [](const Apdu&) -> bytes { throw std::runtime_error("applet bug"); });
    }
    bytes select(const Apdu&) override { return respond({0x6F, tag_}); }
    void reset() override { ++resets; }
    void deselect() override { ++deselects; }
    int resets = 0;
    int deselects = 0;

private:
    std::uint8_t tag_;
};

// A token with an applet present by ATR (tag 1) and two applets selected by AID (tags 2, 3).
class TokenRouting : public ::testing::Test {
protected:
    TokenRouting() : token(hex("3B 02 14 50")) {
        byAtr = &static_cast<NamedApplet&>(token.install({}, std::make_unique<NamedApplet>(1), true));
        second = &static_cast<NamedApplet&>(token.install(hex("A0 00 00 00 01"), std::make_unique<NamedApplet>(2)));
        token.install(hex("A0 00 00 00 02"), std::make_unique<NamedApplet>(3));
    }
    std::uint8_t currentTag() { return token.transmit(hex("00 CA 00 00 00")).at(0); }

    Token token;
    NamedApplet* byAtr;
    NamedApplet* second;
};

TEST_F(TokenRouting, AppletPresentByAtrAnswersAfterReset) {
    EXPECT_EQ(token.atr(), hex("3B 02 14 50"));
    EXPECT_EQ(currentTag(), 1);
    token.transmit(hex("00 A4 04 00 05 A0 00 00 00 02"));
    EXPECT_EQ(currentTag(), 3);
    token.reset();
    EXPECT_EQ(currentTag(), 1);
    EXPECT_EQ(byAtr->resets, 1);
    EXPECT_EQ(second->resets, 1);
}

TEST_F(TokenRouting, SelectByAidSwitchesAndIsAnsweredByTheSelectedApplet) {
    EXPECT_EQ(token.transmit(hex("00 A4 04 00 05 A0 00 00 00 01 00")), hex("6F 02 90 00"));
    EXPECT_EQ(token.current(), second);
    EXPECT_EQ(byAtr->deselects, 1);
    EXPECT_EQ(currentTag(), 2);
    EXPECT_EQ(token.transmit(hex("00 A4 04 00 05 A0 00 00 00 02 00")), hex("6F 03 90 00"));
    EXPECT_EQ(second->deselects, 1);
}

TEST_F(TokenRouting, UnknownAidAnswers6A82AndKeepsTheCurrentApplet) {
    token.transmit(hex("00 A4 04 00 05 A0 00 00 00 01"));
    const char* unknown[] = {"00 A4 04 00 05 A0 00 00 00 03", "00 A4 04 00 04 A0 00 00 00",
                             "00 A4 04 00 06 A0 00 00 00 01 00"};
    for (const char* select : unknown) {
        SCOPED_TRACE(select);
        EXPECT_EQ(token.transmit(hex(select)), hex("6A 82"));
        EXPECT_EQ(currentTag(), 2);
    }
}

TEST_F(TokenRouting, CardOsAnswersForMalformedUnknownAndFailingCommands) {
    struct {
        const char* command;
        const char* answer;
    } cases[] = {
        {"00 CA", "67 00"},              // shorter than a header
        {"00 CA 00 00 05 01", "67 00"},  // Lc larger than the data
        {"84 CA 00 00 00", "6E 00"},     // class no entry uses
        {"00 10 00 00 01 AA", "6D 00"},  // INS known only under class 80
        {"80 10 00 00 02 AA BB 00", "AA BB 90 00"},
        {"80 10 00 00 02 AA BB", "90 00"},                    // case 3: the data stays on the card
        {"80 10 00 00 00 00 02 AA BB 00 00", "AA BB 90 00"},  // extended case 4
        {"80 10 00 00 02 AA BB 00 00", "67 00"},              // short Lc with a two-byte Le: no valid form
        {"00 B0 00 00 00", "6D 00"},                          // INS nobody handles
        {"00 20 00 00", "63 C2"},                             // applet raises a status word
        {"00 21 00 00", "6F 00"},                             // applet fails without one
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        EXPECT_EQ(token.transmit(hex(c.command)), hex(c.answer));
    }
}

TEST(Token, WithoutCurrentAppletOnlySelectIsAnswered) {
    Token token(hex("3B 00"));
    token.install(hex("A0 00 00 00 09"), std::make_unique<NamedApplet>(9));
    EXPECT_EQ(token.transmit(hex("00 CA 00 00 00")), hex("6D 00"));
    EXPECT_EQ(token.transmit(hex("00 A4 04 00 05 A0 00 00 00 09 00")), hex("6F 09 90 00"));
    token.reset();
    EXPECT_EQ(token.current(), nullptr);
}

}  // namespace
