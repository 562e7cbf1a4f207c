// Fixed-shape derivations for PIN challenge-response, PIN-derived keys and secure
// messaging, each a single composition of zvCrypto calls.

#include "crypto/derive.h"

#include "core/exception.h"
#include "crypto/zvcrypto.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace vuvozez {

namespace {

// Iteration count passed to the PKCS #12 derivation in crypto_zorvik_pro_sha1, and so also in
// crypto_zorvik_java_sha1.
constexpr int kPkcs12Iterations = 999;
// Code that ExternalRaise receives when the random generator fails, with kSource and the line
// number as the location.
constexpr unsigned short kGeneratorFailure = 0xFFFF;
const wchar_t* const kSource = L"../crypto/derive.cpp";

// A pointer-and-length pair is usable when the length is not negative and the pointer is non-null;
// a null pointer passes only with length 0, so empty input is hashed as empty.
bool bytesOk(const unsigned char* p, int length) { return length >= 0 && (p != nullptr || length == 0); }

// One-shot MD5 of prefix then data into 16 bytes at out; callers with no prefix pass a null prefix
// of length 0. Both updates run before the result is written, so the iterated derivations can pass
// out as the data buffer too.
void md5(const unsigned char* prefix, int prefixLength, const unsigned char* data, int dataLength, unsigned char* out) {
    zvCryptoContext ctx;
    zvCryptoHashInit(&ctx, zvCryptoAlgMD5);
    zvCryptoHashUpdate(&ctx, prefix, prefixLength);
    zvCryptoHashUpdate(&ctx, data, dataLength);
    zvCryptoHashResult(&ctx, out, nullptr);
    zvCryptoFree(&ctx);
}

// The public derivations return quietly on bad arguments, but a generator failure raises instead,
// so no caller goes on with an unfilled buffer.
void fillRandom(unsigned char* buffer, int length) {
    if (zvCryptoRandomGenerate(nullptr, buffer, length) != ZV_OK) ExternalRaise(kGeneratorFailure, kSource, __LINE__);
}

// Shared body of the secure-messaging encrypt and decrypt wrappers, with direction choosing
// between them. out is cleared first, so every early return leaves it empty. An empty iv is passed
// as a null pointer with length 0.
void smCbc(const std::vector<unsigned char>& key, const std::vector<unsigned char>& data,
           std::vector<unsigned char>& out, const std::vector<unsigned char>& iv, std::uint32_t direction) {
    out.clear();
    zvCryptoContext ctx;
    if (zvCryptoCbcInit(&ctx, zvCryptoAlgDES3, direction, key.data(), static_cast<std::int32_t>(key.size()),
                        iv.empty() ? nullptr : iv.data(), static_cast<std::int32_t>(iv.size())) != ZV_OK)
        return;
    const std::int32_t dataLength = static_cast<std::int32_t>(data.size());
    std::int32_t length = 0;
    // The first final call has no output buffer, so it only reports the result length. That length
    // sizes the buffer for the second call, which writes the bytes.
    if (zvCryptoCbcFinal(&ctx, data.data(), dataLength, ZV_PAD_ISO2, nullptr, &length) == ZV_OK) {
        // One spare byte keeps the buffer non-null when the result is empty.
        std::vector<unsigned char> result(static_cast<size_t>(length) + 1);
        if (zvCryptoCbcFinal(&ctx, data.data(), dataLength, ZV_PAD_ISO2, result.data(), &length) == ZV_OK) {
            // Only the length reported by the second call is kept. After padding is removed on
            // decryption, that can be fewer bytes than the buffer holds.
            out.assign(result.begin(), result.begin() + length);
        }
        // The working buffer is wiped whether or not the second call succeeded, because it may
        // hold plaintext.
        OPENSSL_cleanse(result.data(), result.size());
    }
    zvCryptoFree(&ctx);
}

// Shared body of the three secure-messaging MAC wrappers, which differ only in algorithm and
// padding. out stays empty unless init, update and result all succeed.
void smMac(zvCryptoAlg alg, std::int32_t padding, const std::vector<unsigned char>& key,
           const std::vector<unsigned char>& data, std::vector<unsigned char>& out) {
    out.clear();
    zvCryptoContext ctx;
    if (zvCryptoMacInit(&ctx, alg, key.data(), static_cast<std::int32_t>(key.size())) != ZV_OK) return;
    // Eight bytes hold one triple-DES block, which is the MAC size these wrappers produce.
    unsigned char mac[8];
    std::int32_t length = 0;
    if (zvCryptoMacUpdate(&ctx, data.data(), static_cast<std::int32_t>(data.size())) == ZV_OK &&
        zvCryptoMacResult(&ctx, padding, mac, &length) == ZV_OK)
        out.assign(mac, mac + length);
    zvCryptoFree(&ctx);
}

}  // namespace

// Bad arguments return without touching buffer; only the generator itself can raise.
void crypto_random(unsigned char* buffer, int length) {
    if (buffer == nullptr || length <= 0) return;
    fillRandom(buffer, length);
}

void crypto_zorvik_des3_enc(const unsigned char* data, int dataLength, const unsigned char* key, int keyLength,
                            unsigned char* out, int outLength) {
    // Only the first 8 bytes of data are encrypted. Longer input is accepted, but the bytes past
    // the first 8 are not used.
    if (data == nullptr || dataLength < 8 || key == nullptr || keyLength != 24 || out == nullptr || outLength != 8)
        return;
    zvCryptoContext ctx;
    zvCryptoEcbInit(&ctx, zvCryptoAlgDES3, ZV_ENCRYPT, key, keyLength);
    zvCryptoEcb(&ctx, data, 8, out);
    zvCryptoFree(&ctx);
}

void crypto_zorvik_des3_mac(const unsigned char* data, int dataLength, const unsigned char* key, int keyLength,
                            unsigned char* out, int outLength) {
    if (!bytesOk(data, dataLength) || key == nullptr || keyLength != 24 || out == nullptr || outLength != 8) return;
    zvCryptoContext ctx;
    std::int32_t length = 0;
    // Zero padding fills an unaligned last block, and the 8-byte MAC is written straight into out.
    zvCryptoMacInit(&ctx, zvCryptoAlgDES3, key, keyLength);
    zvCryptoMacUpdate(&ctx, data, dataLength);
    zvCryptoMacResult(&ctx, ZV_PAD_ZERO, out, &length);
    zvCryptoFree(&ctx);
}

void crypto_zorvik_des3cbc_enc(const unsigned char* data, int dataLength, const unsigned char* key, int keyLength,
                               unsigned char* out, int outLength) {
    if (data == nullptr || dataLength < 8 || key == nullptr || keyLength != 16 || out == nullptr || outLength != 8)
        return;
    zvCryptoContext ctx;
    std::int32_t length = 0;
    // No IV is passed, so encryption uses a zero IV. With one 8-byte block and no padding, the
    // result is exactly 8 bytes.
    zvCryptoCbcInit(&ctx, zvCryptoAlgDES3, ZV_ENCRYPT, key, keyLength, nullptr, 0);
    zvCryptoCbcFinal(&ctx, data, 8, ZV_PAD_NONE, out, &length);
    zvCryptoFree(&ctx);
}

void crypto_zorvik_md5_iterated(const unsigned char* data, int dataLength, unsigned char* out, int outLength,
                                int count) {
    // Example: count 3 gives MD5(MD5(MD5(data))), and count 1 gives a single MD5.
    if (!bytesOk(data, dataLength) || out == nullptr || outLength != 16 || count < 1) return;
    md5(nullptr, 0, data, dataLength, out);
    // Each round hashes the previous 16-byte digest in place in out.
    for (int round = 1; round < count; ++round) md5(nullptr, 0, out, 16, out);
}

void crypto_zorvik_md5_32(const unsigned char* data, int dataLength, const unsigned char*, int, unsigned char* out,
                          int outLength) {
    // Example: out[0..15] is MD5(data), and out[16..31] is the MD5 of those first 16 bytes.
    if (!bytesOk(data, dataLength) || out == nullptr || outLength != 32) return;
    md5(nullptr, 0, data, dataLength, out);
    md5(nullptr, 0, out, 16, out + 16);
}

void crypto_zorvik_md5_24(const unsigned char* data, int dataLength, const unsigned char*, int, unsigned char* out,
                          int outLength) {
    if (!bytesOk(data, dataLength) || out == nullptr || outLength != 24) return;
    // T holds 32 bytes: the two digests of data, one behind the prefix byte 0x00 and one behind
    // 0x01.
    unsigned char T[32];
    const unsigned char counter[2] = {0x00, 0x01};
    md5(&counter[0], 1, data, dataLength, T);
    md5(&counter[1], 1, data, dataLength, T + 16);
    std::memset(out, 0, 24);
    int cursor = 0;  // bit index into T, least significant bit of each byte first
    // Only 168 of T's 256 bits are used (24 bytes of 7 bits each), so bytes T[0] to T[20] feed the
    // key. Example: out[0] takes bits 0 to 6 of T[0]; out[1] takes bit 7 of T[0] as its bit 0 and
    // bits 0 to 5 of T[1] as bits 1 to 6. The memset above leaves bit 7 of each output byte at 0.
    for (int byteIndex = 0; byteIndex < 24; ++byteIndex) {
        for (int bit = 0; bit < 7; ++bit, ++cursor) {
            if ((T[cursor / 8] >> (cursor % 8)) & 1) out[byteIndex] |= static_cast<unsigned char>(1u << bit);
        }
    }
    // T is wiped because it holds key material derived from data.
    OPENSSL_cleanse(T, sizeof T);
}

void crypto_olvani_response(const unsigned char* secret, int secretLength, const unsigned char* challenge,
                            int challengeLength, unsigned char* out, int outLength) {
    if (secret == nullptr || secretLength < 1 || challenge == nullptr || challengeLength != 16 || out == nullptr ||
        outLength != 16)
        return;
    // K receives the full 20-byte SHA-1 digest, but only its first 16 bytes are used as the
    // two-key triple-DES key.
    unsigned char K[20];
    zvCryptoContext ctx;
    zvCryptoHashInit(&ctx, zvCryptoAlgSHA1);
    zvCryptoHashUpdate(&ctx, secret, secretLength);
    zvCryptoHashResult(&ctx, K, nullptr);
    zvCryptoFree(&ctx);
    // The context freed above is initialised again, this time for the cipher.
    std::int32_t length = 0;
    zvCryptoCbcInit(&ctx, zvCryptoAlgDES3, ZV_ENCRYPT, K, 16, nullptr, 0);
    zvCryptoCbcFinal(&ctx, challenge, 16, ZV_PAD_NONE, out, &length);
    zvCryptoFree(&ctx);
    OPENSSL_cleanse(K, sizeof K);
}

void crypto_zorvik_pro_sha1(int id, const unsigned char* pin, int pinLength, const unsigned char* salt, int saltLength,
                            unsigned char* out, int outLength) {
    // Only the low byte of id is used as the diversifier, and pin may be empty.
    if (!bytesOk(pin, pinLength) || salt == nullptr || saltLength != 20 || out == nullptr || outLength != 24) return;
    zvCryptoPbePkcs12(zvCryptoAlgSHA1, pin, pinLength, salt, saltLength, kPkcs12Iterations, id & 0xFF, out, outLength);
}

void crypto_zorvik_java_sha1(int id, const unsigned char* pin, int pinLength, const unsigned char* salt, int saltLength,
                             unsigned char* out, int outLength) {
    // Runs the same derivation as crypto_zorvik_pro_sha1, with the same arguments in the same
    // order.
    crypto_zorvik_pro_sha1(id, pin, pinLength, salt, saltLength, out, outLength);
}

void pkcs1pad(std::vector<unsigned char>& data, int blockSize) {
    if (blockSize < 1) return;
    const size_t block = static_cast<size_t>(blockSize);
    // The total is the data length plus the 3 fixed bytes, rounded up to a multiple of blockSize.
    // Example with blockSize 16: 5 bytes give total 16 and 8 bytes of PS; 13 bytes give total 16
    // and no PS; 14 bytes give total 32 and 15 bytes of PS.
    const size_t total = (data.size() + 3 + block - 1) / block * block;
    const size_t psLength = total - data.size() - 3;
    std::vector<unsigned char> prefix(psLength + 3);
    prefix[0] = 0x00;
    prefix[1] = 0x02;
    unsigned char* ps = prefix.data() + 2;
    // Zero bytes in PS are drawn again one at a time until non-zero, so the 00 after PS is the
    // first zero byte after 00 02.
    if (psLength > 0) {
        fillRandom(ps, static_cast<int>(psLength));
        for (size_t k = 0; k < psLength; ++k) {
            while (ps[k] == 0) fillRandom(&ps[k], 1);
        }
    }
    prefix[psLength + 2] = 0x00;
    // The prefix is inserted in front of the data, and the data bytes themselves are unchanged.
    data.insert(data.begin(), prefix.begin(), prefix.end());
}

void crypto_sm_enc(const std::vector<unsigned char>& key, const std::vector<unsigned char>& data,
                   std::vector<unsigned char>& out, const std::vector<unsigned char>& iv) {
    smCbc(key, data, out, iv, ZV_ENCRYPT);
}

void crypto_sm_enc_olvani(const std::vector<unsigned char>& key, const std::vector<unsigned char>& data,
                          std::vector<unsigned char>& out, const std::vector<unsigned char>& iv) {
    // Calls the same CBC body as crypto_sm_enc, with the same arguments.
    smCbc(key, data, out, iv, ZV_ENCRYPT);
}

void crypto_sm_dec(const std::vector<unsigned char>& key, const std::vector<unsigned char>& data,
                   std::vector<unsigned char>& out, const std::vector<unsigned char>& iv) {
    // Removing the padding is left to smCbc's final call, and on failure out comes back empty.
    smCbc(key, data, out, iv, ZV_DECRYPT);
}

void crypto_sm_mac(const std::vector<unsigned char>& key, const std::vector<unsigned char>& data,
                   std::vector<unsigned char>& out) {
    // Full triple-DES MAC algorithm with method 2 padding.
    smMac(zvCryptoAlgDES3, ZV_PAD_ISO2, key, data, out);
}

void crypto_sm_mac_pro(const std::vector<unsigned char>& key, const std::vector<unsigned char>& data,
                       std::vector<unsigned char>& out) {
    // The Lite algorithm with zero padding is the variant the header calls the retail MAC.
    smMac(zvCryptoAlgDES3_Lite, ZV_PAD_ZERO, key, data, out);
}

void crypto_sm_mac_olvani(const std::vector<unsigned char>& key, const std::vector<unsigned char>& data,
                          std::vector<unsigned char>& out) {
    // The Lite algorithm again, this time with method 2 padding.
    smMac(zvCryptoAlgDES3_Lite, ZV_PAD_ISO2, key, data, out);
}

}  // namespace vuvozez
