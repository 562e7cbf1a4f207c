/*
 * Checks the token layer from outside. ExternalRaise must throw a CSCardException that gives back
 * its code, file and line. Components left at their defaults must raise 0xFACE. Selecting or
 * probing an unknown applet, or any applet with no sender, must also raise 0xFACE. CAdapter must
 * copy an applet's components, or else point at the shared stubs.
 */
#include <gtest/gtest.h>

#include "tests/token/scripted_sender.h"

#include "token/vuvozez.h"

using namespace vuvozez;
using zvtest::codeOf;

namespace {

// Counts the commands sent and answers nothing, so a test can see whether any command reached the
// card.
class NullSender : public ISender {
public:
    void send(const bytes&, bytes&) override { ++sent; }
    bytes atr() override { return {}; }
    int sent = 0;
};

}  // namespace

TEST(Exceptions, ExternalRaiseCarriesCodeAndSource) {
    try {
        ExternalRaise(0x6A82, L"../token/vuvozez.cpp", 95);
        FAIL();
    } catch (const CAException& e) {
        EXPECT_EQ(e.rawCode(), 0x6A82u);
        EXPECT_EQ(e.file(), "../token/vuvozez.cpp");
        EXPECT_EQ(e.line(), 95u);
        const auto* card = dynamic_cast<const CSCardException*>(&e);
        ASSERT_NE(card, nullptr);
        EXPECT_EQ(card->code(), 0x6A82);
    }
}

TEST(Token, DefaultsRaiseNotAvailable) {
    std::unique_ptr<ISender> sender(new NullSender);
    std::unique_ptr<IToken> token = IToken::create(sender);
    // IToken::create takes the sender over, leaving the caller's pointer null.
    EXPECT_EQ(sender, nullptr);
    EXPECT_EQ(codeOf([&] { token->fs()->select({0x3F00}); }), 0xFACEu);
    EXPECT_EQ(codeOf([&] { token->pin()->logout(); }), 0xFACEu);
    EXPECT_EQ(codeOf([&] { token->info()->memoryFree(); }), 0xFACEu);
    EXPECT_EQ(codeOf([&] { token->label()->read(); }), 0xFACEu);
    EXPECT_EQ(codeOf([&] { token->crypto()->list(1); }), 0xFACEu);
    EXPECT_EQ(codeOf([&] { IAppPack().keyClear(); }), 0xFACEu);
    EXPECT_EQ(codeOf([&] { IAppFS::stub.remove(); }), 0xFACEu);
    bytes out;
    // control is not overridden in NullSender, so this reaches ISender's own version.
    EXPECT_EQ(codeOf([&] { NullSender().control(1, {}, out); }), 0xFACEu);
}

TEST(Token, UnknownAppletKeepsTheCurrentOne) {
    auto* raw = new NullSender;
    std::unique_ptr<ISender> sender(raw);
    std::unique_ptr<IToken> token = IToken::create(sender);
    // The applet pointer is saved so the test can show that a refused selection leaves it
    // unchanged.
    IApplet* before = static_cast<CToken*>(token.get())->applet();
    EXPECT_EQ(codeOf([&] { token->selectApplet(0x3000); }), 0xFACEu);
    EXPECT_EQ(codeOf([&] { token->checkIfExist(0x3000); }), 0xFACEu);
    EXPECT_EQ(static_cast<CToken*>(token.get())->applet(), before);
    // The unknown applet is refused before any command goes out.
    EXPECT_EQ(raw->sent, 0);
}

TEST(Token, WithoutSenderNothingCanBeSelected) {
    std::unique_ptr<ISender> none;
    std::unique_ptr<IToken> token = IToken::create(none);
    EXPECT_EQ(codeOf([&] { token->selectApplet(APPLET_PRO); }), 0xFACEu);
    EXPECT_EQ(codeOf([&] { token->checkIfExist(APPLET_PRO); }), 0xFACEu);
}

TEST(Token, AdaptersTakeTheComponents) {
    IApplet applet;
    CAdapter a = AppletToAdapter(&applet);
    EXPECT_EQ(a.fs, applet.fs());
    EXPECT_EQ(a.pin, applet.pin());
    EXPECT_EQ(a.label, applet.label());
    CAdapter defaults;
    EXPECT_EQ(defaults.fs, &IAppFS::stub);
    EXPECT_EQ(defaults.crypto, &IAppCrypto::stub);
}
