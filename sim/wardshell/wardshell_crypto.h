#pragma once
// The ciphers and the key agreement of the virtual Wardshell card, all built on OpenSSL: the PIN
// key (SHA-1), two-key triple-DES and the retail MAC with padding method 2 over the shared card
// primitives (sim/card_crypto.h), and the Diffie-Hellman group with its values in the big-endian
// word form the card and host share.
#include <openssl/bn.h>

#include <cstdint>
#include <memory>

#include "sim/apdu.h"

namespace zvsim::wardcrypto {

constexpr std::size_t kKeySize = 16;  // two-key triple-DES: K1 K2, K3 = K1

struct BnFree {
    void operator()(BIGNUM* number) const { BN_clear_free(number); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;

// The key a PIN derives: the first 16 bytes of its SHA-1.
bytes pinKey(const bytes& pin);
// Two-key triple-DES CBC with a zero IV over whole blocks, no padding.
bytes des3Cbc(const bytes& key, const bytes& data, bool encrypt);
// ISO/IEC 9797-1 MAC algorithm 3 (single DES under K1, then D(K2), E(K1)) with padding method 2.
bytes retailMac(const bytes& key, const bytes& message);

Bn bnOf(const bytes& value);
bytes bytesOf(const BIGNUM* number);  // shortest big-endian form (empty for 0)
// Big-endian, 4 bytes per 32-bit word in use, so it may begin with zero bytes.
bytes wordForm(const BIGNUM* number);
// base ^ exponent mod modulus.
Bn modExp(const BIGNUM* base, const BIGNUM* exponent, const BIGNUM* modulus);
// The 1024-bit MODP group of RFC 2409 (the second Oakley group), generator 2.
bytes rfc2409Prime1024();

}  // namespace zvsim::wardcrypto
