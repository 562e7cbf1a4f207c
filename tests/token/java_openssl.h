#pragma once
// The card side's crypto for the Java and Zovev applets, computed with OpenSSL directly (never with
// the module's crypto code): triple-DES CBC, the CBC-MAC of the protected format and the PKCS #12
// key derivation of the PIN keys.

#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/rand.h>

#include <string>

#include "token/vuvozez.h"

namespace zvtest {

using vuvozez::bytes;

inline bytes randomBytes(std::size_t n) {
    bytes out(n);
    RAND_bytes(out.data(), static_cast<int>(n));
    return out;
}

inline bytes cat(bytes a, const bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

inline bytes iso2Pad(bytes data) {
    data.push_back(0x80);
    while (data.size() % 8) data.push_back(0x00);
    return data;
}

// Triple-DES CBC without padding.
inline bytes tdesCbc(const bytes& key, const bytes& iv, const bytes& data, bool encrypt) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_CipherInit_ex(ctx, EVP_des_ede3_cbc(), nullptr, key.data(), iv.data(), encrypt ? 1 : 0);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    bytes out(data.size() + 8);
    int n = 0, m = 0;
    EVP_CipherUpdate(ctx, out.data(), &n, data.data(), static_cast<int>(data.size()));
    EVP_CipherFinal_ex(ctx, out.data() + n, &m);
    EVP_CIPHER_CTX_free(ctx);
    out.resize(n + m);
    return out;
}

// CBC-MAC with full triple-DES per block, zero IV, ISO/IEC 9797-1 method 2 padding.
inline bytes cbcMac(const bytes& key, const bytes& data) {
    const bytes chain = tdesCbc(key, bytes(8, 0), iso2Pad(data), true);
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
    return tdesCbc(key, bytes(8, 0), challenge, true);
}

}  // namespace zvtest
