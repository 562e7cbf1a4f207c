#pragma once
// The PRO card's secure messaging (a class with bits 0C set: 9C, and 0C or 1C for the decipher), open on a FIPS card
// once a user object has been authenticated: the command body is 87 L 01 cryptogram, 97 01 FF, 8E 08 checksum, in this
// order, under the session's triple-DES keys; the answer is 87 with the encrypted answer data and
// 8E with the card's checksum over the header, four zero bytes and the 87 object.
#include "sim/secure_messaging.h"
#include "sim/security_state.h"

namespace zvsim {

class ProSecureMessaging : public SecureMessaging {
public:
    // A card that is not in FIPS mode refuses every protected command (69 82).
    ProSecureMessaging(const SecurityState& security, const bool& fips) : security_(security), fips_(fips) {}

    bool protects(const Apdu& command) const override { return (command.cla & 0x0C) == 0x0C; }
    Apdu unwrap(const Apdu& command) override;
    bytes wrap(const Apdu& command, const bytes& plainAnswer) override;

private:
    const SecurityState& security_;
    const bool& fips_;
};

}  // namespace zvsim
