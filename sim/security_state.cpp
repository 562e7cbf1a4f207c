/*
 * Keeps a card's PIN objects, verified references, last challenge and secure-messaging keys, and
 * wipes every key buffer with OPENSSL_cleanse before it is replaced or dropped. Changes to a PIN's
 * tries go through TryCounter, which calls the thread's observer installed by setTriesObserver, so
 * a holder can save the card as soon as a count moves. present is where a PIN presentation updates
 * both the tries and the verified bit together.
 */
#include "sim/security_state.h"

#include <openssl/crypto.h>

namespace zvsim {

namespace {

// A function-local thread_local, so each thread has its own observer and it is built on first use
// rather than during static initialisation.
std::function<void()>& triesObserver() {
    thread_local std::function<void()> observer;
    return observer;
}

void triesChanged() {
    if (triesObserver()) triesObserver()();
}

}  // namespace

TryCounter& TryCounter::operator=(std::uint8_t value) {
    // Assigning the value already held, as refilling full tries does, tells no one; only a real
    // change reaches the observer.
    const bool changed = value != value_;
    value_ = value;
    if (changed) triesChanged();
    return *this;
}

TryCounter& TryCounter::operator--() {
    --value_;
    triesChanged();
    return *this;
}

std::function<void()> setTriesObserver(std::function<void()> observer) {
    std::function<void()> previous = std::move(triesObserver());
    triesObserver() = std::move(observer);
    return previous;
}

void wipe(bytes& secret) {
    if (!secret.empty()) OPENSSL_cleanse(secret.data(), secret.size());
    secret.clear();
}

void PinObject::replaceKey(bytes newKey) {
    wipe(key);
    key = std::move(newKey);
    triesLeft = triesMax;
}

// A length mismatch returns false before any byte is compared; CRYPTO_memcmp then takes the same
// time whichever bytes differ.
bool PinObject::keyIs(const std::uint8_t* given, std::size_t length) const {
    return key.size() == length && CRYPTO_memcmp(key.data(), given, length) == 0;
}

std::uint16_t wrongPinStatus(const PinObject& pin) {
    // Only the low nibble fits in SW2: 3 tries left gives 0x63C3, while 17 would give 0x63C1.
    return static_cast<std::uint16_t>(sw::kWrongPinTriesLeft | (pin.triesLeft & 0x0F));
}

SecurityState::~SecurityState() { wipeAll(); }

void SecurityState::wipeAll() {
    for (auto& pin : pins_) wipe(pin.key);
    wipe(challenge_);
    wipe(sessionMacKey_);
    wipe(sessionEncryptionKey_);
}

void SecurityState::putPin(PinObject pin) {
    for (auto& existing : pins_) {
        if (existing.reference != pin.reference) continue;
        wipe(existing.key);
        existing = std::move(pin);
        return;
    }
    pins_.push_back(std::move(pin));
}

PinObject* SecurityState::pin(std::uint8_t reference) {
    for (auto& existing : pins_)
        if (existing.reference == reference) return &existing;
    return nullptr;
}

const PinObject* SecurityState::pin(std::uint8_t reference) const {
    for (const auto& existing : pins_)
        if (existing.reference == reference) return &existing;
    return nullptr;
}

void SecurityState::replacePins(std::vector<PinObject> pins) {
    for (auto& pin : pins_) wipe(pin.key);
    pins_ = std::move(pins);
}

bool SecurityState::present(PinObject& pin, bool match) {
    if (!match) {
        setVerified(pin.reference, false);
        --pin.triesLeft;
        return false;
    }
    pin.triesLeft = pin.triesMax;
    setVerified(pin.reference, true);
    return true;
}

bytes SecurityState::verifiedReferences() const {
    bytes references;
    // Starts at 1 because reference 0 means free access in allows, so it is never listed as
    // verified.
    for (std::size_t reference = 1; reference < verified_.size(); ++reference)
        if (verified_[reference]) references.push_back(static_cast<std::uint8_t>(reference));
    return references;
}

void SecurityState::rememberChallenge(const bytes& challenge) {
    wipe(challenge_);
    challenge_ = challenge;
}

bytes SecurityState::takeChallenge() {
    // A moved-from vector is valid but unspecified, so the clear is what makes the stored
    // challenge surely empty.
    bytes taken = std::move(challenge_);
    challenge_.clear();
    return taken;
}

void SecurityState::openSecureSession(const bytes& macKey, const bytes& encryptionKey) {
    wipe(sessionMacKey_);
    wipe(sessionEncryptionKey_);
    sessionMacKey_ = macKey;
    sessionEncryptionKey_ = encryptionKey;
}

void SecurityState::logout() {
    verified_.reset();
    wipe(sessionMacKey_);
    wipe(sessionEncryptionKey_);
}

void SecurityState::resetSession() {
    logout();
    wipe(challenge_);
}

}  // namespace zvsim
