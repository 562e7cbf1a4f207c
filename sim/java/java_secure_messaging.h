#pragma once
// The protected command format of the Java and Zovev applets (class 84). The command body is
// 32 cryptogram, 22 IV, 34 01 3E, 33 host random, 0D MAC, in this order; the MAC covers the
// command with the card's last protected-command challenge (its last byte plus one) in its place.
// The answer is the answer items (34 01 3E, or 32 and 22 with the encrypted data), 0D and the
// card's MAC over them, the host random and the status word. The keys are those of the bank
// whose user object was verified last: object + 1 decrypts, + 2 checks the MAC, + 3 encrypts
// the answer and + 4 computes its MAC.
#include <cstdint>

#include "sim/secure_messaging.h"
#include "sim/security_state.h"

namespace zvsim {

class JavaSecureMessaging : public SecureMessaging {
public:
    explicit JavaSecureMessaging(const SecurityState& security) : security_(security) {}
    ~JavaSecureMessaging() override;

    bool protects(const Apdu& command) const override { return command.cla == 0x84; }
    Apdu unwrap(const Apdu& command) override;
    bytes wrap(const Apdu& command, const bytes& plainAnswer) override;

    // The challenge of 80 ins 01 00 08; each serves one protected command.
    void rememberChallenge(const bytes& challenge);
    // The user object verified last (0: none).
    void setBank(std::uint8_t reference) { bank_ = reference; }
    std::uint8_t bank() const { return bank_; }
    // Power cycle or logout: no challenge, no bank.
    void clear();
    bool corruptResponseMac = false;

private:
    const bytes& keyOf(std::uint8_t offset) const;
    void forgetCommand();

    const SecurityState& security_;
    bytes challenge_;
    std::uint8_t bank_ = 0;
    // What the answer to the command being served needs.
    bytes hostRandom_;
    bytes answerEncryptionKey_;
    bytes answerMacKey_;
};

}  // namespace zvsim
