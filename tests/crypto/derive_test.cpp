// Fixed-shape derivations, random bytes, PKCS #1 padding and memory helpers.
#include "crypto/derive.h"
#include "core/exception.h"
#include "crypto/zvcrypto.h"
#include "support.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/pkcs12.h>
#include <openssl/rand.h>

#include <functional>

using namespace zvtest;
using namespace vuvozez;

namespace {

// Gives a buffer's size as an int, for the int length arguments of the functions under test.
int len(const Bytes& b) { return static_cast<int>(b.size()); }

TEST(Derivations, TripleDesShapesMatchEvp) {
    Rng rng(808);
    for (int round = 0; round < 100; ++round) {
        const Bytes key24 = rng.bytes(24), key16 = rng.bytes(16);
        // The data is 8 to 40 bytes long, but des3_enc and des3cbc_enc output only 8 bytes, so the
        // checks compare just the first block.
        const Bytes data = rng.bytes(static_cast<size_t>(rng.range(8, 40)));
        const Bytes first(data.begin(), data.begin() + 8);
        Bytes expected, out(8);

        evpCrypt(EVP_des_ede3_ecb(), key24, {}, first, true, false, expected);
        crypto_zorvik_des3_enc(data.data(), len(data), key24.data(), 24, out.data(), 8);
        EXPECT_EQ(toHex(expected), toHex(out)) << "des3_enc";

        // des3cbc_enc takes a 16-byte key and, against EVP, matches CBC with a zero IV.
        evpCrypt(EVP_des_ede3_cbc(), threeKey(key16), Bytes(8, 0), first, true, false, expected);
        crypto_zorvik_des3cbc_enc(data.data(), len(data), key16.data(), 16, out.data(), 8);
        EXPECT_EQ(toHex(expected), toHex(out)) << "des3cbc_enc";

        crypto_zorvik_des3_mac(data.data(), len(data), key24.data(), 24, out.data(), 8);
        // des3_mac with a 24-byte key must equal referenceMac1 using padding code 3.
        EXPECT_EQ(toHex(referenceMac1(key24, data, 3)), toHex(out)) << "des3_mac";
    }
}

// Bits 7j .. 7j+6 of T read as a little-endian integer, through BN.
Bytes md5_24Reference(const Bytes& data) {
    // T is MD5(00 || data) followed by MD5(01 || data), 32 bytes. It is read as a little-endian
    // integer and cut into 24 groups of 7 bits, 168 of its 256 bits. For example, output byte 0 is
    // the low 7 bits of T[0].
    Bytes prefixed0 = data, prefixed1 = data;
    prefixed0.insert(prefixed0.begin(), 0x00);
    prefixed1.insert(prefixed1.begin(), 0x01);
    Bytes T = evpDigest(EVP_md5(), prefixed0);
    const Bytes h1 = evpDigest(EVP_md5(), prefixed1);
    T.insert(T.end(), h1.begin(), h1.end());
    BIGNUM* t = BN_lebin2bn(T.data(), 32, nullptr);
    Bytes out;
    for (int j = 0; j < 24; ++j) {
        BIGNUM* part = BN_new();
        BN_rshift(part, t, 7 * j);
        BN_mask_bits(part, 7);
        out.push_back(static_cast<unsigned char>(BN_get_word(part)));
        BN_free(part);
    }
    BN_free(t);
    return out;
}

TEST(Derivations, Md5ShapesMatchReferences) {
    Rng rng(909);
    for (int round = 0; round < 100; ++round) {
        const Bytes data = rng.bytes(static_cast<size_t>(rng.range(0, 70)));
        // A count from 1 to 4 means MD5 is applied that many times in a row.
        const int count = rng.range(1, 5);
        Bytes expected = evpDigest(EVP_md5(), data);
        for (int i = 1; i < count; ++i) expected = evpDigest(EVP_md5(), expected);
        Bytes out(16);
        crypto_zorvik_md5_iterated(data.data(), len(data), out.data(), 16, count);
        EXPECT_EQ(toHex(expected), toHex(out)) << "md5_iterated " << count;

        const Bytes once = evpDigest(EVP_md5(), data), twice = evpDigest(EVP_md5(), once);
        Bytes out32(32);
        crypto_zorvik_md5_32(data.data(), len(data), nullptr, 0, out32.data(), 32);
        EXPECT_EQ(toHex(once) + toHex(twice), toHex(out32)) << "md5_32";

        // The output is prefilled with 0xFF. Since every real output byte is below 0x80, any byte
        // left unwritten fails the check.
        Bytes out24(24, 0xFF);
        crypto_zorvik_md5_24(data.data(), len(data), nullptr, 0, out24.data(), 24);
        EXPECT_EQ(toHex(md5_24Reference(data)), toHex(out24)) << "md5_24";
        for (unsigned char b : out24) EXPECT_LT(b, 0x80);
    }
}

TEST(Derivations, OlvaniResponseMatchesReference) {
    Rng rng(1010);
    for (int round = 0; round < 60; ++round) {
        const Bytes secret = rng.bytes(static_cast<size_t>(rng.range(1, 40)));
        const Bytes challenge = rng.bytes(16);
        // The key is the SHA-1 of the secret, cut to 16 bytes and used as a two-part triple-DES
        // key. The challenge is encrypted in CBC mode under a zero IV.
        Bytes key = evpDigest(EVP_sha1(), secret);
        key.resize(16);
        Bytes expected, out(16);
        evpCrypt(EVP_des_ede3_cbc(), threeKey(key), Bytes(8, 0), challenge, true, false, expected);
        crypto_olvani_response(secret.data(), len(secret), challenge.data(), 16, out.data(), 16);
        EXPECT_EQ(toHex(expected), toHex(out));
    }
}

TEST(Derivations, PinKeysMatchPkcs12KeyGenAsc) {
    Rng rng(1111);
    for (int round = 0; round < 8; ++round) {
        std::string pin;
        // The PIN is 0 to 16 characters from '0' to 'z', so an empty PIN is also tried.
        for (int i = rng.range(0, 16); i > 0; --i) pin.push_back(static_cast<char>(rng.range('0', 'z')));
        const Bytes salt = rng.bytes(20);
        const int id = round == 0 ? 0x103 : rng.range(0, 4);  // only the low byte counts
        Bytes expected(24), pro(24), java(24);
        // Both derivations must equal PKCS12_key_gen_asc with SHA-1, a 20-byte salt, 999
        // iterations and 24 output bytes.
        ASSERT_EQ(1,
                  PKCS12_key_gen_asc(pin.c_str(), static_cast<int>(pin.size()), const_cast<unsigned char*>(salt.data()),
                                     20, id & 0xFF, 999, 24, expected.data(), EVP_sha1()));
        const auto* pinBytes = reinterpret_cast<const unsigned char*>(pin.data());
        crypto_zorvik_pro_sha1(id, pinBytes, static_cast<int>(pin.size()), salt.data(), 20, pro.data(), 24);
        crypto_zorvik_java_sha1(id, pinBytes, static_cast<int>(pin.size()), salt.data(), 20, java.data(), 24);
        EXPECT_EQ(toHex(expected), toHex(pro)) << pin;
        EXPECT_EQ(toHex(expected), toHex(java)) << pin;
    }
}

// Each case breaks exactly one fixed length or argument. The whole 40-byte buffer, including bytes
// past outLength, must stay 0xCC.
TEST(Derivations, WrongFixedLengthsWriteNothing) {
    const Bytes data(24, 0x31), key(24, 0x32), salt(21, 0x33), challenge(17, 0x34);
    struct Case {
        const char* name;
        int outLength;
        std::function<void(unsigned char*, int)> call;
    } cases[] = {
        {"des3_enc short key", 8,
         [&](unsigned char* o, int n) { crypto_zorvik_des3_enc(data.data(), 24, key.data(), 16, o, n); }},
        {"des3_enc short out", 7,
         [&](unsigned char* o, int n) { crypto_zorvik_des3_enc(data.data(), 24, key.data(), 24, o, n); }},
        {"des3_enc short data", 8,
         [&](unsigned char* o, int n) { crypto_zorvik_des3_enc(data.data(), 7, key.data(), 24, o, n); }},
        {"des3_mac 16-byte key", 8,
         [&](unsigned char* o, int n) { crypto_zorvik_des3_mac(data.data(), 24, key.data(), 16, o, n); }},
        {"des3_mac long out", 9,
         [&](unsigned char* o, int n) { crypto_zorvik_des3_mac(data.data(), 24, key.data(), 24, o, n); }},
        {"des3cbc_enc 24-byte key", 8,
         [&](unsigned char* o, int n) { crypto_zorvik_des3cbc_enc(data.data(), 24, key.data(), 24, o, n); }},
        {"des3cbc_enc short data", 8,
         [&](unsigned char* o, int n) { crypto_zorvik_des3cbc_enc(data.data(), 4, key.data(), 16, o, n); }},
        {"md5_iterated zero count", 16,
         [&](unsigned char* o, int n) { crypto_zorvik_md5_iterated(data.data(), 24, o, n, 0); }},
        {"md5_iterated short out", 15,
         [&](unsigned char* o, int n) { crypto_zorvik_md5_iterated(data.data(), 24, o, n, 1); }},
        {"md5_32 out 16", 16,
         [&](unsigned char* o, int n) { crypto_zorvik_md5_32(data.data(), 24, nullptr, 0, o, n); }},
        {"md5_24 out 32", 32,
         [&](unsigned char* o, int n) { crypto_zorvik_md5_24(data.data(), 24, nullptr, 0, o, n); }},
        {"md5_24 null data", 24, [&](unsigned char* o, int n) { crypto_zorvik_md5_24(nullptr, 5, nullptr, 0, o, n); }},
        {"olvani empty secret", 16,
         [&](unsigned char* o, int n) { crypto_olvani_response(data.data(), 0, challenge.data(), 16, o, n); }},
        {"olvani challenge 17", 16,
         [&](unsigned char* o, int n) { crypto_olvani_response(data.data(), 4, challenge.data(), 17, o, n); }},
        {"olvani out 8", 8,
         [&](unsigned char* o, int n) { crypto_olvani_response(data.data(), 4, challenge.data(), 16, o, n); }},
        {"pro_sha1 salt 21", 24,
         [&](unsigned char* o, int n) { crypto_zorvik_pro_sha1(1, data.data(), 4, salt.data(), 21, o, n); }},
        {"pro_sha1 salt 19", 24,
         [&](unsigned char* o, int n) { crypto_zorvik_pro_sha1(1, data.data(), 4, salt.data(), 19, o, n); }},
        {"pro_sha1 out 20", 20,
         [&](unsigned char* o, int n) { crypto_zorvik_pro_sha1(1, data.data(), 4, salt.data(), 20, o, n); }},
        {"java_sha1 out 32", 32,
         [&](unsigned char* o, int n) { crypto_zorvik_java_sha1(1, data.data(), 4, salt.data(), 20, o, n); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes out(40, 0xCC);
        c.call(out.data(), c.outLength);
        EXPECT_EQ(Bytes(40, 0xCC), out);
    }
}

TEST(Pkcs1Pad, BuildsType2BlocksOfTheSmallestMultiple) {
    struct Case {
        size_t dataLength;
        int blockSize;
        size_t total;
    } cases[] = {{125, 128, 128}, {126, 128, 256}, {0, 128, 128}, {20, 128, 128}, {5, 1, 8}, {13, 8, 16}, {5, 8, 8}};
    Rng rng(1212);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.dataLength << " in blocks of " << c.blockSize);
        const Bytes data = rng.bytes(c.dataLength);
        Bytes block = data;
        pkcs1pad(block, c.blockSize);
        ASSERT_EQ(c.total, block.size());
        // The remaining room is the nonzero padding string between 00 02 and the 00 separator.
        const size_t psLength = c.total - c.dataLength - 3;
        EXPECT_EQ(0x00, block[0]);
        EXPECT_EQ(0x02, block[1]);
        for (size_t i = 0; i < psLength; ++i) EXPECT_NE(0, block[2 + i]) << "PS byte " << i;
        EXPECT_EQ(0x00, block[2 + psLength]);
        EXPECT_EQ(toHex(data), toHex(block.data() + 3 + psLength, c.dataLength));
    }
    Bytes a(10, 1), b(10, 1);
    pkcs1pad(a, 128);
    pkcs1pad(b, 128);
    EXPECT_NE(a, b) << "padding strings must be random";
    Bytes untouched(10, 1);
    // A block size of 0 leaves the data unchanged.
    pkcs1pad(untouched, 0);
    EXPECT_EQ(Bytes(10, 1), untouched);
}

TEST(Random, FillsBuffersAndChecksArguments) {
    Bytes a(32, 0), b(32, 0);
    crypto_random(a.data(), 32);
    crypto_random(b.data(), 32);
    EXPECT_NE(Bytes(32, 0), a);
    EXPECT_NE(a, b) << "two calls in the same second must differ";
    // A zero length is accepted and does nothing.
    crypto_random(a.data(), 0);  // nothing to do

    unsigned char buffer[4] = {9, 9, 9, 9};
    // A null buffer, a zero length and a negative length are all rejected before anything is
    // written, so buffer[0] keeps its 9.
    EXPECT_EQ(ZV_ERR_ARGUMENT, zvCryptoRandomGenerate(nullptr, nullptr, 4));
    EXPECT_EQ(ZV_ERR_ARGUMENT, zvCryptoRandomGenerate(nullptr, buffer, 0));
    EXPECT_EQ(ZV_ERR_ARGUMENT, zvCryptoRandomGenerate(nullptr, buffer, -1));
    EXPECT_EQ(9, buffer[0]);
    EXPECT_EQ(ZV_OK, zvCryptoRandomGenerate(nullptr, buffer, 4));
}

// Makes OpenSSL's generator fail for the duration of a test.
class FailingGenerator : public testing::Test {
protected:
    static int fail(unsigned char*, int) { return 0; }
    static int status() { return 0; }
    void SetUp() override {
        // The method table is cleared and only bytes and status are set, both reporting failure.
        // TearDown restores OpenSSL's default method.
        method_ = {};
        method_.bytes = fail;
        method_.status = status;
        ASSERT_EQ(1, RAND_set_rand_method(&method_));
    }
    void TearDown() override { RAND_set_rand_method(RAND_OpenSSL()); }
    RAND_METHOD method_;
};

TEST_F(FailingGenerator, FailureIsReportedNeverHidden) {
    Bytes buffer(16, 0xCC);
    // On generator failure the buffer is zeroed rather than left half filled.
    EXPECT_EQ(ZV_ERR_RANDOM, zvCryptoRandomGenerate(nullptr, buffer.data(), 16));
    EXPECT_EQ(Bytes(16, 0), buffer) << "no partial output may be mistaken for random bytes";

    try {
        crypto_random(buffer.data(), 16);
        ADD_FAILURE() << "crypto_random returned without random bytes";
    } catch (const CSCardException& e) {
        // crypto_random turns the failure into a CSCardException with code 0xFFFF.
        EXPECT_EQ(0xFFFF, e.code());
    }

    Bytes data(10, 1);
    // pkcs1pad throws on the failed generator and leaves its input as it was.
    EXPECT_THROW(pkcs1pad(data, 128), CSCardException);
    EXPECT_EQ(Bytes(10, 1), data);
}

TEST(Memory, ZeroAllocateAndFree) {
    unsigned char buffer[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(ZV_OK, zvZeroMemory(buffer, 5));
    EXPECT_EQ("0000000000060708", toHex(buffer, 8));
    EXPECT_EQ(ZV_ERR_ARGUMENT, zvZeroMemory(buffer, -1));
    EXPECT_EQ(ZV_ERR_ARGUMENT, zvZeroMemory(nullptr, 1));
    // A null pointer with zero length is accepted, while a null pointer with a length or a
    // negative length is rejected.
    EXPECT_EQ(ZV_OK, zvZeroMemory(nullptr, 0));

    EXPECT_EQ(nullptr, zvAllocateMemory(0));
    EXPECT_EQ(nullptr, zvAllocateMemory(-5));
    auto* block = static_cast<unsigned char*>(zvAllocateMemory(100));
    ASSERT_NE(nullptr, block);
    // A 100-byte block is aligned to 16, while zero and negative sizes give null; freeing null is
    // accepted.
    EXPECT_EQ(0u, reinterpret_cast<std::uintptr_t>(block) % 16);
    std::fill(block, block + 100, 0xAB);  // the whole length is usable
    zvFreeMemory(block);
    zvFreeMemory(nullptr);
}

// ---- secure-messaging wrappers -------------------------------------------------------------

TEST(SmWrappers, EncryptAndDecryptMatchEvpWithMethod2Padding) {
    Rng rng(1313);
    for (int round = 0; round < 120; ++round) {
        const Bytes key = rng.bytes(rng.range(0, 1) ? 24 : 16);
        const Bytes iv = rng.range(0, 1) ? rng.bytes(8) : Bytes();
        const Bytes data = rng.bytes(static_cast<size_t>(rng.range(0, 50)));
        // out starts with one byte, 0xEE, to show that the call replaces the output rather than
        // appending to it.
        Bytes expected, out{0xEE};
        evpCrypt(EVP_des_ede3_cbc(), threeKey(key), iv.empty() ? Bytes(8, 0) : iv, padded(data, 2), true, false,
                 expected);
        crypto_sm_enc(key, data, out, iv);
        EXPECT_EQ(toHex(expected), toHex(out));
        // Padding always adds at least one byte, so 8 bytes become 16 and 7 become 8.
        EXPECT_EQ((data.size() / 8 + 1) * 8, out.size());
        Bytes olvani;
        crypto_sm_enc_olvani(key, data, olvani, iv);
        // The olvani variant must give the same ciphertext as crypto_sm_enc.
        EXPECT_EQ(out, olvani);
        Bytes plain{0xEE};
        crypto_sm_dec(key, expected, plain, iv);
        EXPECT_EQ(toHex(data), toHex(plain));
    }
}

TEST(SmWrappers, FailuresLeaveTheOutputEmpty) {
    const Bytes key(16, 0x21), data(8, 0x22);
    Bytes zeroBlock;  // a ciphertext whose plaintext is all zeros: no 0x80 marker
    evpCrypt(EVP_des_ede3_cbc(), threeKey(key), Bytes(8, 0), Bytes(8, 0), true, false, zeroBlock);
    struct Case {
        const char* name;
        std::function<void(Bytes&)> call;
    } cases[] = {
        {"bad padding", [&](Bytes& o) { crypto_sm_dec(key, zeroBlock, o, {}); }},
        {"ciphertext not whole blocks", [&](Bytes& o) { crypto_sm_dec(key, Bytes(12, 1), o, {}); }},
        {"empty ciphertext", [&](Bytes& o) { crypto_sm_dec(key, {}, o, {}); }},
        {"iv of 7 bytes", [&](Bytes& o) { crypto_sm_enc(key, data, o, Bytes(7, 0)); }},
        {"key of 8 bytes", [&](Bytes& o) { crypto_sm_enc(Bytes(8, 1), data, o, {}); }},
        {"mac key of 20 bytes", [&](Bytes& o) { crypto_sm_mac(Bytes(20, 1), data, o); }},
        {"retail mac without key", [&](Bytes& o) { crypto_sm_mac_pro({}, data, o); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts from 5 bytes of 0xEE, so an empty result shows the output was cleared on failure.
        Bytes out(5, 0xEE);
        c.call(out);
        EXPECT_TRUE(out.empty());
    }
}

TEST(SmWrappers, MacsMatchReferences) {
    Rng rng(1414);
    for (int round = 0; round < 120; ++round) {
        const Bytes key = rng.bytes(rng.range(0, 1) ? 24 : 16);
        const Bytes data = rng.bytes(static_cast<size_t>(rng.range(0, 50)));
        Bytes mac;
        // crypto_sm_mac matches referenceMac1 with padding code 2. crypto_sm_mac_pro matches
        // referenceMac3 with code 3, and crypto_sm_mac_olvani matches referenceMac3 with code 2.
        crypto_sm_mac(key, data, mac);
        EXPECT_EQ(toHex(referenceMac1(key, data, 2)), toHex(mac)) << "full triple-DES, method 2";
        crypto_sm_mac_pro(key, data, mac);
        EXPECT_EQ(toHex(referenceMac3(key, data, 3)), toHex(mac)) << "retail, zero padding";
        crypto_sm_mac_olvani(key, data, mac);
        EXPECT_EQ(toHex(referenceMac3(key, data, 2)), toHex(mac)) << "retail, method 2";
    }
}

}  // namespace
