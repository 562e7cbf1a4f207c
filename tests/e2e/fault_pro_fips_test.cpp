// The six-object PIN change of a PRO token in FIPS mode with each of its commands failing in turn
// (a failed transmission, 6F 00, 69 82): whatever the change answers, the user PIN object holds
// the PIN the answer implies, so the PIN the context keeps and the card's never part. The FIPS
// personality needs reader control, so this drives the token library over the virtual card.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "sim/pro/pro_card.h"
#include "sim/pro/pro_crypto.h"
#include "token/apppin/pin_pro.h"
#include "token/vuvozez.h"

namespace {

using vuvozez::bytes;
using zvsim::ProCard;
using zvsim::ProModel;
using zvsim::procrypto::pkcs12Key;

bytes textBytes(const std::string& text) { return bytes(text.begin(), text.end()); }

enum class Fault { Transmit, Answer6F00, Answer6982 };

// The reader: commands go to the card, reader control to its configuration; command `failing`
// (counted from `armed`) fails in the chosen way instead of reaching the card.
class FailingSender : public vuvozez::ISender {
public:
    explicit FailingSender(ProCard& card) : card_(card) {}

    void send(const bytes& command, bytes& response) override {
        const bool fails = armed && sent == failing;
        ++sent;
        if (!fails) {
            response = card_.transmit(command);
            return;
        }
        if (fault == Fault::Transmit) vuvozez::RaisePlain(0x1005);
        response = fault == Fault::Answer6F00 ? bytes{0x6F, 0x00} : bytes{0x69, 0x82};
    }
    bytes atr() override { return card_.atr(); }
    void control(unsigned int code, const bytes& in, bytes& out) override { out = card_.control(code, in); }

    bool armed = false;
    std::size_t sent = 0, failing = 0;
    Fault fault = Fault::Transmit;

private:
    ProCard& card_;
};

struct Rig {
    explicit Rig(ProModel model) : card(model, fipsOptions()) {
        std::unique_ptr<vuvozez::ISender> owned(new FailingSender(card));
        sender = static_cast<FailingSender*>(owned.get());
        token = vuvozez::IToken::create(owned);
        token->selectApplet(vuvozez::APPLET_PRO);
        pin = dynamic_cast<vuvozez::CPinPro4*>(static_cast<vuvozez::CToken*>(token.get())->applet()->pin());
        const std::optional<bytes> info = card.fileContent({0x3F00, 0x6666, 0x5000, 0x000F});
        salt.assign(info->begin(), info->begin() + 20);
    }
    static zvsim::ProCardOptions fipsOptions() {
        zvsim::ProCardOptions options;
        options.fips = true;
        return options;
    }
    // The change; true when it answered success.
    bool change(const std::string& newPin) {
        try {
            pin->change(textBytes(newPin));
            return true;
        } catch (const vuvozez::CAException&) {
            return false;
        }
    }
    bytes userKey() const { return card.security().pin(0x11)->key; }

    ProCard card;
    FailingSender* sender = nullptr;
    std::unique_ptr<vuvozez::IToken> token;
    vuvozez::CPinPro4* pin = nullptr;
    bytes salt;
};

class FipsChangeFaults : public ::testing::TestWithParam<ProModel> {};

TEST_P(FipsChangeFaults, TheAnswerSaysWhichPinTheUserObjectHolds) {
    const std::string oldPin = zvsim::kProDefaultUserPin, newPin = "new secret 42";
    std::size_t commands = 0;
    {
        Rig rig(GetParam());
        ASSERT_NE(rig.pin, nullptr);
        rig.pin->select(rig.pin->pathUser());
        rig.pin->login(textBytes(oldPin));
        rig.sender->sent = 0;
        ASSERT_TRUE(rig.change(newPin));
        commands = rig.sender->sent;
    }
    ASSERT_GT(commands, 9u);
    std::size_t answeredFailed = 0, answeredDone = 0;
    for (std::size_t failing = 0; failing < commands; ++failing) {
        for (Fault fault : {Fault::Transmit, Fault::Answer6F00, Fault::Answer6982}) {
            SCOPED_TRACE("command " + std::to_string(failing) + " of " + std::to_string(commands) + ", fault " +
                         std::to_string(int(fault)));
            Rig rig(GetParam());
            rig.pin->select(rig.pin->pathUser());
            rig.pin->login(textBytes(oldPin));
            rig.sender->sent = 0;
            rig.sender->failing = failing;
            rig.sender->fault = fault;
            rig.sender->armed = true;
            const bool done = rig.change(newPin);
            rig.sender->armed = false;
            (done ? answeredDone : answeredFailed)++;
            EXPECT_EQ(rig.userKey(), pkcs12Key(1, done ? newPin : oldPin, rig.salt))
                << (done ? "answered done, the card keeps the old PIN" : "answered failed, the card took the new PIN");
            // And a login with that PIN opens the user object again.
            rig.pin->logout();
            rig.pin->select(rig.pin->pathUser());
            EXPECT_NO_THROW(rig.pin->login(textBytes(done ? newPin : oldPin)));
        }
    }
    // Both answers occur: failures before the user object took the new PIN, and after it.
    EXPECT_GT(answeredFailed, 0u);
    EXPECT_GT(answeredDone, 0u);
}

INSTANTIATE_TEST_SUITE_P(Pro42, FipsChangeFaults, ::testing::Values(ProModel::Pro42, ProModel::Pro42b),
                         [](const ::testing::TestParamInfo<ProModel>& info) {
                             return std::string(zvsim::proProfile(info.param).name);
                         });

}  // namespace
