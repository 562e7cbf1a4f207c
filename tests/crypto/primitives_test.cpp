// Published vectors for the primitives under the API (NIST triple-DES, RFC 1321 MD5,
// FIPS 180 SHA-1), and the contract of hash contexts.
#include "crypto/zvcrypto.h"
#include "support.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace zvtest;

namespace {

// One triple-DES known answer: a 24-byte key with matching plaintext and ciphertext, written in
// hex with spaces between 8-byte groups, which fromHex skips.
struct TdesVector {
    const char* name;
    const char* key;
    const char* plain;
    const char* cipher;
};

// NIST SP 800-67 worked example, and SP 800-20 known-answer values (keys with
// K1 = K2 = K3, where triple-DES reduces to single DES).
const TdesVector kTdesVectors[] = {
    {"sp800-67 example", "0123456789ABCDEF 23456789ABCDEF01 456789ABCDEF0123",
     "5468652071756663 6B2062726F776E20 666F78206A756D70", "A826FD8CE53B855F CCE21C8112256FE6 68D5C05DD9B6B900"},
    {"variable plaintext 1", "0101010101010101 0101010101010101 0101010101010101", "8000000000000000",
     "95F8A5E5DD31D900"},
    {"variable plaintext 2", "0101010101010101 0101010101010101 0101010101010101", "4000000000000000",
     "DD7F121CA5015619"},
    {"variable plaintext 3", "0101010101010101 0101010101010101 0101010101010101", "2000000000000000",
     "2E8653104F3834EA"},
    {"variable key 1", "8001010101010101 8001010101010101 8001010101010101", "0000000000000000", "95A8D72813DAA94D"},
    {"variable key 2", "4001010101010101 4001010101010101 4001010101010101", "0000000000000000", "0EEC1487DD8C26D5"},
};

// Each vector is checked in both directions. A fresh init is used per direction, and the context
// is freed in between.
TEST(TripleDesVectors, EcbEncryptsAndDecryptsKnownAnswers) {
    for (const auto& v : kTdesVectors) {
        SCOPED_TRACE(v.name);
        const Bytes key = fromHex(v.key), plain = fromHex(v.plain), cipher = fromHex(v.cipher);
        zvCryptoContext ctx;
        Bytes out(plain.size());
        // A 24-byte key is passed for every vector, including those whose three 8-byte parts are
        // equal.
        ASSERT_EQ(ZV_OK, zvCryptoEcbInit(&ctx, zvCryptoAlgDES3, ZV_ENCRYPT, key.data(), 24));
        // ECB handles the whole multi-block input in one call. Every input here is a multiple of
        // the 8-byte block.
        ASSERT_EQ(ZV_OK, zvCryptoEcb(&ctx, plain.data(), static_cast<int>(plain.size()), out.data()));
        EXPECT_EQ(toHex(cipher), toHex(out));
        // The context is freed before it is reused, so the decrypt init starts from a released
        // record.
        zvCryptoFree(&ctx);
        ASSERT_EQ(ZV_OK, zvCryptoEcbInit(&ctx, zvCryptoAlgDES3, ZV_DECRYPT, key.data(), 24));
        ASSERT_EQ(ZV_OK, zvCryptoEcb(&ctx, cipher.data(), static_cast<int>(cipher.size()), out.data()));
        EXPECT_EQ(toHex(plain), toHex(out));
        zvCryptoFree(&ctx);
    }
}

// The hashed input is message repeated repeat times, which lets the million-"a" SHA-1 vector be
// built rather than written out.
struct HashVector {
    const char* message;
    int repeat;
    const char* digest;
};

// Feeds data in pieces of chunk bytes, so one-shot hashing can be compared with split updates that
// straddle the 64-byte block. Empty data makes no update call, and the result follows init
// directly.
Bytes hashWith(zvCryptoAlg alg, const Bytes& data, size_t chunk) {
    zvCryptoContext ctx;
    EXPECT_EQ(ZV_OK, zvCryptoHashInit(&ctx, alg));
    for (size_t at = 0; at < data.size(); at += chunk) {
        // The last piece takes whatever remains, e.g. 80 bytes in chunks of 7 end with a 3-byte
        // piece.
        const size_t n = std::min(chunk, data.size() - at);
        EXPECT_EQ(ZV_OK, zvCryptoHashUpdate(&ctx, data.data() + at, static_cast<int>(n)));
    }
    // 64 bytes is room for either digest. The reported length trims it to 16 for MD5 or 20 for
    // SHA-1.
    Bytes out(64);
    std::int32_t length = 0;
    // EXPECT is used instead of ASSERT because gtest's ASSERT macros cannot be used in a function
    // that returns a value.
    EXPECT_EQ(ZV_OK, zvCryptoHashResult(&ctx, out.data(), &length));
    out.resize(static_cast<size_t>(length));
    zvCryptoFree(&ctx);
    return out;
}

// Appends the message without its terminator, e.g. "1234567890" with repeat 8 gives 80 bytes.
Bytes repeated(const HashVector& v) {
    Bytes data;
    for (int i = 0; i < v.repeat; ++i) data.insert(data.end(), v.message, v.message + std::strlen(v.message));
    return data;
}

TEST(HashVectors, Md5MatchesRfc1321Suite) {
    const HashVector vectors[] = {
        {"", 1, "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", 1, "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", 1, "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", 1, "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", 1, "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", 1, "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"1234567890", 8, "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& v : vectors) {
        SCOPED_TRACE(v.message);
        const Bytes data = repeated(v);
        // A chunk one byte larger than the data gives a single update (none for the empty
        // message), while 7-byte chunks split the input across block boundaries.
        EXPECT_EQ(v.digest, toHex(hashWith(zvCryptoAlgMD5, data, data.size() + 1)));
        EXPECT_EQ(v.digest, toHex(hashWith(zvCryptoAlgMD5, data, 7)));
    }
}

TEST(HashVectors, Sha1MatchesFips180Examples) {
    const HashVector vectors[] = {
        {"abc", 1, "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", 1, "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {"a", 1000000, "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
    };
    for (const auto& v : vectors) {
        SCOPED_TRACE(v.message);
        const Bytes data = repeated(v);
        // For the million-byte input, 1000-byte chunks make a thousand updates.
        EXPECT_EQ(v.digest, toHex(hashWith(zvCryptoAlgSHA1, data, data.size() + 1)));
        EXPECT_EQ(v.digest, toHex(hashWith(zvCryptoAlgSHA1, data, 1000)));
    }
}

TEST(HashContext, ReportsSizeAndRefusesMisuse) {
    zvCryptoContext ctx;
    std::int32_t length = -1;
    ASSERT_EQ(ZV_OK, zvCryptoHashInit(&ctx, zvCryptoAlgSHA1));
    // A null output with a length pointer only reports the digest size, 20 for SHA-1.
    EXPECT_EQ(ZV_OK, zvCryptoHashResult(&ctx, nullptr, &length));
    EXPECT_EQ(20, length);
    // Asking for neither the digest nor its length is an argument error.
    EXPECT_EQ(ZV_ERR_ARGUMENT, zvCryptoHashResult(&ctx, nullptr, nullptr));
    EXPECT_EQ(ZV_ERR_ARGUMENT, zvCryptoHashUpdate(&ctx, nullptr, 3));
    // Data must be there even when nothing is fed.
    EXPECT_EQ(ZV_ERR_ARGUMENT, zvCryptoHashUpdate(&ctx, nullptr, 0));
    // A negative length is refused even when data is present.
    EXPECT_EQ(ZV_ERR_ARGUMENT, zvCryptoHashUpdate(&ctx, reinterpret_cast<const unsigned char*>("x"), -1));
    // The size query finished nothing: the digest is still that of "abc".
    ASSERT_EQ(ZV_OK, zvCryptoHashUpdate(&ctx, reinterpret_cast<const unsigned char*>("abc"), 3));
    unsigned char digest[20];
    // A null length pointer is accepted when the output buffer is given.
    ASSERT_EQ(ZV_OK, zvCryptoHashResult(&ctx, digest, nullptr));
    EXPECT_EQ("a9993e364706816aba3e25717850c26c9cd0d89d", toHex(digest, 20));
    // A finished hash needs a new init.
    EXPECT_EQ(ZV_ERR_ARGUMENT, zvCryptoHashUpdate(&ctx, digest, 1));
    // Asking a finished hash for its result again is also refused.
    EXPECT_EQ(ZV_ERR_ARGUMENT, zvCryptoHashResult(&ctx, digest, &length));
    zvCryptoFree(&ctx);

    // Cipher contexts are not hash contexts, and a rejected init leaves the record as it was.
    const Bytes key(24, 0x11);
    // A valid cipher context is set up so that the rejections below can be checked against its
    // exact bytes.
    ASSERT_EQ(ZV_OK, zvCryptoEcbInit(&ctx, zvCryptoAlgDES3, ZV_ENCRYPT, key.data(), 24));
    zvCryptoContext before;
    // A raw byte snapshot, compared with memcmp after the three rejected calls.
    std::memcpy(&before, &ctx, sizeof ctx);
    // DES3 cannot start a hash, a cipher context cannot take hash updates, and MD5 cannot start
    // ECB.
    EXPECT_EQ(ZV_ERR_ARGUMENT, zvCryptoHashInit(&ctx, zvCryptoAlgDES3));
    EXPECT_EQ(ZV_ERR_ARGUMENT, zvCryptoHashUpdate(&ctx, digest, 1));
    EXPECT_EQ(ZV_ERR_ARGUMENT, zvCryptoEcbInit(&ctx, zvCryptoAlgMD5, ZV_ENCRYPT, key.data(), 24));
    EXPECT_EQ(0, std::memcmp(&before, &ctx, sizeof ctx));
    zvCryptoFree(&ctx);
    zvCryptoFree(&before);
}

TEST(Contexts, FreeZeroesTheWholeRecord) {
    const Bytes key(24, 0x5A);
    // zvCryptoAlg values are the set-up functions themselves. Each is called directly with the
    // same key arguments, the hash algorithms included.
    zvCryptoAlg algs[] = {zvCryptoAlgDES3, zvCryptoAlgDES3_Lite, zvCryptoAlgMD5, zvCryptoAlgSHA1};
    for (zvCryptoAlg alg : algs) {
        zvCryptoContext ctx;
        // Filling with 0xEE first means that any byte left untouched by set-up or free shows up as
        // nonzero.
        std::memset(&ctx, 0xEE, sizeof ctx);
        ASSERT_EQ(ZV_OK, alg(&ctx, ZV_ENCRYPT, key.data(), 24));
        // The context records which set-up function initialised it.
        EXPECT_EQ(alg, ctx.algorithm);
        ASSERT_EQ(ZV_OK, zvCryptoFree(&ctx));
        const unsigned char* p = reinterpret_cast<const unsigned char*>(&ctx);
        // ASSERT stops at the first nonzero byte and reports its offset.
        for (size_t i = 0; i < sizeof ctx; ++i) ASSERT_EQ(0, p[i]) << "byte " << i;
    }
    // A null context is an argument error.
    EXPECT_EQ(ZV_ERR_ARGUMENT, zvCryptoFree(nullptr));
}

TEST(Contexts, AlgorithmsSetTheDocumentedShape) {
    const Bytes key(24, 0x01);
    struct Case {
        zvCryptoAlg alg;
        std::int32_t keyLength, blockSize, digestSize;
    } cases[] = {{zvCryptoAlgDES3, 16, 8, 0},
                 {zvCryptoAlgDES3, 24, 8, 0},
                 {zvCryptoAlgDES3_Lite, 24, 8, 0},
                 {zvCryptoAlgMD5, 0, 0, 16},
                 {zvCryptoAlgSHA1, 0, 0, 20}};
    for (const auto& c : cases) {
        zvCryptoContext ctx;
        // Hash rows have keyLength 0 in the table but are still passed 24, so the call's arguments
        // stay valid. Their context key length must then read 0.
        ASSERT_EQ(ZV_OK, c.alg(&ctx, ZV_ENCRYPT, key.data(), c.keyLength == 0 ? 24 : c.keyLength));
        EXPECT_EQ(c.keyLength, ctx.keyLength);
        EXPECT_EQ(c.blockSize, ctx.blockSize);
        EXPECT_EQ(c.digestSize, ctx.digestSize);
        // Only contexts with a nonzero block size, the cipher ones, get a release hook.
        EXPECT_EQ(c.blockSize != 0, ctx.release != nullptr);
        zvCryptoFree(&ctx);
    }
    // Key and direction checks of the cipher set-up.
    zvCryptoContext ctx;
    // Key lengths of 8 and 23 bytes are refused, while 16 and 24 succeed above.
    EXPECT_EQ(ZV_ERR_ARGUMENT, zvCryptoAlgDES3(&ctx, ZV_ENCRYPT, key.data(), 8));
    EXPECT_EQ(ZV_ERR_ARGUMENT, zvCryptoAlgDES3(&ctx, ZV_ENCRYPT, key.data(), 23));
    // A direction value of 2 is refused.
    EXPECT_EQ(ZV_ERR_ARGUMENT, zvCryptoAlgDES3(&ctx, 2, key.data(), 24));
    EXPECT_EQ(ZV_ERR_ARGUMENT, zvCryptoAlgDES3(&ctx, ZV_ENCRYPT, nullptr, 24));
    // A null context is refused by the lite variant too.
    EXPECT_EQ(ZV_ERR_ARGUMENT, zvCryptoAlgDES3_Lite(nullptr, ZV_ENCRYPT, key.data(), 24));
}

}  // namespace
