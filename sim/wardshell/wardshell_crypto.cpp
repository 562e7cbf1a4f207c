#define OPENSSL_SUPPRESS_DEPRECATED
#include "sim/wardshell/wardshell_crypto.h"

#include <openssl/crypto.h>
#include <openssl/des.h>
#include <openssl/evp.h>

#include <algorithm>
#include <stdexcept>

#include "sim/security_state.h"

namespace zvsim::wardcrypto {

namespace {

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;
using BnContext = std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)>;

void checkKey(const bytes& key) {
    if (key.size() != kKeySize) throw std::invalid_argument("a 16-byte two-key triple-DES key");
}

}  // namespace

bytes pinKey(const bytes& pin) {
    bytes digest(EVP_MAX_MD_SIZE);
    unsigned int length = 0;
    if (EVP_Digest(pin.data(), pin.size(), digest.data(), &length, EVP_sha1(), nullptr) != 1 || length != 20)
        throw std::runtime_error("SHA-1 failed");
    bytes key(digest.begin(), digest.begin() + kKeySize);
    wipe(digest);
    return key;
}

bytes des3Cbc(const bytes& key, const bytes& data, bool encrypt) {
    checkKey(key);
    if (data.size() % 8 != 0) throw std::invalid_argument("triple-DES over whole blocks");
    bytes threeKeys = key;
    threeKeys.insert(threeKeys.end(), key.begin(), key.begin() + 8);
    CipherContext context(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    const unsigned char iv[8] = {};
    bytes output(data.size() + 8);
    int written = 0, last = 0;
    const bool done =
        context &&
        EVP_CipherInit_ex(context.get(), EVP_des_ede3_cbc(), nullptr, threeKeys.data(), iv, encrypt ? 1 : 0) == 1 &&
        EVP_CIPHER_CTX_set_padding(context.get(), 0) == 1 &&
        EVP_CipherUpdate(context.get(), output.data(), &written, data.data(), static_cast<int>(data.size())) == 1 &&
        EVP_CipherFinal_ex(context.get(), output.data() + written, &last) == 1;
    wipe(threeKeys);
    if (!done) throw std::runtime_error("triple-DES failed");
    output.resize(static_cast<std::size_t>(written + last));
    return output;
}

bytes pad(bytes data) {
    data.push_back(0x80);
    data.resize((data.size() + 7) / 8 * 8, 0x00);
    return data;
}

std::optional<bytes> unpad(bytes data) {
    if (data.empty() || data.size() % 8 != 0) return std::nullopt;
    std::size_t end = data.size();
    while (end > data.size() - 8 && data[end - 1] == 0x00) --end;
    if (end == data.size() - 8 || data[end - 1] != 0x80) {
        wipe(data);
        return std::nullopt;
    }
    data.resize(end - 1);
    return data;
}

bytes retailMac(const bytes& key, const bytes& message) {
    checkKey(key);
    bytes padded = pad(message);
    DES_key_schedule k1, k2;
    DES_cblock part;
    std::copy_n(key.begin(), 8, part);
    DES_set_key_unchecked(&part, &k1);
    std::copy_n(key.begin() + 8, 8, part);
    DES_set_key_unchecked(&part, &k2);
    DES_cblock chain = {};
    for (std::size_t offset = 0; offset < padded.size(); offset += 8) {
        for (int i = 0; i < 8; ++i) chain[i] ^= padded[offset + static_cast<std::size_t>(i)];
        DES_ecb_encrypt(&chain, &chain, &k1, DES_ENCRYPT);
    }
    DES_ecb_encrypt(&chain, &chain, &k2, DES_DECRYPT);
    DES_ecb_encrypt(&chain, &chain, &k1, DES_ENCRYPT);
    bytes mac(chain, chain + 8);
    OPENSSL_cleanse(&k1, sizeof k1);
    OPENSSL_cleanse(&k2, sizeof k2);
    OPENSSL_cleanse(part, sizeof part);
    OPENSSL_cleanse(chain, sizeof chain);
    wipe(padded);
    return mac;
}

Bn bnOf(const bytes& value) {
    Bn number(BN_bin2bn(value.data(), static_cast<int>(value.size()), nullptr));
    if (!number) throw std::runtime_error("no memory for a big number");
    return number;
}

bytes bytesOf(const BIGNUM* number) {
    bytes out(static_cast<std::size_t>(BN_num_bytes(number)));
    BN_bn2bin(number, out.data());
    return out;
}

bytes wordForm(const BIGNUM* number) {
    bytes out(static_cast<std::size_t>((BN_num_bits(number) + 31) / 32 * 4));
    if (!out.empty() && BN_bn2binpad(number, out.data(), static_cast<int>(out.size())) < 0)
        throw std::runtime_error("big number export failed");
    return out;
}

Bn modExp(const BIGNUM* base, const BIGNUM* exponent, const BIGNUM* modulus) {
    BnContext context(BN_CTX_new(), BN_CTX_free);
    Bn result(BN_new());
    if (!context || !result || BN_mod_exp(result.get(), base, exponent, modulus, context.get()) != 1)
        throw std::runtime_error("modular exponentiation failed");
    return result;
}

bytes rfc2409Prime1024() {
    Bn prime(BN_get_rfc2409_prime_1024(nullptr));
    if (!prime) throw std::runtime_error("no memory for the group");
    return bytesOf(prime.get());
}

}  // namespace zvsim::wardcrypto
