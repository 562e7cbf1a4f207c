// The FIPS PIN change (PRO 4.2: six objects; Java and Zovev: two banks of five) with each of its
// commands failing in turn, four ways: a failed transmission, 6F 00, 69 82, and the answer lost
// after the card carried the command out. After every run: the change answers 0 only when the user
// object holds the new PIN; the PIN the answer implies logs in; a decipher under secure messaging and
// a label write work in the same session and after a new connect; and the next change succeeds and
// leaves the user bank on its PIN and the secondary bank on keys no PIN derives. The PRO FIPS
// personality needs reader control, so this drives the token library over the virtual cards.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/exception.h"
#include "sim/java/java_card.h"
#include "sim/java/java_crypto.h"
#include "sim/pro/pro_card.h"
#include "sim/pro/pro_crypto.h"
#include "sim/registry.h"
#include "token/vuvozez.h"

namespace {

using vuvozez::bytes;
using zvsim::PlacedKeyPair;
using zvsim::Token;

bytes textBytes(const std::string& text) { return bytes(text.begin(), text.end()); }

enum class Fault { Transmit, Answer6F00, Answer6982, AnswerLost };
const char* faultName(Fault fault) {
    switch (fault) {
        case Fault::Transmit: return "transmit error";
        case Fault::Answer6F00: return "answer 6F 00";
        case Fault::Answer6982: return "answer 69 82";
        case Fault::AnswerLost: return "answer lost";
    }
    return "?";
}

// The reader: commands go to the card, reader control to a PRO card's configuration; command
// `failing` (counted from `armed`) fails in the chosen way.
class FailingSender : public vuvozez::ISender {
public:
    explicit FailingSender(Token& card) : card_(card) {}

    void send(const bytes& command, bytes& response) override {
        const bool fails = armed && sent >= failing && sent - failing < count;
        ++sent;
        if (!fails) {
            response = card_.transmit(command);
            return;
        }
        if (fault == Fault::AnswerLost) card_.transmit(command);
        if (fault == Fault::Transmit || fault == Fault::AnswerLost) vuvozez::RaisePlain(0x1005);
        response = fault == Fault::Answer6F00 ? bytes{0x6F, 0x00} : bytes{0x69, 0x82};
    }
    bytes atr() override { return card_.atr(); }
    void control(unsigned int code, const bytes& in, bytes& out) override {
        const auto* pro = dynamic_cast<const zvsim::ProCard*>(&card_);
        if (!pro) return vuvozez::ISender::control(code, in, out);
        out = pro->control(code, in);
    }

    bool armed = false;
    // Commands failing..failing+count-1 fail.
    std::size_t sent = 0, failing = 0, count = 1;
    Fault fault = Fault::Transmit;

private:
    Token& card_;
};

// A FIPS token kind: how its card is made, its two banks and the keys its PIN objects take.
struct FipsKind {
    const char* name;
    std::function<std::unique_ptr<Token>()> make;
    std::function<PlacedKeyPair(Token&)> addKeyPair;
    unsigned short applet;
    std::vector<std::uint8_t> userBank, secondBank;
    // The key object `reference` holds for a PIN, and the key it holds now.
    std::function<bytes(Token&, std::uint8_t reference, const std::string& pin)> keyFor;
    std::function<bytes(Token&, std::uint8_t reference)> keyOf;
};
void PrintTo(const FipsKind& kind, std::ostream* out) { *out << kind.name; }

const zvsim::KeyPairRequest kKeyRequest = {1024, "CN=FIPS key,O=Virtual", true};

FipsKind proKind(const char* name, zvsim::ProModel model) {
    auto pro = [](Token& card) -> zvsim::ProCard& { return dynamic_cast<zvsim::ProCard&>(card); };
    return {name,
            [model] {
                zvsim::ProCardOptions options;
                options.fips = true;
                return std::unique_ptr<Token>(new zvsim::ProCard(model, options));
            },
            [pro](Token& card) { return pro(card).applet().addKeyPair(kKeyRequest); },
            vuvozez::APPLET_PRO,
            {0x11, 0x12, 0x13},
            {0x1A, 0x1B, 0x1C},
            [pro](Token& card, std::uint8_t reference, const std::string& pin) {
                const std::optional<bytes> info = pro(card).fileContent({0x3F00, 0x6666, 0x5000, 0x000F});
                const bytes salt(info->begin(), info->begin() + 20);
                // User and signature objects take PKCS #12 id 1, the encryption object id 3.
                return zvsim::procrypto::pkcs12Key(reference == 0x12 || reference == 0x1B ? 3 : 1, pin, salt);
            },
            [pro](Token& card, std::uint8_t reference) { return pro(card).security().pin(reference)->key; }};
}

FipsKind javaKind(const char* name, const char* applets, unsigned short applet) {
    const zvsim::VirtualCardRow* row = zvsim::findVirtualCard("zorvik_java_10_media_get_handle", applets);
    auto java = [](Token& card) -> zvsim::JavaApplet& { return dynamic_cast<zvsim::JavaCard&>(card).first(); };
    return {name,
            [row] { return row->fresh({}); },
            [row](Token& card) { return row->addKeyPair(card, kKeyRequest); },
            applet,
            {0x11, 0x12, 0x13, 0x14, 0x15},
            {0x1A, 0x1B, 0x1C, 0x1D, 0x1E},
            [java](Token& card, std::uint8_t reference, const std::string& pin) {
                return java(card).keyOf(reference, pin);
            },
            [java](Token& card, std::uint8_t reference) { return java(card).security().pin(reference)->key; }};
}

std::vector<FipsKind> fipsKinds() {
    return {proKind("PRO42", zvsim::ProModel::Pro42), proKind("PRO42b", zvsim::ProModel::Pro42b),
            javaKind("Java", "java-fips", vuvozez::APPLET_JAVA),
            javaKind("Zovev", "zovev-fips", vuvozez::APPLET_ZOVEV)};
}

bytes encryptFor(const bytes& certificate, const bytes& message) {
    return zvsim::encryptToCertificate(certificate, message);
}

// One connection of the token library to the card.
struct Connection {
    Connection(const FipsKind& kind, Token& card) {
        std::unique_ptr<vuvozez::ISender> owned(new FailingSender(card));
        sender = static_cast<FailingSender*>(owned.get());
        token = vuvozez::IToken::create(owned);
        token->selectApplet(kind.applet);
        pin = token->pin();
    }
    // A host's login or change: the user object selected, then the call; true when it succeeded.
    bool login(const std::string& text) {
        return succeeds([&] {
            pin->select(pin->pathUser());
            pin->login(textBytes(text));
        });
    }
    bool change(const std::string& text) {
        return succeeds([&] {
            pin->select(pin->pathUser());
            pin->change(textBytes(text));
        });
    }
    // The protected operations: a decipher under secure messaging, and a label write, which the
    // card takes only from a verified user PIN.
    bool decipher(const PlacedKeyPair& pair) {
        const bytes message = textBytes("a session key");
        bytes plain;
        const bool done = succeeds([&] {
            vuvozez::IAppCrypto* crypto = token->crypto();
            crypto->list(0);
            crypto->select(vuvozez::path_t(pair.container.begin(), pair.container.end()));
            plain = crypto->decrypt(encryptFor(pair.certificateDer, message));
        });
        return done && plain == message;
    }
    // The label reads back as written (PRO pads it with zeros to 32 bytes).
    bool writeLabel(const std::string& text) {
        bytes read;
        const bool done = succeeds([&] {
            token->label()->write(textBytes(text));
            read = token->label()->read();
        });
        return done && read.size() >= text.size() && bytes(read.begin(), read.begin() + text.size()) == textBytes(text);
    }
    static bool succeeds(const std::function<void()>& call) {
        try {
            call();
            return true;
        } catch (const vuvozez::CAException&) {
            return false;
        }
    }

    FailingSender* sender = nullptr;
    std::unique_ptr<vuvozez::IToken> token;
    vuvozez::IAppPin* pin = nullptr;
};

class FipsChangeFaults : public ::testing::TestWithParam<FipsKind> {
protected:
    // Every object of the user bank on the PIN, and none of the secondary bank on any of the PINs.
    void expectBanks(Token& card, const std::string& pin, const std::vector<std::string>& others) {
        const FipsKind& kind = GetParam();
        for (std::uint8_t reference : kind.userBank)
            EXPECT_EQ(kind.keyOf(card, reference), kind.keyFor(card, reference, pin))
                << "object " << std::hex << int(reference) << " not on the newest PIN";
        for (std::uint8_t reference : kind.secondBank) {
            EXPECT_EQ(kind.keyOf(card, reference).size(), 24u);
            EXPECT_NE(kind.keyOf(card, reference), kind.keyFor(card, reference, pin))
                << "object " << std::hex << int(reference) << " derives from the PIN";
            for (const std::string& other : others)
                EXPECT_NE(kind.keyOf(card, reference), kind.keyFor(card, reference, other))
                    << "object " << std::hex << int(reference) << " derives from an earlier PIN";
        }
    }
};

TEST_P(FipsChangeFaults, EveryInterruptedChangeLeavesAWorkingTokenAndAnHonestAnswer) {
    const FipsKind& kind = GetParam();
    const std::string oldPin = "12345678", newPin = "new secret 42", thirdPin = "third 9876", fourthPin = "fourth 5432";
    std::unique_ptr<Token> blank = kind.make();
    const PlacedKeyPair pair = kind.addKeyPair(*blank);

    std::size_t commands = 0;
    {
        Connection session(kind, *blank);
        ASSERT_TRUE(session.login(oldPin));
        session.sender->sent = 0;
        ASSERT_TRUE(session.change(newPin));
        commands = session.sender->sent;
        expectBanks(*blank, newPin, {oldPin});
    }
    ASSERT_GT(commands, 9u);

    std::size_t answeredFailed = 0, answeredDone = 0;
    for (std::size_t failing = 0; failing < commands; ++failing) {
        for (Fault fault : {Fault::Transmit, Fault::Answer6F00, Fault::Answer6982, Fault::AnswerLost}) {
            SCOPED_TRACE("command " + std::to_string(failing) + " of " + std::to_string(commands) + ", " +
                         faultName(fault));
            std::unique_ptr<Token> card = kind.make();
            const PlacedKeyPair key = kind.addKeyPair(*card);
            Connection session(kind, *card);
            ASSERT_TRUE(session.login(oldPin));
            session.sender->sent = 0;
            session.sender->failing = failing;
            session.sender->fault = fault;
            session.sender->armed = true;
            const bool done = session.change(newPin);
            session.sender->armed = false;
            (done ? answeredDone : answeredFailed)++;
            const std::string hostPin = done ? newPin : oldPin;

            // (d) The answer says which PIN the user object holds; the banks are whole.
            if (done)
                expectBanks(*card, newPin, {oldPin});
            else
                for (std::uint8_t reference : kind.userBank)
                    EXPECT_EQ(kind.keyOf(*card, reference), kind.keyFor(*card, reference, oldPin))
                        << "answered failed, object " << std::hex << int(reference) << " changed";

            // (b) The protected operations in the same session, then after a new connect with the
            // PIN the host keeps (a).
            EXPECT_TRUE(session.decipher(key)) << "decipher in the same session";
            EXPECT_TRUE(session.writeLabel("same session")) << "label in the same session";
            {
                Connection again(kind, *card);
                EXPECT_TRUE(again.login(hostPin)) << "login after a new connect";
                EXPECT_TRUE(again.decipher(key)) << "decipher after a new connect";
                EXPECT_TRUE(again.writeLabel("new connect")) << "label after a new connect";
            }

            // (c) The next change, in the same process, then another after a new connect.
            EXPECT_TRUE(session.login(hostPin)) << "login in the same session";
            EXPECT_TRUE(session.change(thirdPin)) << "next change in the same session";
            expectBanks(*card, thirdPin, {oldPin, newPin});
            Connection later(kind, *card);
            EXPECT_TRUE(later.login(thirdPin));
            EXPECT_TRUE(later.change(fourthPin)) << "change after a new connect";
            expectBanks(*card, fourthPin, {oldPin, newPin, thirdPin});
            EXPECT_TRUE(later.decipher(key));
            if (HasFailure()) return;
        }
    }
    // Both answers occur: failures before the user object took the new PIN, and after it.
    EXPECT_GT(answeredFailed, 0u);
    EXPECT_GT(answeredDone, 0u);
    std::printf("%s: %zu commands, %zu runs, %zu answered 0, %zu answered failed\n", kind.name, commands,
                answeredDone + answeredFailed, answeredDone, answeredFailed);
}

// The token pulled out at a command of the change and left out: once the user object holds the new
// PIN the change answers 0, and the carrying on fails too. Back in the reader, the next login with
// the new PIN on the same connection finishes the banks; or, with the login already made, the next
// change finishes them before it begins.
TEST_P(FipsChangeFaults, AChangeLeftHalfDoneIsFinishedByTheNextLoginOrChange) {
    const FipsKind& kind = GetParam();
    const std::string oldPin = "12345678", newPin = "new secret 42", thirdPin = "third 9876";
    std::size_t commands = 0;
    {
        std::unique_ptr<Token> card = kind.make();
        Connection session(kind, *card);
        ASSERT_TRUE(session.login(oldPin));
        session.sender->sent = 0;
        ASSERT_TRUE(session.change(newPin));
        commands = session.sender->sent;
    }
    std::size_t halfDone = 0;
    for (bool byChange : {false, true}) {
        for (std::size_t failing = 0; failing < commands; ++failing) {
            SCOPED_TRACE(std::string(byChange ? "next change" : "next login") + ", pulled out at command " +
                         std::to_string(failing));
            std::unique_ptr<Token> card = kind.make();
            const PlacedKeyPair key = kind.addKeyPair(*card);
            Connection session(kind, *card);
            ASSERT_TRUE(session.login(oldPin));
            session.sender->sent = 0;
            session.sender->failing = failing;
            session.sender->count = 1000;
            session.sender->armed = true;
            const bool done = session.change(newPin);
            session.sender->armed = false;
            EXPECT_EQ(kind.keyOf(*card, kind.userBank[0]),
                      kind.keyFor(*card, kind.userBank[0], done ? newPin : oldPin));
            if (!done) continue;
            bool whole = true;
            for (std::uint8_t reference : kind.userBank)
                whole = whole && kind.keyOf(*card, reference) == kind.keyFor(*card, reference, newPin);
            for (std::uint8_t reference : kind.secondBank)
                whole = whole && kind.keyOf(*card, reference) != kind.keyFor(*card, reference, newPin);
            if (!whole) ++halfDone;

            if (byChange) {
                EXPECT_TRUE(session.change(thirdPin));
                expectBanks(*card, thirdPin, {oldPin, newPin});
            } else {
                EXPECT_TRUE(session.login(newPin));
                expectBanks(*card, newPin, {oldPin});
                EXPECT_TRUE(session.decipher(key));
            }
            if (HasFailure()) return;
        }
    }
    // The pulled token does leave half-done changes behind, which the next step finishes.
    EXPECT_GT(halfDone, 0u);
}

INSTANTIATE_TEST_SUITE_P(Fips, FipsChangeFaults, ::testing::ValuesIn(fipsKinds()),
                         [](const ::testing::TestParamInfo<FipsKind>& info) { return std::string(info.param.name); });

}  // namespace
