#pragma once
// The security state of the virtual PRO card: its PIN objects with their own retry counters and
// keys, the PIN references verified in this session, and the last challenge it handed out.
// In FIPS mode a successful authentication of a user object also opens a secure-messaging
// session under that user's MAC and encryption keys.
#include <bitset>
#include <cstdint>
#include <vector>

#include "sim/apdu.h"

namespace zvsim {

using ProPath = std::vector<std::uint16_t>;

struct ProPinObject {
  ProPath directory;  // absolute path of the DF that holds the object
  std::uint8_t reference = 0;
  bytes key;  // the 24-byte triple-DES key the PIN derives; empty until one is set
  std::uint8_t triesLeft = 0;
  std::uint8_t triesMax = 0;
};

// Overwrites a buffer that held key material, then empties it.
void wipe(bytes& secret);

class ProSecurity {
 public:
  ProSecurity() = default;
  ProSecurity(const ProSecurity&) = delete;
  ProSecurity& operator=(const ProSecurity&) = delete;
  ~ProSecurity();

  // Adds or replaces the object with the same reference.
  void putPin(ProPinObject pin);
  ProPinObject* pin(std::uint8_t reference);
  const std::vector<ProPinObject>& pins() const { return pins_; }
  // Replaces the whole set (state loading); the old keys are wiped.
  void replacePins(std::vector<ProPinObject> pins);

  void setVerified(std::uint8_t reference, bool verified) { verified_[reference] = verified; }
  bool verified(std::uint8_t reference) const { return verified_[reference]; }
  // An access byte of 0 is free; any other value is the reference of the PIN that must be verified.
  bool allows(std::uint8_t accessByte) const { return accessByte == 0 || verified_[accessByte]; }
  // The verified references in ascending order, as GET DATA 01 84 lists them.
  bytes verifiedReferences() const;

  void rememberChallenge(const bytes& challenge);
  const bytes& challenge() const { return challenge_; }
  // Hands out the last challenge and forgets it: each challenge serves one authentication.
  bytes takeChallenge();

  // Secure-messaging keys of the user verified last (FIPS); both empty when there is none.
  void openSecureSession(const bytes& macKey, const bytes& encryptionKey);
  bool hasSecureSession() const { return !sessionMacKey_.empty() && !sessionEncryptionKey_.empty(); }
  const bytes& sessionMacKey() const { return sessionMacKey_; }
  const bytes& sessionEncryptionKey() const { return sessionEncryptionKey_; }

  // Logout (select of the MF): nothing stays verified and the secure-messaging session ends.
  void logout();
  // Power cycle: as logout, and the challenge is gone too.
  void resetSession();

 private:
  void wipeAll();

  std::vector<ProPinObject> pins_;
  std::bitset<256> verified_;
  bytes challenge_;
  bytes sessionMacKey_;
  bytes sessionEncryptionKey_;
};

}  // namespace zvsim
