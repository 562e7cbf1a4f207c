// ECB, streaming CBC and the MACs, cross-checked against OpenSSL on seeded random
// inputs, plus the padding, length and argument rules.
#include "crypto/zvcrypto.h"
#include "support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

using namespace zvtest;

namespace {

// All four padding modes, for encryption. The decryption loops leave ZV_PAD_ZERO out because a
// decrypting final call rejects it with ZV_ERR_ARGUMENT.
const std::int32_t kPaddings[] = {ZV_PAD_NONE, ZV_PAD_PKCS5, ZV_PAD_ISO2, ZV_PAD_ZERO};

// Runs CBC through random-sized zvCryptoCbc calls and one final call, checking that
// every length query announces exactly what the following call writes.
Bytes cbcStreamed(zvCryptoAlg alg, std::uint32_t direction, const Bytes& key, const Bytes& iv, const Bytes& in,
                  std::int32_t padding, Rng& rng, std::int32_t* status) {
    zvCryptoContext ctx;
    *status = zvCryptoCbcInit(&ctx, alg, direction, key.data(), static_cast<std::int32_t>(key.size()),
                              iv.empty() ? nullptr : iv.data(), static_cast<std::int32_t>(iv.size()));
    // If init fails, the result is empty and *status keeps the init error.
    if (*status != ZV_OK) return {};
    // The input length plus 16 bytes leaves room for the padding blocks an encrypting final call
    // can add.
    Bytes out(in.size() + 16);
    size_t written = 0, at = 0;
    // Each pass continues with a chance of three in four and feeds 0 to 20 bytes. Streams
    // therefore end at random points, and whatever is left goes to the final call.
    while (at < in.size() && rng.range(0, 3) != 0) {
        const size_t n = std::min(in.size() - at, static_cast<size_t>(rng.range(0, 20)));
        std::int32_t announced = -1, produced = -1;
        // The null-output call only queries the length. The same input is then passed again, so
        // the query must leave the context exactly as it was, or the real call would work on
        // different buffered bytes.
        EXPECT_EQ(ZV_OK, zvCryptoCbc(&ctx, in.data() + at, static_cast<int>(n), nullptr, &announced));
        EXPECT_EQ(ZV_OK, zvCryptoCbc(&ctx, in.data() + at, static_cast<int>(n), out.data() + written, &produced));
        EXPECT_EQ(announced, produced) << "buffered before " << at << ", fed " << n;
        written += static_cast<size_t>(produced);
        at += n;
    }
    // rest can be zero, in which case the final call works only on the bytes still buffered in the
    // context.
    const std::int32_t rest = static_cast<std::int32_t>(in.size() - at);
    std::int32_t announced = -1, produced = -1;
    // The final call is also queried first. Its status must equal the real call's status, for
    // example a padding error reported by both.
    const std::int32_t queried = zvCryptoCbcFinal(&ctx, in.data() + at, rest, padding, nullptr, &announced);
    *status = zvCryptoCbcFinal(&ctx, in.data() + at, rest, padding, out.data() + written, &produced);
    EXPECT_EQ(queried, *status);
    if (*status == ZV_OK) {
        EXPECT_EQ(announced, produced);
        written += static_cast<size_t>(produced);
    }
    zvCryptoFree(&ctx);
    // On failure the output is cut to empty, so callers never compare partial bytes.
    out.resize(*status == ZV_OK ? written : 0);
    return out;
}

TEST(Ecb, MatchesEvpBothDirections) {
    Rng rng(101);
    for (int round = 0; round < 200; ++round) {
        // Keys of 16 or 24 bytes go to zvCryptoEcbInit as they are; EVP receives them through
        // threeKey.
        const Bytes key = rng.bytes(rng.range(0, 1) ? 24 : 16);
        // Lengths are multiples of 8 from 0 to 96 bytes, so ECB is also tried on empty input.
        const Bytes data = rng.bytes(8 * static_cast<size_t>(rng.range(0, 12)));
        for (std::uint32_t direction : {ZV_ENCRYPT, ZV_DECRYPT}) {
            Bytes expected;
            ASSERT_TRUE(
                evpCrypt(EVP_des_ede3_ecb(), threeKey(key), {}, data, direction == ZV_ENCRYPT, false, expected));
            zvCryptoContext ctx;
            ASSERT_EQ(ZV_OK,
                      zvCryptoEcbInit(&ctx, zvCryptoAlgDES3, direction, key.data(), static_cast<int>(key.size())));
            Bytes out = data;  // in place
            ASSERT_EQ(ZV_OK, zvCryptoEcb(&ctx, out.data(), static_cast<int>(out.size()), out.data()));
            EXPECT_EQ(toHex(expected), toHex(out));
            zvCryptoFree(&ctx);
        }
    }
}

TEST(Cbc, EncryptionMatchesEvpForEveryPadding) {
    Rng rng(202);
    for (std::int32_t padding : kPaddings) {
        for (int round = 0; round < 150; ++round) {
            SCOPED_TRACE(testing::Message() << "padding " << padding << " round " << round);
            const Bytes key = rng.bytes(rng.range(0, 1) ? 24 : 16);
            // An empty IV means init gets a null IV, and it is compared against EVP with an IV of
            // eight zero bytes.
            const Bytes iv = rng.range(0, 1) ? rng.bytes(8) : Bytes();
            size_t length = static_cast<size_t>(rng.range(0, 70));
            // Without padding the length is rounded down to whole blocks, for example 37 becomes
            // 32.
            if (padding == ZV_PAD_NONE) length -= length % 8;
            const Bytes data = rng.bytes(length);

            Bytes expected;
            // PKCS #5 uses EVP's own padding. The other modes are padded by padded() and then
            // encrypted by EVP without padding.
            if (padding == ZV_PAD_PKCS5)
                ASSERT_TRUE(evpCrypt(EVP_des_ede3_cbc(), threeKey(key), iv.empty() ? Bytes(8, 0) : iv, data, true, true,
                                     expected));
            else
                ASSERT_TRUE(evpCrypt(EVP_des_ede3_cbc(), threeKey(key), iv.empty() ? Bytes(8, 0) : iv,
                                     padded(data, padding), true, false, expected));
            std::int32_t status;
            EXPECT_EQ(toHex(expected),
                      toHex(cbcStreamed(zvCryptoAlgDES3, ZV_ENCRYPT, key, iv, data, padding, rng, &status)));
            EXPECT_EQ(ZV_OK, status);
        }
    }
}

TEST(Cbc, DecryptionInvertsEvpAndRemovesPadding) {
    Rng rng(303);
    for (std::int32_t padding : {ZV_PAD_NONE, ZV_PAD_PKCS5, ZV_PAD_ISO2}) {
        for (int round = 0; round < 150; ++round) {
            SCOPED_TRACE(testing::Message() << "padding " << padding << " round " << round);
            const Bytes key = rng.bytes(rng.range(0, 1) ? 24 : 16);
            const Bytes iv = rng.bytes(8);
            // With no padding the length runs from 1 upward and is rounded up to whole blocks, for
            // example 1 becomes 8 and 70 becomes 72. The ciphertext is therefore never empty,
            // which a decrypting final call rejects.
            size_t length = static_cast<size_t>(rng.range(padding == ZV_PAD_NONE ? 1 : 0, 70));
            if (padding == ZV_PAD_NONE) length = (length + 7) / 8 * 8;
            const Bytes data = rng.bytes(length);
            Bytes cipher;
            ASSERT_TRUE(evpCrypt(EVP_des_ede3_cbc(), threeKey(key), iv, padded(data, padding), true, false, cipher));
            std::int32_t status;
            EXPECT_EQ(toHex(data),
                      toHex(cbcStreamed(zvCryptoAlgDES3, ZV_DECRYPT, key, iv, cipher, padding, rng, &status)));
            EXPECT_EQ(ZV_OK, status);
        }
    }
}

TEST(Cbc, RandomCiphertextsAgreeWithEvpOnPkcs5Validity) {
    // EVP accepts exactly the well-formed PKCS #5 blocks; so must the final call.
    Rng rng(404);
    // Counts the ciphertexts EVP judged badly padded.
    int rejected = 0;
    for (int round = 0; round < 3000; ++round) {
        const Bytes key = rng.bytes(24), iv = rng.bytes(8);
        Bytes cipher = rng.bytes(8 * static_cast<size_t>(rng.range(1, 3)));
        // On even rounds the random ciphertext is decrypted raw, and its last byte n is set to a
        // value from 0 to 9. Half the time the last min(n, 8) bytes are filled with n, and the
        // block is encrypted again. For example, n = 3 gives a last block ending 03 03 03, while n
        // = 0 and n = 9 can never be valid.
        if (round % 2 == 0) {
            // Steer the last plaintext byte to small values so that valid paddings occur.
            Bytes plain;
            evpCrypt(EVP_des_ede3_cbc(), key, iv, cipher, false, false, plain);
            plain.back() = static_cast<unsigned char>(rng.range(0, 9));
            if (rng.range(0, 1)) std::fill(plain.end() - std::min<int>(plain.back(), 8), plain.end(), plain.back());
            evpCrypt(EVP_des_ede3_cbc(), key, iv, plain, true, false, cipher);
        }
        Bytes expected;
        // EVP's decrypt with padding enabled decides validity; the final call must give ZV_OK or
        // ZV_ERR_PADDING to match.
        const bool valid = evpCrypt(EVP_des_ede3_cbc(), key, iv, cipher, false, true, expected);
        std::int32_t status;
        const Bytes got = cbcStreamed(zvCryptoAlgDES3, ZV_DECRYPT, key, iv, cipher, ZV_PAD_PKCS5, rng, &status);
        ASSERT_EQ(valid ? ZV_OK : ZV_ERR_PADDING, status) << toHex(cipher);
        if (valid) {
            EXPECT_EQ(toHex(expected), toHex(got));
        }
        rejected += valid ? 0 : 1;
    }
    // Both outcomes must occur often: more than 100 and fewer than 2900 rejections out of 3000
    // rounds.
    EXPECT_GT(rejected, 100);
    EXPECT_LT(rejected, 2900);
}

// Decrypts the given last plaintext block (encrypted first) with a final call.
std::int32_t decryptBlock(const Bytes& plainBlock, std::int32_t padding, Bytes& out) {
    const Bytes key(24, 0x42);
    Bytes cipher;
    // EVP encrypts with a zero IV, which matches the null IV given to init below, so decryption
    // gives plainBlock back.
    evpCrypt(EVP_des_ede3_cbc(), key, Bytes(8, 0), plainBlock, true, false, cipher);
    zvCryptoContext ctx;
    zvCryptoCbcInit(&ctx, zvCryptoAlgDES3, ZV_DECRYPT, key.data(), 24, nullptr, 0);
    // The output starts as 16 bytes of 0xCC and is shortened to the reported length only on
    // success.
    out.assign(16, 0xCC);
    std::int32_t length = -1;
    const std::int32_t status = zvCryptoCbcFinal(&ctx, cipher.data(), 8, padding, out.data(), &length);
    if (status == ZV_OK) out.resize(static_cast<size_t>(length));
    zvCryptoFree(&ctx);
    return status;
}

TEST(Cbc, PaddingRemovalCases) {
    struct Case {
        const char* block;
        std::int32_t padding;
        std::int32_t status;
        const char* plain;
    } cases[] = {
        {"0000000000000000", ZV_PAD_ISO2, ZV_ERR_PADDING, ""},
        {"1122334455667780", ZV_PAD_ISO2, ZV_OK, "11223344556677"},
        {"8000000000000000", ZV_PAD_ISO2, ZV_OK, ""},
        {"1180000000000000", ZV_PAD_ISO2, ZV_OK, "11"},
        {"1122334455667700", ZV_PAD_ISO2, ZV_ERR_PADDING, ""},
        {"1122334455667781", ZV_PAD_ISO2, ZV_ERR_PADDING, ""},
        {"1122334455667701", ZV_PAD_PKCS5, ZV_OK, "11223344556677"},
        {"0808080808080808", ZV_PAD_PKCS5, ZV_OK, ""},
        {"1122334455660303", ZV_PAD_PKCS5, ZV_ERR_PADDING, ""},
        // A last byte of 0 is no PKCS #5 padding, although a count of zero pad bytes would match.
        {"1122334455667700", ZV_PAD_PKCS5, ZV_ERR_PADDING, ""},
        {"0909090909090909", ZV_PAD_PKCS5, ZV_ERR_PADDING, ""},
        {"1122334455667700", ZV_PAD_NONE, ZV_OK, "1122334455667700"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.block);
        Bytes out;
        EXPECT_EQ(c.status, decryptBlock(fromHex(c.block), c.padding, out));
        if (c.status == ZV_OK) {
            EXPECT_EQ(c.plain, toHex(out));
        }
    }
}

TEST(Cbc, FailedUnpaddingWipesTheBlocksItWrote) {
    const Bytes key(24, 0x24);
    // The last plaintext block is all zeros, so it has no 0x80 marker and ISO2 unpadding fails
    // after two blocks have already been decrypted.
    const Bytes plain = fromHex("0102030405060708 1112131415161718 0000000000000000");
    Bytes cipher;
    evpCrypt(EVP_des_ede3_cbc(), key, Bytes(8, 0), plain, true, false, cipher);
    zvCryptoContext ctx;
    zvCryptoCbcInit(&ctx, zvCryptoAlgDES3, ZV_DECRYPT, key.data(), 24, nullptr, 0);
    Bytes out(24, 0xCC);
    std::int32_t length = -1;
    // The length query fails the same way and leaves length at its -1 sentinel.
    EXPECT_EQ(ZV_ERR_PADDING, zvCryptoCbcFinal(&ctx, cipher.data(), 24, ZV_PAD_ISO2, nullptr, &length));
    EXPECT_EQ(ZV_ERR_PADDING, zvCryptoCbcFinal(&ctx, cipher.data(), 24, ZV_PAD_ISO2, out.data(), &length));
    EXPECT_EQ(-1, length);
    // The two blocks streamed before the padding check are wiped; the rest is untouched.
    EXPECT_EQ(std::string(32, '0') + "cccccccccccccccc", toHex(out));
    zvCryptoFree(&ctx);
}

// The length queries report what the calls then write: streaming decryption releases every
// whole block that more input follows, and zero padding adds a block only to a partial one.
TEST(Cbc, LengthQueriesMatchTheBytesWritten) {
    const Bytes key(24, 0x3C), iv(8, 0x5A), data(40, 0x66);
    struct Case {
        const char* name;
        std::uint32_t direction;
        std::int32_t first;  // bytes fed by zvCryptoCbc before the call under test
        std::int32_t length;
        bool final;
        std::int32_t expected;
    } cases[] = {
        {"decrypt 9 bytes", ZV_DECRYPT, 0, 9, false, 8},
        {"decrypt 1 byte after a held block", ZV_DECRYPT, 8, 1, false, 8},
        {"decrypt 16 bytes", ZV_DECRYPT, 0, 16, false, 8},
        {"decrypt 8 bytes after a held block", ZV_DECRYPT, 8, 8, false, 8},
        {"zero-padded final of 16 bytes", ZV_ENCRYPT, 0, 16, true, 16},
        {"zero-padded final of 13 bytes", ZV_ENCRYPT, 0, 13, true, 16},
        {"zero-padded final of 3 after 5 buffered", ZV_ENCRYPT, 5, 3, true, 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        zvCryptoContext ctx;
        ASSERT_EQ(ZV_OK, zvCryptoCbcInit(&ctx, zvCryptoAlgDES3, c.direction, key.data(), 24, iv.data(), 8));
        Bytes out(64, 0);
        std::int32_t written = 0;
        // Prefeeds c.first bytes. When c.first is 0, nothing is written.
        ASSERT_EQ(ZV_OK, zvCryptoCbc(&ctx, data.data(), c.first, out.data(), &written));
        std::int32_t reported = -1, wrote = -1;
        if (c.final) {
            ASSERT_EQ(ZV_OK, zvCryptoCbcFinal(&ctx, data.data(), c.length, ZV_PAD_ZERO, nullptr, &reported));
            ASSERT_EQ(ZV_OK, zvCryptoCbcFinal(&ctx, data.data(), c.length, ZV_PAD_ZERO, out.data(), &wrote));
        } else {
            ASSERT_EQ(ZV_OK, zvCryptoCbc(&ctx, data.data(), c.length, nullptr, &reported));
            ASSERT_EQ(ZV_OK, zvCryptoCbc(&ctx, data.data(), c.length, out.data(), &wrote));
        }
        EXPECT_EQ(c.expected, reported);
        EXPECT_EQ(c.expected, wrote);
        zvCryptoFree(&ctx);
    }
}

TEST(Cbc, Iso2EncryptionAddsAWholeBlockWhenAligned) {
    const Bytes key = fromHex("0123456789ABCDEF FEDCBA9876543210 89ABCDEF01234567");
    const Bytes data = fromHex("0001020304050607");
    zvCryptoContext ctx;
    zvCryptoCbcInit(&ctx, zvCryptoAlgDES3, ZV_ENCRYPT, key.data(), 24, nullptr, 0);
    Bytes out(24);
    std::int32_t length = 0;
    // With ISO2, one aligned block of input gives two output blocks, because the padding always
    // needs a block of its own.
    ASSERT_EQ(ZV_OK, zvCryptoCbcFinal(&ctx, data.data(), 8, ZV_PAD_ISO2, out.data(), &length));
    ASSERT_EQ(16, length);
    // Second block: E(0x80 00 .. 00 XOR first cipher block).
    Bytes second(8, 0);
    second[0] = 0x80;
    for (int i = 0; i < 8; ++i) second[i] ^= out[i];
    Bytes expected;
    evpCrypt(EVP_des_ede3_ecb(), key, {}, second, true, false, expected);
    EXPECT_EQ(toHex(expected), toHex(out.data() + 8, 8));
    zvCryptoFree(&ctx);

    zvCryptoCbcInit(&ctx, zvCryptoAlgDES3, ZV_ENCRYPT, key.data(), 24, nullptr, 0);
    // An empty final call with ISO2 still writes one block holding only the padding.
    ASSERT_EQ(ZV_OK, zvCryptoCbcFinal(&ctx, nullptr, 0, ZV_PAD_ISO2, out.data(), &length));
    EXPECT_EQ(8, length);
    zvCryptoFree(&ctx);
}

// Each case is a failing call that must leave the output bytes, the length sentinel and the
// context itself unchanged, byte for byte.
TEST(Cbc, LengthAndArgumentErrorsLeaveBuffersAlone) {
    const Bytes key(24, 0x33), iv(8, 0x44), data(16, 0x55);
    struct Case {
        const char* name;
        std::uint32_t direction;
        std::function<std::int32_t(zvCryptoContext*, unsigned char*, std::int32_t*)> call;
        std::int32_t status;
    } cases[] = {
        {"encrypt unaligned without padding", ZV_ENCRYPT,
         [&](zvCryptoContext* c, unsigned char* o, std::int32_t* n) {
             return zvCryptoCbcFinal(c, data.data(), 13, ZV_PAD_NONE, o, n);
         },
         ZV_ERR_LENGTH},
        {"decrypt with zero padding", ZV_DECRYPT,
         [&](zvCryptoContext* c, unsigned char* o, std::int32_t* n) {
             return zvCryptoCbcFinal(c, data.data(), 16, ZV_PAD_ZERO, o, n);
         },
         ZV_ERR_ARGUMENT},
        {"decrypt final with no data", ZV_DECRYPT,
         [&](zvCryptoContext* c, unsigned char* o, std::int32_t* n) {
             return zvCryptoCbcFinal(c, nullptr, 0, ZV_PAD_ISO2, o, n);
         },
         ZV_ERR_LENGTH},
        {"decrypt unaligned", ZV_DECRYPT,
         [&](zvCryptoContext* c, unsigned char* o, std::int32_t* n) {
             return zvCryptoCbcFinal(c, data.data(), 12, ZV_PAD_NONE, o, n);
         },
         ZV_ERR_LENGTH},
        {"unknown padding", ZV_ENCRYPT,
         [&](zvCryptoContext* c, unsigned char* o, std::int32_t* n) {
             return zvCryptoCbcFinal(c, data.data(), 16, 4, o, n);
         },
         ZV_ERR_ARGUMENT},
        {"negative length", ZV_ENCRYPT,
         [&](zvCryptoContext* c, unsigned char* o, std::int32_t* n) { return zvCryptoCbc(c, data.data(), -8, o, n); },
         ZV_ERR_ARGUMENT},
        {"null input with a length", ZV_ENCRYPT,
         [&](zvCryptoContext* c, unsigned char* o, std::int32_t* n) { return zvCryptoCbc(c, nullptr, 8, o, n); },
         ZV_ERR_ARGUMENT},
        {"no output length", ZV_ENCRYPT,
         [&](zvCryptoContext* c, unsigned char* o, std::int32_t*) {
             return zvCryptoCbc(c, data.data(), 8, o, nullptr);
         },
         ZV_ERR_ARGUMENT},
        {"ecb unaligned", ZV_ENCRYPT,
         [&](zvCryptoContext* c, unsigned char* o, std::int32_t*) { return zvCryptoEcb(c, data.data(), 9, o); },
         ZV_ERR_LENGTH},
        {"mac on a decryption context", ZV_DECRYPT,
         [&](zvCryptoContext* c, unsigned char* o, std::int32_t* n) { return zvCryptoMacResult(c, ZV_PAD_ISO2, o, n); },
         ZV_ERR_ARGUMENT},
        {"mac result without padding", ZV_ENCRYPT,
         [&](zvCryptoContext* c, unsigned char* o, std::int32_t* n) { return zvCryptoMacResult(c, ZV_PAD_NONE, o, n); },
         ZV_ERR_ARGUMENT},
        {"mac update padded, unaligned, no padding", ZV_ENCRYPT,
         [&](zvCryptoContext* c, unsigned char*, std::int32_t*) {
             return zvCryptoMacUpdatePadded(c, data.data(), 5, ZV_PAD_NONE);
         },
         ZV_ERR_LENGTH},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        zvCryptoContext ctx;
        ASSERT_EQ(ZV_OK, zvCryptoCbcInit(&ctx, zvCryptoAlgDES3, c.direction, key.data(), 24, iv.data(), 8));
        zvCryptoContext before;
        // A raw byte copy of the context, taken before the call, is compared with the context
        // after it.
        std::memcpy(&before, &ctx, sizeof ctx);
        Bytes out(32, 0xCC);
        std::int32_t length = -7;
        EXPECT_EQ(c.status, c.call(&ctx, out.data(), &length));
        EXPECT_EQ(Bytes(32, 0xCC), out);
        EXPECT_EQ(-7, length);
        EXPECT_EQ(0, std::memcmp(&before, &ctx, sizeof ctx));
        zvCryptoFree(&ctx);
        zvCryptoFree(&before);
    }

    zvCryptoContext ctx;
    // A zeroed, never initialised record. Each init call below fails: on a 7- or 16-byte IV, on
    // MD5 as the cipher, and on a null algorithm.
    std::memset(&ctx, 0, sizeof ctx);
    EXPECT_EQ(ZV_ERR_ARGUMENT, zvCryptoCbcInit(&ctx, zvCryptoAlgDES3, ZV_ENCRYPT, key.data(), 24, iv.data(), 7));
    EXPECT_EQ(ZV_ERR_ARGUMENT, zvCryptoCbcInit(&ctx, zvCryptoAlgDES3, ZV_ENCRYPT, key.data(), 24, iv.data(), 16));
    EXPECT_EQ(ZV_ERR_ARGUMENT, zvCryptoCbcInit(&ctx, zvCryptoAlgMD5, ZV_ENCRYPT, key.data(), 24, nullptr, 0));
    EXPECT_EQ(ZV_ERR_ARGUMENT, zvCryptoCbcInit(&ctx, nullptr, ZV_ENCRYPT, key.data(), 24, nullptr, 0));
    // Nothing was set up, so the record stays unusable.
    std::int32_t length = 0;
    // After the failed inits, the record is still refused by zvCryptoCbc.
    EXPECT_EQ(ZV_ERR_ARGUMENT, zvCryptoCbc(&ctx, data.data(), 8, nullptr, &length));
}

TEST(Mac, MatchesReferencesOnRandomInputs) {
    Rng rng(505);
    for (std::int32_t padding : {ZV_PAD_PKCS5, ZV_PAD_ISO2, ZV_PAD_ZERO}) {
        for (int round = 0; round < 150; ++round) {
            SCOPED_TRACE(testing::Message() << "padding " << padding << " round " << round);
            const Bytes key = rng.bytes(rng.range(0, 1) ? 24 : 16);
            const Bytes data = rng.bytes(static_cast<size_t>(rng.range(0, 60)));
            // Each MAC is checked with both algorithms: zvCryptoAlgDES3 against referenceMac1 and
            // zvCryptoAlgDES3_Lite against referenceMac3.
            for (zvCryptoAlg alg : {zvCryptoAlgDES3, zvCryptoAlgDES3_Lite}) {
                zvCryptoContext ctx;
                ASSERT_EQ(ZV_OK, zvCryptoMacInit(&ctx, alg, key.data(), static_cast<int>(key.size())));
                // The split point can be 0 or the full length, so empty updates are covered too.
                const size_t split = static_cast<size_t>(rng.range(0, static_cast<int>(data.size())));
                ASSERT_EQ(ZV_OK, zvCryptoMacUpdate(&ctx, data.data(), static_cast<int>(split)));
                ASSERT_EQ(ZV_OK, zvCryptoMacUpdate(&ctx, data.data() + split, static_cast<int>(data.size() - split)));
                Bytes mac(8);
                std::int32_t length = 0;
                ASSERT_EQ(ZV_OK, zvCryptoMacResult(&ctx, padding, mac.data(), &length));
                EXPECT_EQ(8, length);
                const Bytes expected =
                    alg == zvCryptoAlgDES3 ? referenceMac1(key, data, padding) : referenceMac3(key, data, padding);
                EXPECT_EQ(toHex(expected), toHex(mac)) << (alg == zvCryptoAlgDES3 ? "full" : "retail");
                zvCryptoFree(&ctx);
            }
        }
    }
}

TEST(Mac, ZeroPaddingAddsABlockOnlyWhenUnaligned) {
    const Bytes key = fromHex("0123456789ABCDEF FEDCBA9876543210 0011223344556677");
    Bytes data = fromHex("000102030405060708090A0B0C0D0E0F");
    auto mac = [&](const Bytes& d) {
        zvCryptoContext ctx;
        zvCryptoMacInit(&ctx, zvCryptoAlgDES3, key.data(), 24);
        zvCryptoMacUpdate(&ctx, d.data(), static_cast<int>(d.size()));
        Bytes out(8);
        std::int32_t length;
        zvCryptoMacResult(&ctx, ZV_PAD_ZERO, out.data(), &length);
        zvCryptoFree(&ctx);
        return out;
    };
    // The 16 aligned bytes get no extra block: the MAC equals the second CBC block under a zero
    // IV. Adding 0xAB makes 17 bytes, padded with zeros to 24, and the MAC becomes the third
    // block.
    Bytes cipher;
    evpCrypt(EVP_des_ede3_cbc(), key, Bytes(8, 0), data, true, false, cipher);
    EXPECT_EQ(toHex(cipher.data() + 8, 8), toHex(mac(data)));
    data.push_back(0xAB);
    evpCrypt(EVP_des_ede3_cbc(), key, Bytes(8, 0), fromHex("000102030405060708090A0B0C0D0E0F AB00000000000000"), true,
             false, cipher);
    EXPECT_EQ(toHex(cipher.data() + 16, 8), toHex(mac(data)));
}

TEST(Mac, UpdatePaddedThenResultAppliesPaddingTwice) {
    // UpdatePadded finishes the data with its padding; the result then applies its own.
    const Bytes key(16, 0x5C), data = fromHex("0102030405");
    zvCryptoContext ctx;
    zvCryptoMacInit(&ctx, zvCryptoAlgDES3, key.data(), 16);
    ASSERT_EQ(ZV_OK, zvCryptoMacUpdatePadded(&ctx, data.data(), 5, ZV_PAD_ISO2));
    Bytes mac(8);
    std::int32_t length;
    ASSERT_EQ(ZV_OK, zvCryptoMacResult(&ctx, ZV_PAD_ZERO, mac.data(), &length));
    // ISO2 turns the 5 bytes into 01..05 80 00 00, one whole block. Zero padding in the result
    // then adds nothing, so the MAC equals referenceMac1 with ISO2 alone.
    EXPECT_EQ(toHex(referenceMac1(key, data, ZV_PAD_ISO2)), toHex(mac));
    zvCryptoFree(&ctx);
}

}  // namespace
