// Login, prime, PIN change and logout through the module's entries, against the virtual PRO
// token: host codes, the tries-left field, the token-side retry counter and what the card saw.
#include <gtest/gtest.h>

#include <algorithm>

#include "pin_fixture.h"
#include "sim/pro/pro_crypto.h"

namespace e2e::pin {
namespace {

using namespace zvhost;

constexpr std::uint32_t kUntouched = 0xA5A5A5A5;

class PinOnEveryModel : public ::testing::TestWithParam<ProModelCase> {};

TEST_P(PinOnEveryModel, WrongPinsCountDownAndTheRightPinRestoresTheCounters) {
  PinRig rig(GetParam().card);
  ASSERT_EQ(describeCode(rig.connect()), describeCode(SUPERR_SUCCESS));
  ASSERT_EQ(rig.counterFile(), (bytes{10, 10}));

  for (std::uint8_t left : {9, 8, 7}) {
    SCOPED_TRACE(int(left));
    std::uint32_t tries = kUntouched;
    EXPECT_EQ(describeCode(rig.session.login("00000000", &tries)), describeCode(SUPERR_WRONG_PIN));
    EXPECT_EQ(tries, left);
    EXPECT_EQ(rig.counterFile(), (bytes{left, 10}));
    EXPECT_EQ(rig.cardTriesLeft(), left);
  }
  EXPECT_FALSE(rig.card.verified(kUserPin));

  rig.recorder.clear();
  std::uint32_t tries = kUntouched;
  EXPECT_EQ(describeCode(rig.session.login(kDefaultPin, &tries)), describeCode(SUPERR_SUCCESS));
  EXPECT_EQ(tries, 10u);
  EXPECT_EQ(rig.counterFile(), (bytes{10, 10}));
  EXPECT_TRUE(rig.card.verified(kUserPin));
  // One external authentication, and the PIN itself never travels.
  EXPECT_EQ(rig.count(0x00, 0x82), 1u);
  for (const std::string& command : rig.commands())
    EXPECT_EQ(command.find(zvsim::toHex(bytes(kDefaultPin.begin(), kDefaultPin.end()))), std::string::npos) << command;
}

TEST_P(PinOnEveryModel, TheCardBlocksThePinAfterItsLastTry) {
  PinRig rig(GetParam().card);
  ASSERT_EQ(rig.connect(), SUPERR_SUCCESS);
  for (int left = 9; left >= 0; --left) {
    std::uint32_t tries = kUntouched;
    ASSERT_EQ(describeCode(rig.session.login("00000000", &tries)), describeCode(SUPERR_WRONG_PIN)) << left;
    ASSERT_EQ(tries, std::uint32_t(left));
  }
  for (const std::string& pin : {std::string("00000000"), kDefaultPin}) {
    SCOPED_TRACE(pin);
    std::uint32_t tries = kUntouched;
    EXPECT_EQ(describeCode(rig.session.login(pin, &tries)), describeCode(SUPERR_PIN_BLOCKED));
    EXPECT_EQ(tries, 0u);
  }
  EXPECT_EQ(rig.counterFile(), (bytes{0, 10}));
  EXPECT_FALSE(rig.card.verified(kUserPin));
}

// Login, change, restore after the card was reset, logout, then only the new PIN works. The
// change command carries the key the new PIN derives (computed here on the card's side).
TEST_P(PinOnEveryModel, LoginChangeLogoutLoginWithTheNewPin) {
  const bool pro42 = GetParam().card == zvsim::ProModel::Pro42 || GetParam().card == zvsim::ProModel::Pro42b;
  PinRig rig(GetParam().card);
  ASSERT_EQ(rig.connect(), SUPERR_SUCCESS);
  ASSERT_EQ(describeCode(rig.session.login(kDefaultPin)), describeCode(SUPERR_SUCCESS));

  const std::string newPin = "87654321";
  rig.recorder.clear();
  ASSERT_EQ(describeCode(rig.session.passwdChange(newPin)), describeCode(SUPERR_SUCCESS));
  const bytes newKey = zvsim::procrypto::md5Key(newPin);
  const std::string changeCommand =
      zvsim::toHex(zvsim::hex(pro42 ? "90 24 00 81 18" : "00 24 01 81 18")) + " " + zvsim::toHex(newKey);
  const std::vector<std::string> sent = rig.commands();
  EXPECT_EQ(std::count(sent.begin(), sent.end(), changeCommand), 1) << ::testing::PrintToString(sent);
  EXPECT_EQ(rig.count(0x00, 0x24) + rig.count(0x90, 0x24), 1u);
  EXPECT_EQ(rig.card.security().pin(kUserPin)->key, newKey);

  // The stored PIN is now the new one: a restore after a power cycle replays it.
  rig.card.reset();
  ASSERT_FALSE(rig.card.verified(kUserPin));
  EXPECT_EQ(describeCode(rig.session.restore()), describeCode(SUPERR_SUCCESS));
  EXPECT_TRUE(rig.card.verified(kUserPin));
  EXPECT_EQ(rig.counterFile(), (bytes{10, 10}));

  ASSERT_EQ(describeCode(rig.session.logout()), describeCode(SUPERR_SUCCESS));
  EXPECT_FALSE(rig.card.verified(kUserPin));
  std::uint32_t tries = kUntouched;
  EXPECT_EQ(describeCode(rig.session.login(kDefaultPin, &tries)), describeCode(SUPERR_WRONG_PIN));
  EXPECT_EQ(tries, 9u);
  tries = kUntouched;
  EXPECT_EQ(describeCode(rig.session.login(newPin, &tries)), describeCode(SUPERR_SUCCESS));
  EXPECT_EQ(tries, 10u);
  EXPECT_TRUE(rig.card.verified(kUserPin));
}

TEST_P(PinOnEveryModel, PrimeIsLogin) {
  PinRig rig(GetParam().card);
  ASSERT_EQ(rig.connect(), SUPERR_SUCCESS);
  std::uint32_t tries = kUntouched;
  EXPECT_EQ(describeCode(rig.session.prime("00000000", &tries)), describeCode(SUPERR_WRONG_PIN));
  EXPECT_EQ(tries, 9u);
  EXPECT_EQ(rig.counterFile(), (bytes{9, 10}));
  tries = kUntouched;
  EXPECT_EQ(describeCode(rig.session.prime(kDefaultPin, &tries)), describeCode(SUPERR_SUCCESS));
  EXPECT_EQ(tries, 10u);
  EXPECT_TRUE(rig.card.verified(kUserPin));
  // The primed PIN is stored like a logged-in one: a change is allowed.
  EXPECT_EQ(describeCode(rig.session.passwdChange("abcdef")), describeCode(SUPERR_SUCCESS));
  EXPECT_EQ(rig.card.security().pin(kUserPin)->key, zvsim::procrypto::md5Key("abcdef"));
}

INSTANTIATE_TEST_SUITE_P(Pro, PinOnEveryModel, ::testing::ValuesIn(proModels()), modelName);

// The card's answer to the external authentication, and what the host is told. A refusal that
// is not a wrong PIN leaves the token-side counter alone; no refusal stores the PIN.
TEST(PinRefusals, CardAnswersToTheAuthenticationMapToHostCodes) {
  const struct {
    const char* answer;
    std::uint32_t code;
    std::uint8_t triesAfter;
  } cases[] = {
      {"69 82", SUPERR_NO_PIN, 10},      {"69 85", SUPERR_NO_PIN, 10},     {"69 00", SUPERR_NO_PIN, 10},
      {"69 88", SUPERR_NO_PIN, 10},      {"69 83", SUPERR_PIN_BLOCKED, 10}, {"63 00", SUPERR_WRONG_PIN, 9},
      {"63 C4", SUPERR_WRONG_PIN, 9},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    PinRig rig;
    ASSERT_EQ(rig.connect(), SUPERR_SUCCESS);
    rig.overrides.answer("00 82", c.answer);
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
  PinRig rig;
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
  PinRig rig;
  ASSERT_EQ(rig.connect(), SUPERR_SUCCESS);
  char pin[] = "12345678";
  struct {
    std::uint32_t id;
    Record record;
  } missing[] = {
      {READER_FUN_LOGIN, records::login(nullptr, 8)},       {READER_FUN_LOGIN, records::login(pin, 0)},
      {READER_FUN_PRIME, records::login(nullptr, 8)},       {READER_FUN_PRIME, records::login(pin, 0)},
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

// A registered context that never connected has no stored PIN: the change is refused as on a
// token without a login; the other PIN entries need a token.
TEST(PinEntriesWithoutAToken, ChangeAnswersWrongPinAndSendsNothing) {
  PinRig rig;
  ASSERT_EQ(describeCode(rig.session.registerContext()), describeCode(SUPERR_SUCCESS));
  EXPECT_EQ(describeCode(rig.session.passwdChange("abcdef")), describeCode(SUPERR_WRONG_PIN));
  EXPECT_EQ(describeCode(rig.session.login(kDefaultPin)), describeCode(SUPERR_UNEXPECTED));
  EXPECT_EQ(describeCode(rig.session.logout()), describeCode(SUPERR_UNEXPECTED));
  EXPECT_EQ(rig.apdus(), 0u);
}

}  // namespace
}  // namespace e2e::pin
