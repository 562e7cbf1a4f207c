// The virtual cards' shared primitives against OpenSSL's EVP ciphers, computed another way: the
// two-key cipher through EVP's own two-key EDE mode, single-block CBC through ECB, and the retail
// MAC as a single-DES chain (triple DES with K1 K1 K1) closed by one triple-DES step.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <optional>
#include <random>
#include <stdexcept>

#include "sim/card_crypto.h"

namespace zvsim {
namespace {

bytes randomOf(std::mt19937& generator, std::size_t n) {
    std::uniform_int_distribution<int> byte(0, 255);
    bytes out(n);
    for (auto& b : out) b = static_cast<std::uint8_t>(byte(generator));
    return out;
}

bytes evpCipher(const EVP_CIPHER* cipher, const bytes& key, const bytes& iv, const bytes& in, bool encrypt) {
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

// The key as EVP's cipher of its length takes it: two-key EDE or three-key EDE3.
const EVP_CIPHER* cbcFor(const bytes& key) { return key.size() == 16 ? EVP_des_ede_cbc() : EVP_des_ede3_cbc(); }
const EVP_CIPHER* ecbFor(const bytes& key) { return key.size() == 16 ? EVP_des_ede_ecb() : EVP_des_ede3_ecb(); }

// Retail MAC: single DES under K1 over all blocks but the last (triple DES with K1 K1 K1), then
// the last block through triple-DES CBC under the whole key, which is E(K3) D(K2) E(K1).
bytes referenceRetailMac(const bytes& key, const bytes& blocks) {
    const bytes k1(key.begin(), key.begin() + 8);
    bytes k111 = k1;
    k111.insert(k111.end(), k1.begin(), k1.end());
    k111.insert(k111.end(), k1.begin(), k1.end());
    bytes chain(8, 0x00);
    const bytes head(blocks.begin(), blocks.end() - 8);
    if (!head.empty()) {
        const bytes c = evpCipher(EVP_des_ede3_cbc(), k111, chain, head, true);
        chain.assign(c.end() - 8, c.end());
    }
    return evpCipher(cbcFor(key), key, chain, bytes(blocks.end() - 8, blocks.end()), true);
}

TEST(CardCrypto, TripleDesCbcAgreesWithEvpForTwoAndThreeKeys) {
    std::mt19937 generator(20240601);
    for (std::size_t keySize : {16u, 24u}) {
        for (std::size_t blocks : {1u, 2u, 5u, 32u}) {
            SCOPED_TRACE(testing::Message() << keySize << "-byte key, " << blocks << " blocks");
            const bytes key = randomOf(generator, keySize);
            const bytes iv = randomOf(generator, 8);
            const bytes plain = randomOf(generator, blocks * 8);
            const bytes cipher = cardcrypto::des3Cbc(key, iv, plain, true);
            EXPECT_EQ(cipher, evpCipher(cbcFor(key), key, iv, plain, true));
            EXPECT_EQ(cardcrypto::des3Cbc(key, iv, cipher, false), plain);
            // No IV is the zero IV, and one block under it is the block cipher itself.
            EXPECT_EQ(cardcrypto::des3Cbc(key, plain, true), cardcrypto::des3Cbc(key, bytes(8, 0), plain, true));
            const bytes first(plain.begin(), plain.begin() + 8);
            EXPECT_EQ(cardcrypto::des3Cbc(key, first, true), evpCipher(ecbFor(key), key, {}, first, true));
        }
    }
}

TEST(CardCrypto, TripleDesRefusesKeysIvsAndDataOfOtherLengths) {
    const bytes block(8, 0x11);
    for (std::size_t keySize : {0u, 8u, 15u, 23u, 32u})
        EXPECT_THROW(cardcrypto::des3Cbc(bytes(keySize, 0x01), block, true), std::invalid_argument) << keySize;
    EXPECT_THROW(cardcrypto::des3Cbc(bytes(24, 0x01), bytes(7, 0), block, true), std::invalid_argument);
    EXPECT_THROW(cardcrypto::des3Cbc(bytes(24, 0x01), bytes(9, 0x11), true), std::invalid_argument);
}

TEST(CardCrypto, RetailMacAgreesWithASingleDesChainClosedByTripleDes) {
    std::mt19937 generator(7);
    for (std::size_t keySize : {16u, 24u}) {
        for (std::size_t blocks : {1u, 2u, 3u, 17u}) {
            SCOPED_TRACE(testing::Message() << keySize << "-byte key, " << blocks << " blocks");
            const bytes key = randomOf(generator, keySize);
            const bytes data = randomOf(generator, blocks * 8);
            EXPECT_EQ(cardcrypto::retailMac(key, data), referenceRetailMac(key, data));
        }
    }
}

TEST(CardCrypto, RetailMacOfATwoKeyKeyIsTheThreeKeyMacWithK3EqualToK1) {
    std::mt19937 generator(11);
    const bytes key = randomOf(generator, 16);
    bytes threeKeys = key;
    threeKeys.insert(threeKeys.end(), key.begin(), key.begin() + 8);
    const bytes data = randomOf(generator, 24);
    EXPECT_EQ(cardcrypto::retailMac(key, data), cardcrypto::retailMac(threeKeys, data));
    bytes otherK3 = threeKeys;
    otherK3[16] ^= 0x02;  // a bit that is not a DES parity bit
    EXPECT_NE(cardcrypto::retailMac(otherK3, data), cardcrypto::retailMac(key, data));
}

TEST(CardCrypto, RetailMacTakesWholeBlocksOnly) {
    EXPECT_THROW(cardcrypto::retailMac(bytes(16, 0x01), {}), std::invalid_argument);
    EXPECT_THROW(cardcrypto::retailMac(bytes(16, 0x01), bytes(9, 0x00)), std::invalid_argument);
    EXPECT_THROW(cardcrypto::retailMac(bytes(8, 0x01), bytes(8, 0x00)), std::invalid_argument);
}

TEST(CardCrypto, PaddingMethodTwoAndItsRemoval) {
    struct Case {
        const char* data;
        const char* padded;
    };
    const Case cases[] = {
        {"", "80 00 00 00 00 00 00 00"},
        {"01", "01 80 00 00 00 00 00 00"},
        {"01 02 03 04 05 06 07", "01 02 03 04 05 06 07 80"},
        {"01 02 03 04 05 06 07 08", "01 02 03 04 05 06 07 08 80 00 00 00 00 00 00 00"},
        {"80 00", "80 00 80 00 00 00 00 00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.data);
        EXPECT_EQ(cardcrypto::pad(hex(c.data)), hex(c.padded));
        EXPECT_EQ(cardcrypto::unpad(hex(c.padded)), std::optional<bytes>(hex(c.data)));
    }
}

TEST(CardCrypto, UnpaddingRefusesWhatPaddingNeverMakes) {
    const char* wrong[] = {
        "",                                                 // no block
        "01 80 00",                                         // not whole blocks
        "01 02 03 04 05 06 07 08",                          // no 80
        "01 02 03 04 05 06 80 01",                          // a byte after the 80
        "00 00 00 00 00 00 00 00",                          // zeros only
        "01 80 00 00 00 00 00 00 00 00 00 00 00 00 00 00",  // a whole block of zeros after the 80
    };
    for (const char* data : wrong) EXPECT_EQ(cardcrypto::unpad(hex(data)), std::nullopt) << data;
}

TEST(CardCrypto, RandomBytesHaveTheLengthAskedFor) {
    EXPECT_TRUE(cardcrypto::randomBytes(0).empty());
    const bytes first = cardcrypto::randomBytes(16);
    EXPECT_EQ(first.size(), 16u);
    EXPECT_NE(first, cardcrypto::randomBytes(16));
}

}  // namespace
}  // namespace zvsim
