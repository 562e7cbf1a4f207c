#define OPENSSL_SUPPRESS_DEPRECATED
#include "sim/pro/pro_crypto.h"

#include <openssl/crypto.h>
#include <openssl/des.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

#include "sim/security_state.h"

namespace zvsim::procrypto {

namespace {

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

bytes md5(const bytes& data) {
    bytes digest(16);
    unsigned int length = 0;
    if (EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_md5(), nullptr) != 1 || length != 16)
        throw std::runtime_error("MD5 failed");
    return digest;
}

// Triple-DES without padding; the input must be whole blocks.
bytes des3(const EVP_CIPHER* cipher, const bytes& key, const bytes& input, bool encrypt) {
    if (key.size() != kKeySize || input.size() % 8 != 0) throw std::invalid_argument("triple-DES arguments");
    CipherContext context(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    const unsigned char iv[8] = {};
    bytes output(input.size() + 8);
    int written = 0, last = 0;
    if (!context || EVP_CipherInit_ex(context.get(), cipher, nullptr, key.data(), iv, encrypt ? 1 : 0) != 1 ||
        EVP_CIPHER_CTX_set_padding(context.get(), 0) != 1 ||
        EVP_CipherUpdate(context.get(), output.data(), &written, input.data(), static_cast<int>(input.size())) != 1 ||
        EVP_CipherFinal_ex(context.get(), output.data() + written, &last) != 1)
        throw std::runtime_error("triple-DES failed");
    output.resize(static_cast<std::size_t>(written + last));
    return output;
}

}  // namespace

bytes md5Key(const std::string& pin) {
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
    return des3(EVP_des_ede3_ecb(), key, block, true);
}

bytes des3CbcEncrypt(const bytes& key, const bytes& plain) {
    bytes padded = plain;
    padded.push_back(0x80);
    padded.resize((padded.size() + 7) / 8 * 8, 0x00);
    bytes cipher = des3(EVP_des_ede3_cbc(), key, padded, true);
    wipe(padded);
    return cipher;
}

std::optional<bytes> des3CbcDecrypt(const bytes& key, const bytes& cipher) {
    if (cipher.empty() || cipher.size() % 8 != 0) return std::nullopt;
    bytes plain = des3(EVP_des_ede3_cbc(), key, cipher, false);
    std::size_t end = plain.size();
    while (end > plain.size() - 8 && plain[end - 1] == 0x00) --end;
    if (end == plain.size() - 8 || plain[end - 1] != 0x80) {
        wipe(plain);
        return std::nullopt;
    }
    plain.resize(end - 1);
    return plain;
}

bytes retailMac(const bytes& key, const bytes& data) {
    if (key.size() != kKeySize) throw std::invalid_argument("a 24-byte key");
    bytes padded = data;
    if (padded.empty() || padded.size() % 8 != 0) padded.resize((padded.size() + 7) / 8 * 8, 0x00);
    DES_key_schedule k1, k2, k3;
    DES_cblock part;
    std::copy_n(key.begin(), 8, part);
    DES_set_key_unchecked(&part, &k1);
    std::copy_n(key.begin() + 8, 8, part);
    DES_set_key_unchecked(&part, &k2);
    std::copy_n(key.begin() + 16, 8, part);
    DES_set_key_unchecked(&part, &k3);
    DES_cblock chain = {};
    for (std::size_t offset = 0; offset < padded.size(); offset += 8) {
        for (int i = 0; i < 8; ++i) chain[i] ^= padded[offset + static_cast<std::size_t>(i)];
        DES_ecb_encrypt(&chain, &chain, &k1, DES_ENCRYPT);
    }
    DES_ecb_encrypt(&chain, &chain, &k2, DES_DECRYPT);
    DES_ecb_encrypt(&chain, &chain, &k3, DES_ENCRYPT);
    bytes mac(chain, chain + 8);
    OPENSSL_cleanse(&k1, sizeof k1);
    OPENSSL_cleanse(&k2, sizeof k2);
    OPENSSL_cleanse(&k3, sizeof k3);
    OPENSSL_cleanse(part, sizeof part);
    OPENSSL_cleanse(chain, sizeof chain);
    wipe(padded);
    return mac;
}

}  // namespace zvsim::procrypto
