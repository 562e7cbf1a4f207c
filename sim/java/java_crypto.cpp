/*
 * Wraps OpenSSL PKCS #12 key generation and the shared triple-DES CBC primitive. Every cipher
 * helper goes through one length-checking cbc, so callers must pad their data or check its length
 * first.
 */
#include "sim/java/java_crypto.h"

#include <openssl/evp.h>
#include <openssl/pkcs12.h>

#include <stdexcept>

#include "sim/card_crypto.h"
#include "sim/security_state.h"

namespace zvsim::javacrypto {

namespace {

constexpr std::size_t kBlock = cardcrypto::kBlockSize;

// Triple-DES CBC of whole blocks, no padding, under a three-key key.
bytes cbc(const bytes& key, const bytes& iv, const bytes& data, bool encrypt) {
    if (key.size() != kKeySize || iv.size() != kBlock || data.size() % kBlock != 0)
        throw std::invalid_argument("triple-DES CBC: key, IV or data length");
    return cardcrypto::des3Cbc(key, iv, data, encrypt);
}

}  // namespace

bytes pinKey(std::uint8_t id, const std::string& pin, const bytes& salt) {
    bytes key(kKeySize);
    bytes saltCopy = salt;
    // The salt is copied because PKCS12_key_gen_asc takes a non-const buffer. The id is its
    // diversifier byte, with 999 iterations of SHA-1.
    if (PKCS12_key_gen_asc(pin.c_str(), static_cast<int>(pin.size()), saltCopy.data(),
                           static_cast<int>(saltCopy.size()), id, kPkcs12Iterations, static_cast<int>(key.size()),
                           key.data(), EVP_sha1()) != 1)
        throw std::runtime_error("PKCS #12 key derivation failed");
    return key;
}

bytes challengeAnswer(const bytes& key, const bytes& challenge) { return cbc(key, bytes(kBlock, 0), challenge, true); }

bytes cbcEncrypt(const bytes& key, const bytes& iv, const bytes& plain) {
    bytes block = cardcrypto::pad(plain);
    bytes out = cbc(key, iv, block, true);
    // Clears the padded copy of the plaintext once it is encrypted.
    wipe(block);
    return out;
}

std::optional<bytes> cbcDecrypt(const bytes& key, const bytes& iv, const bytes& cipher) {
    // Checked here so that bad input never reaches cbc's exception; the caller gets nullopt
    // instead.
    if (cipher.empty() || cipher.size() % kBlock != 0) return std::nullopt;
    return cardcrypto::unpad(cbc(key, iv, cipher, false));
}

bytes cbcMac(const bytes& key, const bytes& data) {
    const bytes chain = cbc(key, bytes(kBlock, 0), cardcrypto::pad(data), true);
    // Example: 10 data bytes pad to 16, and the MAC is the second cipher block.
    return bytes(chain.end() - kBlock, chain.end());
}

}  // namespace zvsim::javacrypto
