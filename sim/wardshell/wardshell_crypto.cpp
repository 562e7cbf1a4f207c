/*
 * Wraps OpenSSL for the card's PIN key, two-key triple-DES, retail MAC and Diffie-Hellman
 * arithmetic. The DES and MAC functions check only that the key is 16 bytes long and then hand the
 * work to the shared cardcrypto routines. The big-number helpers convert between byte strings and
 * BIGNUMs held in Bn, which frees them with BN_clear_free.
 */
#include "sim/wardshell/wardshell_crypto.h"

#include <openssl/evp.h>

#include <stdexcept>

#include "sim/card_crypto.h"
#include "sim/security_state.h"

namespace zvsim::wardcrypto {

namespace {

using BnContext = std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)>;

void checkKey(const bytes& key) {
    if (key.size() != kKeySize) throw std::invalid_argument("a 16-byte two-key triple-DES key");
}

}  // namespace

bytes pinKey(const bytes& pin) {
    // The buffer is EVP_MAX_MD_SIZE long and any length other than 20 counts as a failure; only
    // the first 16 bytes become the key, and the rest are wiped with the buffer.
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
    return cardcrypto::des3Cbc(key, data, encrypt);
}

bytes retailMac(const bytes& key, const bytes& message) {
    checkKey(key);
    bytes padded = cardcrypto::pad(message);
    bytes mac = cardcrypto::retailMac(key, padded);
    wipe(padded);
    return mac;
}

Bn bnOf(const bytes& value) {
    // The input is read as big-endian unsigned, so an empty input yields zero.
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
    // Example: a 1023-bit value gives (1023 + 31) / 32 * 4 = 128 bytes, with a leading zero byte;
    // zero gives an empty result, and the export is skipped.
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
