#pragma once
// The card side's crypto for the PRO protected format, computed with OpenSSL directly (never with the
// module's crypto code): triple-DES CBC with a zero IV and no padding, and the retail MAC.

#include <openssl/des.h>
#include <openssl/evp.h>

#include <algorithm>

#include "token/vuvozez.h"

namespace zvtest {

using vuvozez::bytes;

// Triple-DES CBC, zero IV, no padding (the data is block-aligned).
inline bytes proTdesCbc(const bytes& key, const bytes& data, bool encrypt) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    const unsigned char iv[8] = {0};
    EVP_CipherInit_ex(ctx, EVP_des_ede3_cbc(), nullptr, key.data(), iv, encrypt ? 1 : 0);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    bytes out(data.size() + 8);
    int n = 0, m = 0;
    EVP_CipherUpdate(ctx, out.data(), &n, data.data(), static_cast<int>(data.size()));
    EVP_CipherFinal_ex(ctx, out.data() + n, &m);
    EVP_CIPHER_CTX_free(ctx);
    out.resize(n + m);
    return out;
}

// ISO/IEC 9797-1 MAC algorithm 3 with zero padding when unaligned.
inline bytes proRetailMac(const bytes& key, bytes data) {
    while (data.size() % 8) data.push_back(0x00);
    DES_key_schedule k1, k2, k3;
    DES_cblock b1, b2, b3;
    std::copy(key.begin(), key.begin() + 8, b1);
    std::copy(key.begin() + 8, key.begin() + 16, b2);
    std::copy(key.begin() + 16, key.begin() + 24, b3);
    DES_set_key_unchecked(&b1, &k1);
    DES_set_key_unchecked(&b2, &k2);
    DES_set_key_unchecked(&b3, &k3);
    DES_cblock chain = {0};
    for (std::size_t i = 0; i < data.size(); i += 8) {
        for (int j = 0; j < 8; ++j) chain[j] ^= data[i + j];
        DES_ecb_encrypt(&chain, &chain, &k1, DES_ENCRYPT);
    }
    DES_ecb_encrypt(&chain, &chain, &k2, DES_DECRYPT);
    DES_ecb_encrypt(&chain, &chain, &k3, DES_ENCRYPT);
    return bytes(chain, chain + 8);
}

}  // namespace zvtest
