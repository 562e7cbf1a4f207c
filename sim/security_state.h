#pragma once
// The security state of a virtual card: its PIN objects with their own retry counters and keys,
// the PIN references verified in this session, the last challenge it handed out, and the keys
// of an open secure-messaging session. Key material is wiped when it is replaced or dropped.
#include <bitset>
#include <cstdint>
#include <functional>
#include <type_traits>
#include <vector>

#include "sim/apdu.h"

namespace zvsim {

using IsoPath = std::vector<std::uint16_t>;

// The tries a PIN has left: a byte that tells the observer of its thread when a command changes
// it, so that the holder of a card kept in a file can save the card before its answer leaves it
// (a wrong PIN is counted even when the run ends right after).
class TryCounter {
public:
    TryCounter() = default;
    // From a byte only, so that TryCounter mixes with other numbers as the byte it holds.
    template <typename Byte, std::enable_if_t<std::is_same_v<Byte, std::uint8_t>, int> = 0>
    TryCounter(Byte value) : value_(value) {}
    operator std::uint8_t() const { return value_; }
    TryCounter& operator=(std::uint8_t value);
    TryCounter& operator--();

private:
    std::uint8_t value_ = 0;
};

// Sets the function told, on this thread, of every change of a PIN's tries (empty: none); returns
// the one it replaces. An exception it throws ends the command with 6F 00, so that a change that
// could not be kept is never answered.
std::function<void()> setTriesObserver(std::function<void()> observer);

struct PinObject {
    IsoPath directory;  // absolute path of the DF that holds the object
    std::uint8_t reference = 0;
    bytes key;  // the key the PIN derives; empty until one is set
    TryCounter triesLeft;
    std::uint8_t triesMax = 0;

    // No tries left: the PIN is refused whatever is presented.
    bool blocked() const { return triesLeft == 0; }
    // Whether the key (for a card that keeps the PIN's text: the PIN) is these bytes, compared in
    // constant time.
    bool keyIs(const std::uint8_t* given, std::size_t length) const;
    // Takes a new key (the old one is wiped first) and refills the tries.
    void replaceKey(bytes newKey);
};

// 63 Cx, the answer of the families that count a wrong PIN's tries in SW2: x the tries left.
std::uint16_t wrongPinStatus(const PinObject& pin);

// Overwrites a buffer that held key material, then empties it.
void wipe(bytes& secret);

class SecurityState {
public:
    SecurityState() = default;
    SecurityState(const SecurityState&) = delete;
    SecurityState& operator=(const SecurityState&) = delete;
    ~SecurityState();

    // Adds or replaces the object with the same reference.
    void putPin(PinObject pin);
    PinObject* pin(std::uint8_t reference);
    const PinObject* pin(std::uint8_t reference) const;
    const std::vector<PinObject>& pins() const { return pins_; }
    // Replaces the whole set (state loading); the old keys are wiped.
    void replacePins(std::vector<PinObject> pins);

    void setVerified(std::uint8_t reference, bool verified) { verified_[reference] = verified; }
    bool verified(std::uint8_t reference) const { return verified_[reference]; }
    // Counts one presentation of a PIN that is not blocked (each family checks that where its
    // command does): a match refills its tries and verifies its reference; a mismatch takes a try
    // and leaves the reference not verified. Returns the match; the answer is the family's.
    bool present(PinObject& pin, bool match);
    // An access byte of 0 is free; any other value is the reference of the PIN that must be verified.
    bool allows(std::uint8_t accessByte) const { return accessByte == 0 || verified_[accessByte]; }
    // The verified references in ascending order.
    bytes verifiedReferences() const;

    void rememberChallenge(const bytes& challenge);
    const bytes& challenge() const { return challenge_; }
    // Hands out the last challenge and forgets it: each challenge serves one authentication.
    bytes takeChallenge();

    // Secure-messaging keys of the user verified last; both empty when there is none.
    void openSecureSession(const bytes& macKey, const bytes& encryptionKey);
    bool hasSecureSession() const { return !sessionMacKey_.empty() && !sessionEncryptionKey_.empty(); }
    const bytes& sessionMacKey() const { return sessionMacKey_; }
    const bytes& sessionEncryptionKey() const { return sessionEncryptionKey_; }

    // Logout: nothing stays verified and the secure-messaging session ends.
    void logout();
    // Power cycle: as logout, and the challenge is gone too.
    void resetSession();

private:
    void wipeAll();

    std::vector<PinObject> pins_;
    std::bitset<256> verified_;
    bytes challenge_;
    bytes sessionMacKey_;
    bytes sessionEncryptionKey_;
};

}  // namespace zvsim
