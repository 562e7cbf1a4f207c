#pragma once
// Independent computations of what the module sends and expects, for checking the virtual PRO
// card: written on OpenSSL's EVP and PKCS #12 calls, separately from the card's own code.
#include <openssl/evp.h>
#include <openssl/pkcs12.h>

#include <stdexcept>
#include <string>

#include "sim/apdu.h"

namespace zvsim::protest {

inline bytes evpCipher(const EVP_CIPHER* cipher, const bytes& key, const bytes& iv, const bytes& in, bool encrypt) {
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    bytes out(in.size() + 8);
    int n = 0, m = 0;
    const bool ok =
        EVP_CipherInit_ex(context, cipher, nullptr, key.data(), iv.empty() ? nullptr : iv.data(), encrypt) == 1 &&
        EVP_CIPHER_CTX_set_padding(context, 0) == 1 &&
        EVP_CipherUpdate(context, out.data(), &n, in.data(), static_cast<int>(in.size())) == 1 &&
        EVP_CipherFinal_ex(context, out.data() + n, &m) == 1;
    EVP_CIPHER_CTX_free(context);
    if (!ok) throw std::runtime_error("cipher");
    out.resize(static_cast<std::size_t>(n + m));
    return out;
}

inline bytes md5Of(const bytes& data) {
    bytes digest(16);
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_md5(), nullptr);
    return digest;
}

// The plain personality's key: each output byte is the 7 bits starting at bit 7*i of
// MD5(00 || pin) || MD5(01 || pin), counted from the low bit of byte 0.
inline bytes md5PinKey(const std::string& pin) {
    bytes t;
    for (std::uint8_t counter : {0x00, 0x01}) {
        bytes input{counter};
        input.insert(input.end(), pin.begin(), pin.end());
        const bytes h = md5Of(input);
        t.insert(t.end(), h.begin(), h.end());
    }
    bytes key;
    for (std::size_t i = 0; i < 24; ++i) {
        const std::size_t bit = 7 * i;
        const unsigned window = t[bit / 8] | (bit / 8 + 1 < t.size() ? t[bit / 8 + 1] << 8 : 0);
        key.push_back(static_cast<std::uint8_t>(window >> (bit % 8) & 0x7F));
    }
    return key;
}

// The FIPS keys: PKCS #12 with SHA-1 and 999 iterations over the BMPString 00 b .. 00 00.
inline bytes pkcs12PinKey(int id, const std::string& pin, const bytes& salt) {
    bytes unicode;
    for (char c : pin) unicode.insert(unicode.end(), {0x00, static_cast<std::uint8_t>(c)});
    unicode.insert(unicode.end(), {0x00, 0x00});
    bytes key(24);
    if (PKCS12_key_gen_uni(unicode.data(), static_cast<int>(unicode.size()), const_cast<unsigned char*>(salt.data()),
                           static_cast<int>(salt.size()), id, 999, 24, key.data(), EVP_sha1()) != 1)
        throw std::runtime_error("pkcs12");
    return key;
}

inline bytes challengeResponse(const bytes& key, const bytes& challenge) {
    return evpCipher(EVP_des_ede3_ecb(), key, {}, challenge, true);
}

inline bytes cbcEncryptIso2(const bytes& key, bytes data) {
    data.push_back(0x80);
    while (data.size() % 8) data.push_back(0x00);
    return evpCipher(EVP_des_ede3_cbc(), key, bytes(8, 0), data, true);
}

// Retail MAC as a chain of single-DES steps (triple DES with K1 K1 K1) and one final triple-DES
// step with the whole key, which equals E(K3) D(K2) of the last single-DES value.
inline bytes retailMacOf(const bytes& key, bytes data) {
    while (data.size() % 8) data.push_back(0x00);
    bytes k1(key.begin(), key.begin() + 8);
    bytes k111 = k1;
    k111.insert(k111.end(), k1.begin(), k1.end());
    k111.insert(k111.end(), k1.begin(), k1.end());
    bytes chain(8, 0x00);
    const bytes head(data.begin(), data.end() - 8);
    if (!head.empty()) {
        const bytes c = evpCipher(EVP_des_ede3_cbc(), k111, chain, head, true);
        chain.assign(c.end() - 8, c.end());
    }
    return evpCipher(EVP_des_ede3_cbc(), key, chain, bytes(data.end() - 8, data.end()), true);
}

// 9C INS P1 P2 Lc 87 L 01 C 97 01 FF 8E 08 MAC FF, as the module wraps a command with data.
inline bytes wrapProtected(const bytes& macKey, const bytes& encKey, std::uint8_t ins, std::uint8_t p1, std::uint8_t p2,
                           const bytes& data) {
    const bytes cryptogram = cbcEncryptIso2(encKey, data);
    bytes d87{0x87, static_cast<std::uint8_t>(cryptogram.size() + 1), 0x01};
    d87.insert(d87.end(), cryptogram.begin(), cryptogram.end());
    bytes m{0x9C, ins, p1, p2, 0, 0, 0, 0};
    m.insert(m.end(), d87.begin(), d87.end());
    m.resize((m.size() / 8 + 1) * 8, 0x00);
    m.insert(m.end(), {0x97, 0x01, 0xFF});
    m.resize((m.size() / 8 + 1) * 8, 0x00);
    const bytes mac = retailMacOf(macKey, m);
    bytes command{0x9C, ins, p1, p2, static_cast<std::uint8_t>(d87.size() + 13)};
    command.insert(command.end(), d87.begin(), d87.end());
    command.insert(command.end(), {0x97, 0x01, 0xFF, 0x8E, 0x08});
    command.insert(command.end(), mac.begin(), mac.end());
    command.push_back(0xFF);
    return command;
}

}  // namespace zvsim::protest
