// The Java and Zovev cards' PIN commands: the challenge, the PIN properties, the verify by
// challenge-response and the new keys, plain or in the protected format.
#include <openssl/crypto.h>

#include <algorithm>

#include "sim/card_crypto.h"
#include "sim/java/java_applet.h"
#include "sim/java/java_crypto.h"
#include "sim/java/java_secure_messaging.h"

namespace zvsim {

namespace {

using javaitems::append;
using javaitems::parse;
using javaitems::required;

// PIN properties: 23 tries left, 06 retry limit (low four bits), 20 verified.
constexpr std::uint8_t kTriesLeftProperty = 0x23;
constexpr std::uint8_t kRetryLimitProperty = 0x06;
constexpr std::uint8_t kVerifiedProperty = 0x20;

}  // namespace

// P1 00: Le random bytes (at most kMostChallengeLength), kept as the challenge of the next verify;
// P1 01: the 8-byte challenge of the next protected command.
bytes JavaApplet::challenge(const Apdu& command) {
    if (command.p2 != 0x00 || (command.p1 != 0x00 && command.p1 != 0x01)) fail(sw::kWrongP1P2);
    if (!command.hasLe || !command.data.empty()) fail(sw::kWrongLength);
    if (command.p1 == 0x01 && command.le != 8) fail(sw::kWrongLength);
    bytes challenge = cardcrypto::randomBytes(std::min<std::size_t>(command.le, kMostChallengeLength));
    if (command.p1 == 0x00)
        security().rememberChallenge(challenge);
    else
        secureMessaging_->rememberChallenge(challenge);
    bytes answer = respond(challenge);
    wipe(challenge);
    return answer;
}

// 80 ins 00 ref, data 10 L with the wanted properties (of the key: java_keys.cpp): 23 tries left, 06 retry limit, 20
// verified.
bytes JavaApplet::properties(const Apdu& command) {
    if (command.p1 != 0x00) fail(sw::kWrongP1P2);
    if (command.p2 == kJavaKeyReference) return keyInformation(command);
    const PinObject* pin = security().pin(command.p2);
    if (!pin) fail(sw::kDataNotFound);
    const javaitems::Items items = parse(command.data);
    auto wanted = items.find(0x10);
    if (wanted == items.end() || items.size() != 1) fail(sw::kWrongData);
    bytes answer;
    for (std::uint8_t property : wanted->second) {
        switch (property) {
            case kTriesLeftProperty: append(answer, property, {pin->triesLeft}); break;
            case kRetryLimitProperty:
                append(answer, property, {static_cast<std::uint8_t>(0x30 | (pin->triesMax & 0x0F))});
                break;
            case kVerifiedProperty:
                append(answer, property, {static_cast<std::uint8_t>(security().verified(pin->reference))});
                break;
            default: fail(sw::kWrongData);
        }
    }
    return answerWithin(command, answer);
}

// 80 ins 00 ref, data 10 08 and the challenge encrypted under the object's key. Each challenge
// serves one attempt. A wrong answer counts a try down and answers 67 05 (no count); an object
// without tries answers 69 83. A user object that is verified opens its bank for protected commands.
bytes JavaApplet::verify(const Apdu& command) {
    if (command.p1 != 0x00) fail(sw::kWrongP1P2);
    const javaitems::Items items = parse(command.data);
    const bytes& answer = required(items, 0x10, 8);
    PinObject* pin = security().pin(command.p2);
    if (!pin) fail(sw::kDataNotFound);
    bytes challenge = security().takeChallenge();
    if (pin->blocked()) {
        wipe(challenge);
        fail(sw::kPinBlocked);
    }
    if (challenge.size() != 8 || pin->key.size() != javacrypto::kKeySize) {
        wipe(challenge);
        fail(sw::kConditionsNotSatisfied);
    }
    bytes expected = javacrypto::challengeAnswer(pin->key, challenge);
    const bool match = CRYPTO_memcmp(expected.data(), answer.data(), expected.size()) == 0;
    wipe(expected);
    wipe(challenge);
    if (!security().present(*pin, match)) return status(javasw::kWrongPin);
    if (pin->reference == kJavaUserPin || pin->reference == kJavaUserPin2) secureMessaging_->setBank(pin->reference);
    return status(sw::kSuccess);
}

// Plain set-PIN-key: 80 ins 00 ref, data 10 18 key, for a verified object of a card that is not
// in FIPS mode.
bytes JavaApplet::setKey(const Apdu& command) {
    if (command.p1 != 0x00) fail(sw::kWrongP1P2);
    const javaitems::Items items = parse(command.data);
    const bytes& key = required(items, 0x10, javacrypto::kKeySize);
    PinObject* pin = security().pin(command.p2);
    if (!pin) fail(sw::kDataNotFound);
    if (options_.fips || !security().verified(pin->reference)) fail(sw::kSecurityNotSatisfied);
    pin->replaceKey(key);
    return status(sw::kSuccess);
}

// Protected set-PIN-key (84 ins 00 ref), as the secure-messaging layer recovered it: any object
// of the two banks takes a new key under the keys of the bank verified last.
bytes JavaApplet::protectedSetKey(const Apdu& command) {
    if (command.p1 != 0x00) fail(sw::kWrongP1P2);
    const javaitems::Items items = parse(command.data);
    const bytes& key = required(items, 0x10, javacrypto::kKeySize);
    if (!isBankObject(command.p2)) fail(sw::kDataNotFound);
    PinObject* pin = security().pin(command.p2);
    if (!pin) fail(sw::kDataNotFound);
    pin->replaceKey(key);
    return status(sw::kSuccess);
}

}  // namespace zvsim
