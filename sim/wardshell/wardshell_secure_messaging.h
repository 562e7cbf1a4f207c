#pragma once
// The Wardshell card's secure channel: a Diffie-Hellman key agreement per protected command.
// The parameter request (80 48) draws a fresh card secret y and answers g, p and Y = g^y mod p;
// the host's value X (80 86 00 00) gives the shared secret Z = X^y mod p in the word form and
// a random R of the card; the encryption key is Z[0..15] XOR R[0..15], the MAC key Z[24..39] XOR
// R[16..31]. One protected command (class with bits 0C set: 87 01 cryptogram, 8E 08 retail MAC
// over 00 .. 01 || header || 80 00 00 00 || 87 object) is taken on the channel, which is then
// spent; the close command (80 86 FF FF) drops whatever is left.
#include <cstdint>

#include "sim/secure_messaging.h"
#include "sim/security_state.h"
#include "sim/wardshell/wardshell_crypto.h"

namespace zvsim {

struct WardshellChannelOptions {
    bytes prime;      // p, big-endian; empty: the 1024-bit group of RFC 2409
    bytes generator;  // g, big-endian; empty: 2
    // Length form of the parameter objects: 0 the shortest, 0x81 or 0x82 that long form always.
    std::uint8_t lengthForm = 0;
    std::size_t randomLength = 32;  // bytes of R
};

class WardshellSecureMessaging : public SecureMessaging {
public:
    WardshellSecureMessaging(SecurityState& security, const WardshellChannelOptions& options)
        : security_(security), options_(options) {}

    bool protects(const Apdu& command) const override { return (command.cla & 0x8C) == 0x8C; }
    Apdu unwrap(const Apdu& command) override;
    // The protected command's answer carries only its status word; it is given back as it is.
    bytes wrap(const Apdu&, const bytes& plainAnswer) override { return plainAnswer; }

    // 80 48: a fresh secret and the parameter objects 80 g, 81 p, 82 Y.
    bytes parameters();
    // 80 86 00 00: the host value; answers R and opens the channel. 6985 without a parameter
    // request before it, 6A80 for a value outside 1 < X < p - 1.
    bytes agree(const bytes& hostValue);
    // 80 86 FF FF, a reset, another applet selection: nothing of the channel stays.
    void close();

    // The card's last public value Y and the host's last X (for tests).
    const bytes& cardValue() const { return cardValue_; }
    const bytes& hostValue() const { return hostValue_; }

private:
    bytes prime() const;
    bytes generator() const;

    SecurityState& security_;
    const WardshellChannelOptions& options_;
    wardcrypto::Bn secret_;
    bytes cardValue_;
    bytes hostValue_;
};

}  // namespace zvsim
