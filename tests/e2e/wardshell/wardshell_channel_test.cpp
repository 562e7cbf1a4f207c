// The PIN change inside the Wardshell secure channel, end to end: the card opens the protected
// command (its MAC checked, its data decrypted) and takes the new PIN; parameters in parts and in
// the long length forms; a 1000-bit prime; an R too short; a refused command, after which the
// close still goes out and the old PIN stays; fresh values per agreement; and every unsound
// parameter refused before any key is derived or any protected command sent.
#include <gtest/gtest.h>

#include <openssl/bn.h>

#include <algorithm>

#include "sim/wardshell/wardshell_crypto.h"
#include "wardshell_fixture.h"

using namespace zvhost;
using namespace e2e;
namespace wardcrypto = zvsim::wardcrypto;

namespace {

bytes keyOf(const std::string& pin) { return wardcrypto::pinKey(bytes(pin.begin(), pin.end())); }

// Logs in, changes the PIN, and answers the change's host code.
std::uint32_t loginAndChange(WardshellRig& rig, const std::string& newPin) {
    EXPECT_EQ(rig.connect(), SUPERR_SUCCESS);
    EXPECT_EQ(rig.session.login(kWardshellPin), SUPERR_SUCCESS);
    rig.recorder.clear();
    return rig.session.passwdChange(newPin);
}

std::vector<std::string> commandsFrom(const FamilyRig& rig, std::uint8_t cla, std::uint8_t ins) {
    std::vector<std::string> found;
    for (const std::string& command : rig.commands()) {
        const bytes head = zvsim::hex(command.substr(0, 5));
        if (head[0] == cla && head[1] == ins) found.push_back(command);
    }
    return found;
}

TEST(WardshellChannel, TheCardOpensTheChangeAndOnlyTheNewPinWorks) {
    for (const WardshellModelCase& model : wardshellModels()) {
        SCOPED_TRACE(model.model.uiName);
        WardshellRig rig(model.card);
        ASSERT_EQ(describeCode(loginAndChange(rig, "Zq9!xw")), describeCode(SUPERR_SUCCESS));
        EXPECT_EQ(rig.card.pin(kWardshellUser)->key, keyOf("Zq9!xw"));
        EXPECT_EQ(rig.commands().back(), "80 86 FF FF");
        const std::string sent = ::testing::PrintToString(rig.commands());
        EXPECT_EQ(sent.find(zvsim::toHex(zvsim::hex("5A 71 39 21 78 77"))), std::string::npos)
            << "the PIN travels encrypted";

        ASSERT_EQ(rig.session.logout(), SUPERR_SUCCESS);
        EXPECT_EQ(describeCode(rig.session.login(kWardshellPin)), describeCode(SUPERR_WRONG_PIN));
        EXPECT_EQ(describeCode(rig.session.login("Zq9!xw")), describeCode(SUPERR_SUCCESS));
    }
}

TEST(WardshellChannel, ParameterFormsAndGroups) {
    // A 1000-bit prime: the values travel in the 32-bit word form, 128 bytes with leading zeros.
    wardcrypto::Bn prime(BN_new());
    ASSERT_EQ(BN_generate_prime_ex(prime.get(), 1000, 0, nullptr, nullptr, nullptr), 1);
    const struct {
        const char* what;
        std::size_t chunk;
        std::uint8_t lengthForm;
        bytes prime;
        std::size_t getResponses;
    } cases[] = {
        {"the 1024-bit group, 256 bytes and the rest", 256, 0, {}, 1},
        {"in parts of 64 bytes", 64, 0, {}, 4},
        {"lengths in the 82 form", 256, 0x82, {}, 1},
        {"lengths in the 81 form", 256, 0x81, {}, 1},
        {"a 1000-bit prime", 256, 0, wardcrypto::bytesOf(prime.get()), 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        zvsim::WardshellCardOptions options;
        options.answerChunk = c.chunk;
        options.channel.lengthForm = c.lengthForm;
        options.channel.prime = c.prime;
        WardshellRig rig(zvsim::WardshellModel::Tarvisk, options);
        ASSERT_EQ(describeCode(loginAndChange(rig, "98765432")), describeCode(SUPERR_SUCCESS));
        EXPECT_EQ(rig.card.pin(kWardshellUser)->key, keyOf("98765432"));
        EXPECT_EQ(rig.count(0x00, 0xC0), c.getResponses);
        const std::vector<std::string> hostValue = commandsFrom(rig, 0x80, 0x86);
        ASSERT_EQ(hostValue.size(), 2u);
        const bytes command = zvsim::hex(hostValue[0]);
        const std::size_t length = command[4];
        EXPECT_EQ(length % 4, 0u) << "4 bytes per word";
        EXPECT_EQ(command.size(), 5 + length);
        if (!c.prime.empty() && length == 128) {
            EXPECT_EQ(zvsim::toHex(bytes(command.begin() + 5, command.begin() + 8)), "00 00 00");
        }
    }
}

TEST(WardshellChannel, TwoAgreementsUseFreshValuesOnBothSides) {
    WardshellRig rig;
    ASSERT_EQ(describeCode(loginAndChange(rig, "11112222")), describeCode(SUPERR_SUCCESS));
    const bytes firstCard = rig.card.applet().channel().cardValue();
    const bytes firstHost = rig.card.applet().channel().hostValue();
    const std::vector<std::string> firstProtected = commandsFrom(rig, 0x8C, 0x24);
    rig.recorder.clear();
    ASSERT_EQ(describeCode(rig.session.passwdChange("11112222")), describeCode(SUPERR_SUCCESS));
    EXPECT_NE(rig.card.applet().channel().cardValue(), firstCard) << "a fresh card secret";
    EXPECT_NE(rig.card.applet().channel().hostValue(), firstHost) << "a fresh host exponent";
    EXPECT_NE(commandsFrom(rig, 0x8C, 0x24), firstProtected) << "fresh keys: the same change looks different";
}

TEST(WardshellChannel, AShortRSendsNoProtectedCommand) {
    zvsim::WardshellCardOptions options;
    options.channel.randomLength = 31;
    WardshellRig rig(zvsim::WardshellModel::TarviskLt, options);
    EXPECT_EQ(describeCode(loginAndChange(rig, "98765432")), describeCode(SUPERR_DATA_INVALID));
    EXPECT_EQ(rig.count(0x8C, 0x24), 0u);
    EXPECT_EQ(rig.card.pin(kWardshellUser)->key, keyOf(kWardshellPin));
    EXPECT_EQ(describeCode(rig.session.restore()), describeCode(SUPERR_SUCCESS)) << "the old PIN is kept";
    EXPECT_TRUE(rig.card.security().verified(kWardshellUser));
}

// The card refuses a 17-character PIN: the close still goes out, the card and the context keep
// the old PIN.
TEST(WardshellChannel, ARefusedChangeClosesAndKeepsTheOldPin) {
    WardshellRig rig;
    EXPECT_NE(describeCode(loginAndChange(rig, "12345678901234567")), describeCode(SUPERR_SUCCESS));
    EXPECT_EQ(rig.count(0x8C, 0x24), 1u);
    EXPECT_EQ(rig.commands().back(), "80 86 FF FF");
    EXPECT_EQ(rig.card.pin(kWardshellUser)->key, keyOf(kWardshellPin));
    rig.token->reset();
    EXPECT_EQ(describeCode(rig.session.restore()), describeCode(SUPERR_SUCCESS));
    EXPECT_TRUE(rig.card.security().verified(kWardshellUser)) << "restore logs in with the old PIN";
    EXPECT_EQ(rig.cardTriesLeft(), 10u);
}

bytes object(std::uint8_t tag, const bytes& value) {
    bytes out = {tag};
    if (value.size() >= 0x80) out.push_back(0x81);
    out.push_back(static_cast<std::uint8_t>(value.size()));
    out.insert(out.end(), value.begin(), value.end());
    return out;
}

// Parameters that would fix the shared secret or give no room for the keys: refused with 0x6281
// (host 0x300C) before a key is derived; no host value, no protected command.
TEST(WardshellChannel, UnsoundParametersAreRefusedBeforeAnyKey) {
    const bytes p = wardcrypto::rfc2409Prime1024();
    auto minus = [&](std::uint32_t k) {
        wardcrypto::Bn value = wardcrypto::bnOf(p);
        BN_sub_word(value.get(), k);
        return wardcrypto::bytesOf(value.get());
    };
    bytes even = p;
    even.back() &= 0xFE;
    bytes short39(39, 0xC3);
    short39.back() |= 0x01;
    const bytes two = {0x02}, y = minus(1000);
    const struct {
        const char* what;
        bytes g, p, Y;
    } cases[] = {
        {"Y = 0", two, p, {0x00}},       {"Y = 1", two, p, {0x01}},
        {"Y = p - 1", two, p, minus(1)}, {"Y = p", two, p, p},
        {"g = 1", {0x01}, p, y},         {"g = p", p, p, y},
        {"p even", two, even, y},        {"p of 39 bytes", two, short39, {0x05}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WardshellRig rig(zvsim::WardshellModel::Wardshell);
        bytes answer = object(0x80, c.g);
        for (const bytes& part : {object(0x81, c.p), object(0x82, c.Y)})
            answer.insert(answer.end(), part.begin(), part.end());
        rig.interceptor.answer(startsWith("80 48 00 80"), zvsim::respond(answer));
        EXPECT_EQ(describeCode(loginAndChange(rig, "98765432")), describeCode(SUPERR_DATA_INVALID));
        EXPECT_TRUE(commandsMatch(rig.commands(), {"80 A4 08 0C 04 3F 00 00 20", "80 CE 00 00 00", "80 48 00 80 00"}));
        EXPECT_EQ(rig.card.pin(kWardshellUser)->key, keyOf(kWardshellPin));
    }
}

}  // namespace
