/*
 * Derives 24-byte triple-DES keys from a PIN and wraps the shared card cipher routines with the
 * key and length checks this card needs. md5Key and pkcs12Key produce keys. des3Block, the CBC
 * pair and retailMac check the key size, then leave padding and ciphering to cardcrypto. md5Key,
 * des3CbcEncrypt and retailMac wipe their intermediate buffers before returning.
 */
#include "sim/pro/pro_crypto.h"

#include <openssl/evp.h>
#include <openssl/pkcs12.h>

#include <algorithm>
#include <stdexcept>

#include "sim/card_crypto.h"
#include "sim/security_state.h"

namespace zvsim::procrypto {

namespace {

void checkKey(const bytes& key) {
    if (key.size() != kKeySize) throw std::invalid_argument("a 24-byte triple-DES key");
}

// Throws rather than return a digest if OpenSSL fails or reports any length other than 16.
bytes md5(const bytes& data) {
    bytes digest(16);
    unsigned int length = 0;
    if (EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_md5(), nullptr) != 1 || length != 16)
        throw std::runtime_error("MD5 failed");
    return digest;
}

}  // namespace

bytes md5Key(const std::string& pin) {
    // One prefix byte then the PIN. The same buffer is hashed twice, with prefix 00 and then 01,
    // giving 32 digest bytes.
    bytes input(1 + pin.size());
    std::copy(pin.begin(), pin.end(), input.begin() + 1);
    input[0] = 0x00;
    bytes digest = md5(input);
    input[0] = 0x01;
    bytes second = md5(input);
    digest.insert(digest.end(), second.begin(), second.end());
    wipe(second);
    wipe(input);
    bytes key(kKeySize, 0x00);
    // Each key byte gets 7 digest bits in its low bits and its top bit stays 0. Example: key byte
    // 0 takes bits 0-6 of digest[0], and key byte 1 takes bit 7 of digest[0] and bits 0-5 of
    // digest[1]. 24 bytes use 168 of the 256 bits.
    std::size_t bit = 0;
    for (auto& keyByte : key) {
        for (int k = 0; k < 7; ++k, ++bit)
            if (digest[bit / 8] >> (bit % 8) & 1) keyByte |= static_cast<std::uint8_t>(1u << k);
    }
    wipe(digest);
    return key;
}

bytes pkcs12Key(std::uint8_t id, const std::string& pin, const bytes& salt) {
    if (salt.size() != kSaltSize) throw std::invalid_argument("the salt has 20 bytes");
    bytes key(kKeySize);
    // The ASCII form turns each byte b into 00 b and appends the 00 00 terminator.
    if (PKCS12_key_gen_asc(pin.data(), static_cast<int>(pin.size()), const_cast<unsigned char*>(salt.data()),
                           static_cast<int>(salt.size()), id, kPkcs12Iterations, static_cast<int>(key.size()),
                           key.data(), EVP_sha1()) != 1)
        throw std::runtime_error("PKCS #12 derivation failed");
    return key;
}

bytes des3Block(const bytes& key, const bytes& block) {
    if (block.size() != 8) throw std::invalid_argument("one block");
    checkKey(key);
    return cardcrypto::des3Cbc(key, block, true);
}

bytes des3CbcEncrypt(const bytes& key, const bytes& plain) {
    checkKey(key);
    bytes padded = cardcrypto::pad(plain);
    bytes cipher = cardcrypto::des3Cbc(key, padded, true);
    wipe(padded);
    return cipher;
}

std::optional<bytes> des3CbcDecrypt(const bytes& key, const bytes& cipher) {
    // A bad length returns nothing before the key is checked, so it never throws for that case.
    if (cipher.empty() || cipher.size() % 8 != 0) return std::nullopt;
    checkKey(key);
    return cardcrypto::unpad(cardcrypto::des3Cbc(key, cipher, false));
}

bytes retailMac(const bytes& key, const bytes& data) {
    checkKey(key);
    bytes padded = data;
    // Zeros fill only a partial last block. Example: 13 bytes become 16, and 16 bytes pass
    // unchanged.
    if (padded.empty() || padded.size() % 8 != 0) padded.resize((padded.size() + 7) / 8 * 8, 0x00);
    bytes mac = cardcrypto::retailMac(key, padded);
    wipe(padded);
    return mac;
}

}  // namespace zvsim::procrypto
