#pragma once
// The card side's crypto for the Java and Zovev applets, computed with OpenSSL and the virtual
// cards' primitives (never with the module's crypto code): the CBC-MAC of the protected format,
// the challenge answer and the PKCS #12 key derivation of the PIN keys.

#include <openssl/evp.h>
#include <openssl/pkcs12.h>

#include <string>

#include "sim/card_crypto.h"
#include "token/vuvozez.h"

namespace zvtest {

using vuvozez::bytes;

using zvsim::cardcrypto::des3Cbc;
using zvsim::cardcrypto::pad;
using zvsim::cardcrypto::randomBytes;

inline bytes cat(bytes a, const bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// CBC-MAC with full triple-DES per block, zero IV, ISO/IEC 9797-1 method 2 padding.
inline bytes cbcMac(const bytes& key, const bytes& data) {
    const bytes chain = des3Cbc(key, bytes(8, 0), pad(data), true);
    return bytes(chain.end() - 8, chain.end());
}

// The 24-byte key of diversifier id for a PIN and a 20-byte salt: PKCS #12, SHA-1, 999 iterations.
inline bytes pinKey(int id, const std::string& pin, const bytes& salt) {
    bytes key(24);
    bytes saltCopy = salt;
    PKCS12_key_gen_asc(pin.c_str(), static_cast<int>(pin.size()), saltCopy.data(), static_cast<int>(saltCopy.size()),
                       id, 999, 24, key.data(), EVP_sha1());
    return key;
}

// The answer to a challenge: one block of triple-DES under the PIN object's key.
inline bytes challengeAnswer(const bytes& key, const bytes& challenge) {
    return des3Cbc(key, bytes(8, 0), challenge, true);
}

}  // namespace zvtest
