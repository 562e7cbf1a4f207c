#pragma once
// Independent computations of what the module sends and expects, for checking the virtual PRO
// card: its PIN keys written on OpenSSL's digest and PKCS #12 calls, separately from the card's
// own derivations; the ciphers and the MAC on the shared primitives, which
// tests/sim/card_crypto_test.cpp checks against OpenSSL.
#include <openssl/evp.h>
#include <openssl/pkcs12.h>

#include <stdexcept>
#include <string>

#include "sim/apdu.h"
#include "sim/card_crypto.h"

namespace zvsim::protest {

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
    return cardcrypto::des3Cbc(key, challenge, true);
}

inline bytes cbcEncryptIso2(const bytes& key, const bytes& data) {
    return cardcrypto::des3Cbc(key, cardcrypto::pad(data), true);
}

// The retail MAC with zero padding when the data is not whole blocks.
inline bytes retailMacOf(const bytes& key, bytes data) {
    data.resize((data.size() + 7) / 8 * 8, 0x00);
    return cardcrypto::retailMac(key, data);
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
