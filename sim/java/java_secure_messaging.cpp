/*
 * Unwraps class-84 commands and wraps their answers for the Java and Zovev applets.
 * rememberChallenge stores the challenge and setBank records the verified user object. unwrap
 * spends that challenge, checks the MAC, decrypts the body and keeps the host random and the two
 * answer keys. wrap uses them for the next answer and then wipes them. So each protected command
 * needs a fresh challenge and a bank still verified, and it must be followed by a single wrap.
 */
#include "sim/java/java_secure_messaging.h"

#include <openssl/crypto.h>

#include "sim/card_crypto.h"
#include "sim/java/java_crypto.h"

namespace zvsim {

namespace {

// a is taken by value, so the caller's vector stays as it was.
bytes cat(bytes a, const bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// One object of the body at position: tag, then a length byte (FF: two more bytes) and the value.
bytes take(const bytes& body, std::size_t& position, std::uint8_t tag) {
    // position never passes the body's end, because it only moves past lengths already checked, so
    // the subtraction cannot wrap; fewer than two bytes left, or another tag, is missing objects.
    if (body.size() - position < 2 || body[position] != tag) fail(sw::kSmObjectsMissing);
    std::size_t length = body[position + 1];
    std::size_t header = 2;
    if (length == 0xFF) {
        if (body.size() - position < 4) fail(sw::kSmObjectsMissing);
        // Long form, for example 32 FF 01 00 is a 256-byte value behind a 4-byte header.
        length = static_cast<std::size_t>(body[position + 2]) << 8 | body[position + 3];
        header = 4;
    }
    if (body.size() - position - header < length) fail(sw::kSmObjectsMissing);
    const auto first = body.begin() + static_cast<std::ptrdiff_t>(position + header);
    position += header + length;
    return bytes(first, first + static_cast<std::ptrdiff_t>(length));
}

}  // namespace

// Clearing on destruction wipes any challenge and answer keys still held.
JavaSecureMessaging::~JavaSecureMessaging() { clear(); }

void JavaSecureMessaging::rememberChallenge(const bytes& challenge) {
    // The old challenge is wiped before it is overwritten.
    wipe(challenge_);
    challenge_ = challenge;
}

void JavaSecureMessaging::clear() {
    wipe(challenge_);
    bank_ = 0;
    forgetCommand();
}

void JavaSecureMessaging::forgetCommand() {
    wipe(hostRandom_);
    wipe(answerEncryptionKey_);
    wipe(answerMacKey_);
}

const bytes& JavaSecureMessaging::keyOf(std::uint8_t offset) const {
    // The bank's reference plus the offset, computed in eight bits; an absent object, or a key of
    // the wrong size, is 6A unusable-reference-data.
    const PinObject* pin = security_.pin(static_cast<std::uint8_t>(bank_ + offset));
    if (!pin || pin->key.size() != javacrypto::kKeySize) fail(sw::kReferenceDataUnusable);
    return pin->key;
}

Apdu JavaSecureMessaging::unwrap(const Apdu& command) {
    // Forgets the last command's answer material first, so a failing unwrap leaves wrap no keys
    // from an earlier command.
    forgetCommand();
    if (bank_ == 0 || !security_.verified(bank_)) fail(sw::kSecurityNotSatisfied);
    // The challenge is taken before any check of the body, so a failed attempt spends it as well;
    // clear() empties the moved-from vector.
    bytes challenge = std::move(challenge_);
    challenge_.clear();
    if (challenge.size() != 8) fail(sw::kConditionsNotSatisfied);
    // The MAC is computed over the challenge with its last byte plus one, in eight bits: a last
    // byte of FF becomes 00.
    ++challenge.back();

    const bytes& body = command.data;
    std::size_t position = 0;
    // Taking the items one after another enforces their order; a tag out of place fails in take.
    const bytes cryptogram = take(body, position, 0x32);
    const bytes iv = take(body, position, 0x22);
    const bytes method = take(body, position, 0x34);
    const bytes hostRandom = take(body, position, 0x33);
    const bytes mac = take(body, position, 0x0D);
    // Trailing bytes after the MAC item, or any item of the wrong size or method, reject the
    // command.
    if (position != body.size() || iv.size() != 8 || method != bytes{0x01, 0x3E} || hostRandom.size() != 8 ||
        mac.size() != 8)
        fail(sw::kSmObjectsIncorrect);

    // The command as the host MACed it: header, the body's Lc (one byte below FF, else 00 and two
    // bytes, whichever form carried it), the body with the challenge for the MAC.
    bytes macInput = {command.cla, command.ins, command.p1, command.p2};
    // The Lc form follows the body's size. A 300-byte body gives 00 01 2C, and a 200-byte body
    // gives C8.
    if (body.size() >= 0xFF)
        macInput.insert(macInput.end(),
                        {0x00, static_cast<std::uint8_t>(body.size() >> 8), static_cast<std::uint8_t>(body.size())});
    else
        macInput.push_back(static_cast<std::uint8_t>(body.size()));
    // The MAC item is last and its value is 8 bytes, so this keeps its 0D 08 header but drops the
    // MAC value itself.
    macInput.insert(macInput.end(), body.begin(), body.end() - 8);
    macInput = cat(macInput, challenge);
    wipe(challenge);
    const bytes expected = javacrypto::cbcMac(keyOf(2), macInput);
    // The comparison takes the same time wherever the bytes differ.
    if (CRYPTO_memcmp(expected.data(), mac.data(), mac.size()) != 0) fail(sw::kSmObjectsIncorrect);

    // Decryption runs only after the MAC has matched; no plaintext from the cipher (nullopt) is an
    // incorrect object.
    std::optional<bytes> plain = javacrypto::cbcDecrypt(keyOf(1), iv, cryptogram);
    if (!plain) fail(sw::kSmObjectsIncorrect);
    // The answer's material is stored only once the command has fully unwrapped.
    hostRandom_ = hostRandom;
    answerEncryptionKey_ = keyOf(3);
    answerMacKey_ = keyOf(4);

    Apdu inner = command;
    inner.data = std::move(*plain);
    // The inner command carries the plaintext, and the inner command is marked as not extended.
    inner.extended = false;
    return inner;
}

bytes JavaSecureMessaging::wrap(const Apdu&, const bytes& plainAnswer) {
    // The plain answer's last two bytes are its status word, so it must hold at least two bytes.
    const bytes status(plainAnswer.end() - 2, plainAnswer.end());
    bytes data(plainAnswer.begin(), plainAnswer.end() - 2);
    bytes items;
    if (data.empty()) {
        // Without data the answer item is the method alone: tag 34, length 2, value 01 3E.
        items = {0x34, 0x02, 0x01, 0x3E};
    } else {
        const bytes iv = cardcrypto::randomBytes(8);
        const bytes cryptogram = javacrypto::cbcEncrypt(answerEncryptionKey_, iv, data);
        wipe(data);
        items.push_back(0x32);
        // The same length forms as javaitems::append: below FF one byte, else FF and two bytes.
        if (cryptogram.size() < 0xFF) {
            items.push_back(static_cast<std::uint8_t>(cryptogram.size()));
        } else {
            items.insert(items.end(), {0xFF, static_cast<std::uint8_t>(cryptogram.size() >> 8),
                                       static_cast<std::uint8_t>(cryptogram.size())});
        }
        items = cat(items, cryptogram);
        items = cat(cat(items, {0x22, 0x08}), iv);
    }
    // The card's MAC covers the items, the host random, the status word and then 0D 08; the answer
    // itself sends 0D 08, the MAC and then the status word.
    bytes mac = javacrypto::cbcMac(answerMacKey_, cat(cat(cat(items, hostRandom_), status), {0x0D, 0x08}));
    // When set, one bit of the MAC is flipped so that the host's check fails.
    if (corruptResponseMac) mac[0] ^= 0x01;
    // The keys and host random serve this one answer only.
    forgetCommand();
    return cat(cat(cat(items, {0x0D, 0x08}), mac), status);
}

}  // namespace zvsim
