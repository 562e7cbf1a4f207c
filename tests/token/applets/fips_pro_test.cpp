// The FIPS personality of PRO tokens, through the token library and a sender with reader
// control over the virtual PRO card: the configuration, login with the PKCS #12 keys, secure
// messaging checked by both sides, and the six-object PIN change.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sim/pro/pro_card.h"
#include "sim/pro/pro_crypto.h"
#include "token/apppack/pack_common.h"
#include "token/apppin/pin_pro.h"
#include "token/vuvozez.h"

namespace {

using vuvozez::bytes;
using zvsim::ProCard;
using zvsim::ProModel;
using zvsim::procrypto::md5Key;
using zvsim::procrypto::pkcs12Key;

const std::string kDefaultPin = zvsim::kProDefaultUserPin;

bytes textBytes(const std::string& text) { return bytes(text.begin(), text.end()); }

// The code of the library exception that f raises (low 16 bits), 0 when it returns.
std::uint64_t codeOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const vuvozez::CAException& e) {
        return e.rawCode() & 0xFFFF;
    }
    return 0;
}

// A reader with the virtual card in it: APDUs go to the card, reader control to the card's
// configuration. The hooks can alter a command before the card sees it or an answer after.
class CardSender : public vuvozez::ISender {
public:
    explicit CardSender(ProCard& card) : card_(card) {}

    void send(const bytes& command, bytes& response) override {
        bytes sent = command;
        if (beforeCard) beforeCard(sent);
        commands.push_back(sent);
        response = card_.transmit(sent);
        if (afterCard) afterCard(response);
    }
    bytes atr() override { return card_.atr(); }
    void control(unsigned int code, const bytes& in, bytes& out) override { out = card_.control(code, in); }

    std::function<void(bytes&)> beforeCard;
    std::function<void(bytes&)> afterCard;
    std::vector<bytes> commands;

private:
    ProCard& card_;
};

zvsim::ProCardOptions options(bool fips) {
    zvsim::ProCardOptions result;
    result.fips = fips;
    return result;
}

// A card of one model, a token on it with the PRO applet selected, and the applet's components.
struct FipsRig {
    explicit FipsRig(ProModel model, bool fips = true) : card(model, options(fips)) {
        std::unique_ptr<vuvozez::ISender> owned(new CardSender(card));
        sender = static_cast<CardSender*>(owned.get());
        token = vuvozez::IToken::create(owned);
        token->selectApplet(vuvozez::APPLET_PRO);
        applet = static_cast<vuvozez::CToken*>(token.get())->applet();
        pin = dynamic_cast<vuvozez::CPinPro*>(applet->pin());
        if (fips) {
            const std::optional<bytes> info = card.fileContent({0x3F00, 0x6666, 0x5000, 0x000F});
            salt.assign(info->begin(), info->begin() + 20);
        }
    }
    bytes counters() const {
        const std::optional<bytes> info = card.fileContent({0x3F00, 0x6666, 0x5000, 0x000F});
        return bytes(info->begin() + 41, info->begin() + 43);
    }
    void loginUser(const std::string& text) {
        pin->select(pin->pathUser());
        pin->login(textBytes(text));
    }

    ProCard card;
    CardSender* sender = nullptr;
    std::unique_ptr<vuvozez::IToken> token;
    vuvozez::IApplet* applet = nullptr;
    vuvozez::CPinPro* pin = nullptr;
    bytes salt;
};

std::string modelName(const ::testing::TestParamInfo<ProModel>& info) { return zvsim::proProfile(info.param).name; }

class FipsOnEveryModel : public ::testing::TestWithParam<ProModel> {};

TEST_P(FipsOnEveryModel, ConfigurationChoosesThePinObjects) {
    for (bool fips : {false, true}) {
        SCOPED_TRACE(fips);
        FipsRig rig(GetParam(), fips);
        ASSERT_NE(rig.pin, nullptr);
        EXPECT_EQ(rig.applet->info()->isFips(), fips);
        EXPECT_EQ(rig.pin->pathUser(), (vuvozez::path_t{static_cast<unsigned short>(fips ? 0x0011 : 0x0001)}));
        EXPECT_EQ(rig.pin->pathUser2(), fips ? vuvozez::path_t{0x001A} : vuvozez::path_t{});
    }
}

TEST_P(FipsOnEveryModel, LoginWithTheSaltedKeysOpensTheSecureSession) {
    FipsRig rig(GetParam());
    rig.pin->select(rig.pin->pathUser());
    EXPECT_EQ((rig.pin->info() >> 32) & 0xFFFF, 0x0A0Au);  // counters at 41-42 of the FIPS file

    EXPECT_EQ(codeOf([&] { rig.pin->login(textBytes("00000000")); }), 0x6300u);
    EXPECT_EQ(rig.counters(), (bytes{9, 10}));
    EXPECT_FALSE(rig.card.verified(0x11));

    ASSERT_EQ(codeOf([&] { rig.pin->login(textBytes(kDefaultPin)); }), 0u);
    EXPECT_TRUE(rig.card.verified(0x11));
    EXPECT_EQ(rig.counters(), (bytes{10, 10}));
    vuvozez::IAppPack* pack = rig.applet->pack();
    EXPECT_EQ(pack->keyGet(0), md5Key(kDefaultPin));
    EXPECT_EQ(pack->keyGet(1), pkcs12Key(1, kDefaultPin, rig.salt));
    EXPECT_EQ(pack->keyGet(3), pkcs12Key(3, kDefaultPin, rig.salt));
    // Both sides now hold the same session keys.
    ASSERT_TRUE(rig.card.security().hasSecureSession());
    EXPECT_EQ(rig.card.security().sessionMacKey(), pack->keyGet(1));
    EXPECT_EQ(rig.card.security().sessionEncryptionKey(), pack->keyGet(3));
}

// A protected key change sent with sm: the card checks the MAC and decrypts the new key; the
// module checks the card's MAC over its protected answer. A change on the way in either
// direction is caught by the other side.
TEST_P(FipsOnEveryModel, SecureMessagingIsCheckedInBothDirections) {
    FipsRig rig(GetParam());
    ASSERT_EQ(codeOf([&] { rig.loginUser(kDefaultPin); }), 0u);
    vuvozez::IAppPack* pack = rig.applet->pack();
    const bytes originalKey = rig.card.security().pin(0x1B)->key;

    auto changeCommand = [](const bytes& key) {
        bytes command = {0x90, 0x24, 0x10, 0x9B, 0x18};
        command.insert(command.end(), key.begin(), key.end());
        return command;
    };
    auto flipAt = [](std::ptrdiff_t fromEnd) {
        return [fromEnd](bytes& frame) { frame[frame.size() - static_cast<std::size_t>(fromEnd)] ^= 0x01; };
    };

    {
        SCOPED_TRACE("untouched");
        const bytes newKey = pkcs12Key(3, "round trip", rig.salt);
        bytes response;
        ASSERT_EQ(codeOf([&] { pack->sm(changeCommand(newKey), response); }), 0u);
        EXPECT_EQ(response, (bytes{0x90, 0x00}));
        EXPECT_EQ(rig.card.security().pin(0x1B)->key, newKey);
        const bytes& sent = rig.sender->commands.back();
        ASSERT_GE(sent.size(), 5u);
        EXPECT_EQ(bytes(sent.begin(), sent.begin() + 5), (bytes{0x9C, 0x24, 0x10, 0x9B, 0x30}));
    }

    // Command frame: header, Lc, 87 21 01 <32-byte cryptogram>, 97 01 FF, 8E 08 <MAC>, Le.
    const struct {
        const char* name;
        std::function<void(bytes&)> command;
        std::function<void(bytes&)> answer;
        std::uint64_t smCode;      // what sm raises
        std::uint16_t statusWord;  // what sm returns when it does not raise
        bool cardTakesTheKey;
    } cases[] = {
        {"command MAC", flipAt(2), nullptr, 0, 0x6988, false},
        {"command cryptogram", [](bytes& frame) { frame[10] ^= 0x01; }, nullptr, 0, 0x6988, false},
        // Answer: 87 09 01 <8-byte cryptogram> 8E 08 <MAC> 90 00.
        {"answer MAC", nullptr, flipAt(3), 0x6281, 0, true},
        {"answer cryptogram", nullptr, [](bytes& frame) { frame[5] ^= 0x01; }, 0x6281, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        rig.card.security().pin(0x1B)->key = originalKey;
        rig.sender->beforeCard = c.command;
        rig.sender->afterCard = c.answer;
        const bytes newKey = pkcs12Key(3, c.name, rig.salt);
        bytes response;
        EXPECT_EQ(codeOf([&] { pack->sm(changeCommand(newKey), response); }), c.smCode);
        if (c.smCode == 0) {
            EXPECT_EQ(response,
                      (bytes{static_cast<unsigned char>(c.statusWord >> 8), static_cast<unsigned char>(c.statusWord)}));
        }
        EXPECT_EQ(rig.card.security().pin(0x1B)->key, c.cardTakesTheKey ? newKey : originalKey);
    }

    // A refused protected command reaches the caller of a change as a card refusal.
    rig.sender->beforeCard = flipAt(2);
    rig.sender->afterCard = nullptr;
    auto* pin4 = dynamic_cast<vuvozez::CPinPro4*>(rig.pin);
    if (pin4) {
        EXPECT_EQ(codeOf([&] { pin4->FipsFinChange({0x001B}, pkcs12Key(3, "x", rig.salt), 1); }), 0x6900u);
    }
}

INSTANTIATE_TEST_SUITE_P(Pro, FipsOnEveryModel,
                         ::testing::Values(ProModel::Pro16, ProModel::Pro32, ProModel::Pro42, ProModel::Pro42b),
                         modelName);

class SixObjectChange : public ::testing::TestWithParam<ProModel> {};

TEST_P(SixObjectChange, TheUserGroupTakesTheNewPinAndTheSecondaryGroupARandomOne) {
    FipsRig rig(GetParam());
    auto* pin4 = dynamic_cast<vuvozez::CPinPro4*>(rig.pin);
    ASSERT_NE(pin4, nullptr);
    ASSERT_EQ(codeOf([&] { rig.loginUser(kDefaultPin); }), 0u);

    const std::string newPin = "new secret 42";
    rig.sender->commands.clear();
    ASSERT_EQ(codeOf([&] { pin4->change(textBytes(newPin)); }), 0u);

    // Nine protected changes: secondary group, user group, secondary group again.
    std::vector<bytes> changes;
    for (const bytes& command : rig.sender->commands)
        if (command.size() > 4 && command[0] == 0x9C && command[1] == 0x24)
            changes.emplace_back(command.begin() + 2, command.begin() + 4);
    const std::vector<bytes> expected = {{0x00, 0x9A}, {0x10, 0x9B}, {0x10, 0x9C}, {0x00, 0x91}, {0x10, 0x92},
                                         {0x10, 0x93}, {0x00, 0x9A}, {0x10, 0x9B}, {0x10, 0x9C}};
    EXPECT_EQ(changes, expected);
    for (const bytes& command : rig.sender->commands)
        EXPECT_FALSE(command.size() > 1 && command[1] == 0x24 && command[0] != 0x9C) << "an unprotected change";

    const auto key = [&](std::uint8_t reference) { return rig.card.security().pin(reference)->key; };
    EXPECT_EQ(key(0x11), pkcs12Key(1, newPin, rig.salt));
    EXPECT_EQ(key(0x12), pkcs12Key(3, newPin, rig.salt));
    EXPECT_EQ(key(0x13), pkcs12Key(1, newPin, rig.salt));
    for (std::uint8_t reference : {0x1A, 0x1B, 0x1C}) {
        SCOPED_TRACE(int(reference));
        EXPECT_EQ(key(reference).size(), 24u);
        for (const std::string& known : {newPin, kDefaultPin})
            for (std::uint8_t id : {1, 3}) EXPECT_NE(key(reference), pkcs12Key(id, known, rig.salt));
    }
    EXPECT_EQ(key(0x1A), key(0x1C));  // one user key, used for the signature object too
    EXPECT_NE(key(0x1A), key(0x1B));

    // After a logout only the new PIN opens the user object, and it does not open 1A.
    rig.pin->logout();
    ASSERT_FALSE(rig.card.verified(0x11));
    EXPECT_EQ(codeOf([&] { rig.loginUser(kDefaultPin); }), 0x6300u);
    EXPECT_EQ(codeOf([&] { rig.loginUser(newPin); }), 0u);
    EXPECT_TRUE(rig.card.verified(0x11));
    rig.pin->select(rig.pin->pathUser2());
    EXPECT_EQ(codeOf([&] { rig.pin->login(textBytes(newPin)); }), 0x6300u);
    EXPECT_FALSE(rig.card.verified(0x1A));

    // The secret is drawn anew for every change.
    const bytes firstSecondary = key(0x1A);
    ASSERT_EQ(codeOf([&] { rig.loginUser(newPin); }), 0u);
    ASSERT_EQ(codeOf([&] { pin4->change(textBytes("third pin")); }), 0u);
    EXPECT_NE(key(0x1A), firstSecondary);
    EXPECT_EQ(key(0x11), pkcs12Key(1, "third pin", rig.salt));
}

INSTANTIATE_TEST_SUITE_P(Pro42, SixObjectChange, ::testing::Values(ProModel::Pro42, ProModel::Pro42b), modelName);

TEST(FipsPro, TheClassicPinComponentHasNoFipsChange) {
    FipsRig rig(ProModel::Pro32);
    ASSERT_EQ(codeOf([&] { rig.loginUser(kDefaultPin); }), 0u);
    ASSERT_EQ(dynamic_cast<vuvozez::CPinPro4*>(rig.pin), nullptr);
    const bytes keyBefore = rig.card.security().pin(0x11)->key;
    rig.sender->commands.clear();
    EXPECT_EQ(codeOf([&] { rig.pin->change(textBytes("another pin")); }), 0xFACEu);
    EXPECT_TRUE(rig.sender->commands.empty());
    EXPECT_EQ(rig.card.security().pin(0x11)->key, keyBefore);
}

}  // namespace
