// Login, prime, PIN change and logout through the module's entries, against the virtual PRO
// token: host codes, the tries-left field, the token-side retry counter and what the card saw.
#include <gtest/gtest.h>

#include <algorithm>

#include "pro_fixture.h"
#include "sim/pro/pro_crypto.h"

namespace e2e::pin {
namespace {

using namespace zvhost;

constexpr std::uint32_t kUntouched = 0xA5A5A5A5;

// The card's answer to the external authentication, and what the host is told. A refusal that
// is not a wrong PIN leaves the token-side counter alone; no refusal stores the PIN.
TEST(PinRefusals, CardAnswersToTheAuthenticationMapToHostCodes) {
    const struct {
        const char* answer;
        std::uint32_t code;
        std::uint8_t triesAfter;
    } cases[] = {
        {"69 82", SUPERR_NO_PIN, 10},   {"69 85", SUPERR_NO_PIN, 10},      {"69 00", SUPERR_NO_PIN, 10},
        {"69 88", SUPERR_NO_PIN, 10},   {"69 83", SUPERR_PIN_BLOCKED, 10}, {"63 00", SUPERR_WRONG_PIN, 9},
        {"63 C4", SUPERR_WRONG_PIN, 9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        ProRig rig;
        ASSERT_EQ(rig.connect(), SUPERR_SUCCESS);
        rig.interceptor.answer("00 82", c.answer);
        std::uint32_t tries = kUntouched;
        EXPECT_EQ(describeCode(rig.session.login(kDefaultPin, &tries)), describeCode(c.code));
        EXPECT_EQ(tries, c.triesAfter);
        EXPECT_EQ(rig.counterFile(), (bytes{c.triesAfter, 10}));
        rig.recorder.clear();
        EXPECT_EQ(describeCode(rig.session.passwdChange("abcdef")), describeCode(SUPERR_WRONG_PIN));
        EXPECT_EQ(rig.apdus(), 0u);
    }
}

TEST(PinRefusals, APinObjectWithoutAKeyAnswersNoPin) {
    ProRig rig;
    ASSERT_EQ(rig.connect(), SUPERR_SUCCESS);
    rig.card.security().pin(kUserPin)->key.clear();  // the card answers 69 84
    std::uint32_t tries = kUntouched;
    EXPECT_EQ(describeCode(rig.session.login(kDefaultPin, &tries)), describeCode(SUPERR_NO_PIN));
    EXPECT_EQ(tries, 10u);
    EXPECT_EQ(rig.counterFile(), (bytes{10, 10}));
}

// Entries that must not reach the token: a record without a PIN, a change with nothing logged
// in, and the PIN lengths.
TEST(PinEntriesOnAConnectedToken, NothingIsSentWithoutAPinOrALogin) {
    ProRig rig;
    ASSERT_EQ(rig.connect(), SUPERR_SUCCESS);
    char pin[] = "12345678";
    struct {
        std::uint32_t id;
        Record record;
    } missing[] = {
        {READER_FUN_LOGIN, records::login(nullptr, 8)},
        {READER_FUN_LOGIN, records::login(pin, 0)},
        {READER_FUN_PRIME, records::login(nullptr, 8)},
        {READER_FUN_PRIME, records::login(pin, 0)},
        {READER_FUN_PASSWD_CHANGE, records::passwdChange(nullptr, 8)},
        {READER_FUN_PASSWD_CHANGE, records::passwdChange(pin, 0)},
    };
    for (auto& c : missing) {
        SCOPED_TRACE(functionName(c.id));
        EXPECT_EQ(describeCode(rig.session.call(c.id, c.record)), describeCode(SUPERR_NO_PIN));
    }
    EXPECT_EQ(rig.apdus(), 0u);

    // A change right after connect, after a failed login and after a logout.
    EXPECT_EQ(describeCode(rig.session.passwdChange("abcdef")), describeCode(SUPERR_WRONG_PIN));
    EXPECT_EQ(rig.apdus(), 0u);
    ASSERT_EQ(rig.session.login("00000000"), SUPERR_WRONG_PIN);
    rig.recorder.clear();
    EXPECT_EQ(describeCode(rig.session.passwdChange("abcdef")), describeCode(SUPERR_WRONG_PIN));
    EXPECT_EQ(rig.apdus(), 0u);
    ASSERT_EQ(rig.session.login(kDefaultPin), SUPERR_SUCCESS);
    ASSERT_EQ(rig.session.logout(), SUPERR_SUCCESS);
    rig.recorder.clear();
    EXPECT_EQ(describeCode(rig.session.passwdChange("abcdef")), describeCode(SUPERR_WRONG_PIN));
    EXPECT_EQ(rig.apdus(), 0u);
    EXPECT_EQ(rig.card.security().pin(kUserPin)->key, zvsim::procrypto::md5Key(kDefaultPin));

    for (std::uint32_t kind : {1u, 3u}) {
        std::uint64_t longest = 0, shortest = 0;
        EXPECT_EQ(rig.session.passwdLength(kind, longest, shortest), SUPERR_SUCCESS);
        EXPECT_EQ(longest, 64u);
        EXPECT_EQ(shortest, 4u);
    }
    EXPECT_EQ(rig.apdus(), 0u);
}

}  // namespace
}  // namespace e2e::pin
