#include "sim/security_state.h"

#include <openssl/crypto.h>

namespace zvsim {

namespace {

std::function<void()>& triesObserver() {
    thread_local std::function<void()> observer;
    return observer;
}

void triesChanged() {
    if (triesObserver()) triesObserver()();
}

}  // namespace

TryCounter& TryCounter::operator=(std::uint8_t value) {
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

bytes SecurityState::verifiedReferences() const {
    bytes references;
    for (std::size_t reference = 1; reference < verified_.size(); ++reference)
        if (verified_[reference]) references.push_back(static_cast<std::uint8_t>(reference));
    return references;
}

void SecurityState::rememberChallenge(const bytes& challenge) {
    wipe(challenge_);
    challenge_ = challenge;
}

bytes SecurityState::takeChallenge() {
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
