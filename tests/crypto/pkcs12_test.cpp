// PKCS #12 key derivation against OpenSSL's PKCS12_key_gen_uni / _asc.
#include "crypto/zvcrypto.h"
#include "support.h"

#include <gtest/gtest.h>
#include <openssl/pkcs12.h>

using namespace zvtest;

namespace {

// Pairs the library's algorithm value with the matching OpenSSL digest getter, so each random
// round runs the same hash on both sides.
struct HashChoice {
    zvCryptoAlg alg;
    const EVP_MD* (*md)();
};
// Only SHA-1 and MD5 are compared. Both hash in 64-byte blocks, which is why the password and salt
// lengths below range around 64 and 128.
const HashChoice kHashes[] = {{zvCryptoAlgSHA1, EVP_sha1}, {zvCryptoAlgMD5, EVP_md5}};

TEST(Pkcs12, RawMatchesOpenSslOnRandomInputs) {
    Rng rng(606);
    for (const auto& hash : kHashes) {
        for (int round = 0; round < 60; ++round) {
            // Lengths around the 64-byte block and the digest size, including empty ones.
            const Bytes password = rng.bytes(static_cast<size_t>(rng.range(0, 130)));
            const Bytes salt = rng.bytes(static_cast<size_t>(rng.range(0, 130)));
            // About one round in five (when range(1, 5) yields 1) uses 100 to 1200 iterations. The
            // other rounds use 1 to 3, so the loop stays quick and still covers the
            // single-iteration case.
            const int iterations = rng.range(1, 5) == 1 ? rng.range(100, 1200) : rng.range(1, 4);
            // The PKCS #12 id (1, 2 or 3) goes in a different argument position for each function:
            // before the iteration count for OpenSSL, after it for zvCryptoPbePkcs12_Raw.
            const int id = rng.range(1, 3);
            // Lengths up to 90 exceed both digest sizes, so outputs that join several hash blocks
            // are covered, e.g. 45 bytes from SHA-1 needs three 20-byte blocks.
            const int length = rng.range(1, 90);
            // The trace records sizes rather than contents, so a failing round can be identified
            // without printing random bytes.
            SCOPED_TRACE(testing::Message() << "password " << password.size() << " salt " << salt.size() << " iter "
                                            << iterations << " out " << length);
            Bytes expected(static_cast<size_t>(length)), got(static_cast<size_t>(length));
            // The const_casts exist only because OpenSSL's prototype takes non-const pointers.
            // PKCS12_key_gen_uni takes the password bytes as given, which is the form the _Raw
            // variant is compared against.
            ASSERT_EQ(1,
                      PKCS12_key_gen_uni(const_cast<unsigned char*>(password.data()), static_cast<int>(password.size()),
                                         const_cast<unsigned char*>(salt.data()), static_cast<int>(salt.size()), id,
                                         iterations, length, expected.data(), hash.md()));
            ASSERT_EQ(ZV_OK,
                      zvCryptoPbePkcs12_Raw(hash.alg, password.data(), static_cast<int>(password.size()), salt.data(),
                                            static_cast<int>(salt.size()), iterations, id, got.data(), length));
            // Comparing hex strings makes a mismatch readable in the test report.
            EXPECT_EQ(toHex(expected), toHex(got));
        }
    }
}

TEST(Pkcs12, AsciiPasswordMatchesOpenSslBmpForm) {
    Rng rng(707);
    for (int round = 0; round < 40; ++round) {
        std::string password;
        // n may be 0, which covers the empty password.
        const int n = rng.range(0, 40);
        // Only printable ASCII from 0x20 to 0x7E is used, so the text-to-BMP conversion is a plain
        // widening of each byte.
        for (int i = 0; i < n; ++i) password.push_back(static_cast<char>(rng.range(0x20, 0x7E)));
        const Bytes salt = rng.bytes(20);
        const int id = rng.range(1, 3);
        Bytes expected(24), got(24);
        // Salt length 20, 999 iterations and 24 output bytes are fixed. 24 exceeds the 20-byte
        // SHA-1 digest, so two hash blocks are needed.
        ASSERT_EQ(1, PKCS12_key_gen_asc(password.c_str(), static_cast<int>(password.size()),
                                        const_cast<unsigned char*>(salt.data()), 20, id, 999, 24, expected.data(),
                                        EVP_sha1()));
        // The length passed is n, without a terminator. The text form must add the two-byte
        // encoding and the trailing zero itself, as the next test shows.
        ASSERT_EQ(ZV_OK, zvCryptoPbePkcs12(zvCryptoAlgSHA1, reinterpret_cast<const unsigned char*>(password.data()), n,
                                           salt.data(), 20, 999, id, got.data(), 24));
        EXPECT_EQ(toHex(expected), toHex(got)) << password;
    }
}

TEST(Pkcs12, PasswordAbcIsHashedAsTerminatedBmpString) {
    // Each character becomes two big-endian bytes and a two-byte zero terminator follows, giving 8
    // bytes for "abc".
    const Bytes bmp = fromHex("0061 0062 0063 0000");
    const Bytes salt = fromHex("0102030405060708");
    Bytes fromText(30), fromRaw(30);
    // The text form gets the 3 plain bytes and the raw form gets the 8-byte BMP encoding; the two
    // outputs must be identical.
    ASSERT_EQ(ZV_OK, zvCryptoPbePkcs12(zvCryptoAlgSHA1, reinterpret_cast<const unsigned char*>("abc"), 3, salt.data(),
                                       8, 3, 1, fromText.data(), 30));
    ASSERT_EQ(ZV_OK, zvCryptoPbePkcs12_Raw(zvCryptoAlgSHA1, bmp.data(), 8, salt.data(), 8, 3, 1, fromRaw.data(), 30));
    EXPECT_EQ(toHex(fromRaw), toHex(fromText));
}

TEST(Pkcs12, RejectsBadArgumentsWithoutWriting) {
    // The password and salt buffers are filled with arbitrary constants, because only the argument
    // checks matter here.
    const Bytes salt(8, 1), password(4, 2);
    struct Case {
        const char* name;
        zvCryptoAlg alg;
        const unsigned char* password;
        int passwordLength;
        const unsigned char* salt;
        int saltLength;
        int iterations;
        int outLength;
        bool outNull;
    } cases[] = {
        {"no algorithm", nullptr, password.data(), 4, salt.data(), 8, 1, 8, false},
        {"cipher algorithm", zvCryptoAlgDES3, password.data(), 4, salt.data(), 8, 1, 8, false},
        {"null password with length", zvCryptoAlgSHA1, nullptr, 4, salt.data(), 8, 1, 8, false},
        {"negative password length", zvCryptoAlgSHA1, password.data(), -1, salt.data(), 8, 1, 8, false},
        {"null salt with length", zvCryptoAlgSHA1, password.data(), 4, nullptr, 8, 1, 8, false},
        {"negative salt length", zvCryptoAlgSHA1, password.data(), 4, salt.data(), -2, 1, 8, false},
        {"zero iterations", zvCryptoAlgSHA1, password.data(), 4, salt.data(), 8, 0, 8, false},
        {"negative output length", zvCryptoAlgSHA1, password.data(), 4, salt.data(), 8, 1, -8, false},
        {"null output with length", zvCryptoAlgSHA1, password.data(), 4, salt.data(), 8, 1, 8, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both entry points must apply the same argument checks.
        for (auto derive : {zvCryptoPbePkcs12_Raw, zvCryptoPbePkcs12}) {
            // The 0xCC fill reveals any write to the output that happens before the error is
            // returned.
            Bytes out(16, 0xCC);
            EXPECT_EQ(ZV_ERR_ARGUMENT, derive(c.alg, c.password, c.passwordLength, c.salt, c.saltLength, c.iterations,
                                              1, c.outNull ? nullptr : out.data(), c.outLength));
            // An unchanged buffer shows that the rejected call wrote nothing.
            EXPECT_EQ(Bytes(16, 0xCC), out);
        }
    }
    // An output length of 0 derives nothing and succeeds.
    EXPECT_EQ(ZV_OK, zvCryptoPbePkcs12_Raw(zvCryptoAlgSHA1, password.data(), 4, salt.data(), 8, 1, 1, nullptr, 0));
}

}  // namespace
