/*
 * Implements the triple-DES CBC, padding, retail MAC and random-byte helpers on OpenSSL; the
 * define silences OpenSSL 3's deprecation warnings for the low-level DES_ calls that retailMac
 * uses. Both cipher routines check the key length first, and the temporaries holding key material
 * are wiped or cleansed before they return.
 */
#define OPENSSL_SUPPRESS_DEPRECATED
#include "sim/card_crypto.h"

#include <openssl/crypto.h>
#include <openssl/des.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

#include "sim/security_state.h"

namespace zvsim::cardcrypto {

namespace {

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

void checkKey(const bytes& key) {
    if (key.size() != kTwoKeySize && key.size() != kThreeKeySize)
        throw std::invalid_argument("a 16- or 24-byte triple-DES key");
}

}  // namespace

bytes des3Cbc(const bytes& key, const bytes& iv, const bytes& data, bool encrypt) {
    checkKey(key);
    if (iv.size() != kBlockSize || data.size() % kBlockSize != 0)
        throw std::invalid_argument("triple-DES CBC: IV or data length");
    // A two-key key runs as the three-key K1 K2 K1.
    bytes threeKeys = key;
    // Appending K1 turns a 16-byte K1 K2 into the 24-byte K1 K2 K1 that EVP_des_ede3_cbc takes.
    if (key.size() == kTwoKeySize) threeKeys.insert(threeKeys.end(), key.begin(), key.begin() + 8);
    CipherContext context(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    // One spare block of room for EVP_CipherFinal_ex; with padding off the output is as long as
    // the input and is cut back to that below.
    bytes out(data.size() + kBlockSize);
    int written = 0;
    int last = 0;
    const bool done =
        context &&
        EVP_CipherInit_ex(context.get(), EVP_des_ede3_cbc(), nullptr, threeKeys.data(), iv.data(), encrypt ? 1 : 0) ==
            1 &&
        EVP_CIPHER_CTX_set_padding(context.get(), 0) == 1 &&
        EVP_CipherUpdate(context.get(), out.data(), &written, data.data(), static_cast<int>(data.size())) == 1 &&
        EVP_CipherFinal_ex(context.get(), out.data() + written, &last) == 1;
    // Wiped before the failure check, so the expanded key is cleared on both outcomes.
    wipe(threeKeys);
    if (!done) throw std::runtime_error("triple-DES CBC failed");
    out.resize(static_cast<std::size_t>(written + last));
    return out;
}

bytes des3Cbc(const bytes& key, const bytes& data, bool encrypt) {
    return des3Cbc(key, bytes(kBlockSize, 0x00), data, encrypt);
}

bytes pad(bytes data) {
    data.push_back(0x80);
    // Rounds up to whole blocks: 5 bytes plus 80 make 6, padded to 8; 8 bytes plus 80 make 9,
    // padded to 16, a whole extra block.
    data.resize((data.size() + kBlockSize - 1) / kBlockSize * kBlockSize, 0x00);
    return data;
}

std::optional<bytes> unpad(bytes data) {
    if (data.empty() || data.size() % kBlockSize != 0) return std::nullopt;
    std::size_t end = data.size();
    while (end > data.size() - kBlockSize && data[end - 1] == 0x00) --end;
    // An all-zero last block, or a last nonzero byte other than 80, is bad padding; for "... 41 80
    // 00 00" end stops just past 80 and the data keeps everything up to 41.
    if (end == data.size() - kBlockSize || data[end - 1] != 0x80) {
        wipe(data);
        return std::nullopt;
    }
    data.resize(end - 1);
    return data;
}

bytes retailMac(const bytes& key, const bytes& blocks) {
    checkKey(key);
    if (blocks.empty() || blocks.size() % kBlockSize != 0)
        throw std::invalid_argument("a retail MAC over whole blocks");
    DES_key_schedule k1, k2, k3;
    DES_cblock part;
    std::copy_n(key.begin(), 8, part);
    DES_set_key_unchecked(&part, &k1);
    std::copy_n(key.begin() + 8, 8, part);
    DES_set_key_unchecked(&part, &k2);
    // K3 is bytes 16 to 23 of a three-key key, else K1 again.
    std::copy_n(key.begin() + (key.size() == kThreeKeySize ? 16 : 0), 8, part);
    DES_set_key_unchecked(&part, &k3);
    DES_cblock chain = {};
    for (std::size_t offset = 0; offset < blocks.size(); offset += kBlockSize) {
        for (std::size_t i = 0; i < kBlockSize; ++i) chain[i] ^= blocks[offset + i];
        DES_ecb_encrypt(&chain, &chain, &k1, DES_ENCRYPT);
    }
    DES_ecb_encrypt(&chain, &chain, &k2, DES_DECRYPT);
    DES_ecb_encrypt(&chain, &chain, &k3, DES_ENCRYPT);
    bytes mac(chain, chain + kBlockSize);
    OPENSSL_cleanse(&k1, sizeof k1);
    OPENSSL_cleanse(&k2, sizeof k2);
    OPENSSL_cleanse(&k3, sizeof k3);
    OPENSSL_cleanse(part, sizeof part);
    OPENSSL_cleanse(chain, sizeof chain);
    return mac;
}

bytes randomBytes(std::size_t n) {
    bytes out(n);
    if (n && RAND_bytes(out.data(), static_cast<int>(n)) != 1) throw std::runtime_error("no random bytes");
    return out;
}

}  // namespace zvsim::cardcrypto
