#include "sim/java/java_crypto.h"

#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/rand.h>

#include <memory>
#include <stdexcept>

#include "sim/security_state.h"

namespace zvsim::javacrypto {

namespace {

constexpr std::size_t kBlock = 8;

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// Triple-DES CBC of whole blocks, no padding.
bytes cbc(const bytes& key, const bytes& iv, const bytes& data, bool encrypt) {
    if (key.size() != kKeySize || iv.size() != kBlock || data.size() % kBlock != 0)
        throw std::invalid_argument("triple-DES CBC: key, IV or data length");
    CipherContext context(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    bytes out(data.size() + kBlock);
    int written = 0;
    int last = 0;
    if (!context ||
        EVP_CipherInit_ex(context.get(), EVP_des_ede3_cbc(), nullptr, key.data(), iv.data(), encrypt) != 1 ||
        EVP_CIPHER_CTX_set_padding(context.get(), 0) != 1 ||
        EVP_CipherUpdate(context.get(), out.data(), &written, data.data(), static_cast<int>(data.size())) != 1 ||
        EVP_CipherFinal_ex(context.get(), out.data() + written, &last) != 1)
        throw std::runtime_error("triple-DES CBC failed");
    out.resize(static_cast<std::size_t>(written + last));
    return out;
}

bytes padded(const bytes& data) {
    bytes out = data;
    out.push_back(0x80);
    while (out.size() % kBlock) out.push_back(0x00);
    return out;
}

}  // namespace

bytes pinKey(std::uint8_t id, const std::string& pin, const bytes& salt) {
    bytes key(kKeySize);
    bytes saltCopy = salt;
    if (PKCS12_key_gen_asc(pin.c_str(), static_cast<int>(pin.size()), saltCopy.data(),
                           static_cast<int>(saltCopy.size()), id, kPkcs12Iterations, static_cast<int>(key.size()),
                           key.data(), EVP_sha1()) != 1)
        throw std::runtime_error("PKCS #12 key derivation failed");
    return key;
}

bytes challengeAnswer(const bytes& key, const bytes& challenge) { return cbc(key, bytes(kBlock, 0), challenge, true); }

bytes cbcEncrypt(const bytes& key, const bytes& iv, const bytes& plain) {
    bytes block = padded(plain);
    bytes out = cbc(key, iv, block, true);
    wipe(block);
    return out;
}

std::optional<bytes> cbcDecrypt(const bytes& key, const bytes& iv, const bytes& cipher) {
    if (cipher.empty() || cipher.size() % kBlock != 0) return std::nullopt;
    bytes plain = cbc(key, iv, cipher, false);
    std::size_t end = plain.size();
    while (end > 0 && plain[end - 1] == 0x00) --end;
    if (end == 0 || plain[end - 1] != 0x80 || plain.size() - end >= kBlock) {
        wipe(plain);
        return std::nullopt;
    }
    plain.resize(end - 1);
    return plain;
}

bytes cbcMac(const bytes& key, const bytes& data) {
    const bytes chain = cbc(key, bytes(kBlock, 0), padded(data), true);
    return bytes(chain.end() - kBlock, chain.end());
}

bytes randomBytes(std::size_t n) {
    bytes out(n);
    if (n && RAND_bytes(out.data(), static_cast<int>(n)) != 1) throw std::runtime_error("no random bytes");
    return out;
}

}  // namespace zvsim::javacrypto
