// Pairing keys with certificates, the modulus of a certificate, the range check of RSA input and the
// attribute files of the key objects.
#include <gtest/gtest.h>

#include "tests/token/appcry/cry_fixtures.h"
#include "token/appcry/cry_common.h"

using namespace vuvozez;
using namespace zvtest;

namespace {

// A finder whose certificates and keys a test lays down.
class TableFinder : public CCryFinder {
public:
    // The base finder is built over a default CAdapter, and its record lists are then filled
    // straight from the arguments, so pairing works on exactly the records a case lays down.
    TableFinder(std::vector<CCryptoInfo> certs, std::vector<CCryptoInfo> keys) : CCryFinder(CAdapter()) {
        certs_ = std::move(certs);
        keys_ = std::move(keys);
    }
    // Both overrides do nothing, so no card is read and the records stay those the constructor
    // stored.
    void getcerts() override {}
    void getkeys() override {}
};

// A key record carries key size 128, attribute byte 3 set to 0x11 and attribute byte 4 set to 3,
// which are the values the pairing test expects on every container that holds a key.
CCryptoInfo keyRecord(unsigned char id, unsigned short dir) {
    CCryptoInfo key;
    key.providerId = 0x1001;
    key.keySize = 128;
    key.attr3 = 0x11;
    key.attr4 = 3;
    key.id = {id};
    key.path = {0x3F00, dir};
    return key;
}

// A certificate record has no key size and leaves attribute byte 3 at its default; its certificate
// comes from the given test key.
CCryptoInfo certRecord(unsigned char id, unsigned short dir, const TestRsa& rsa) {
    CCryptoInfo cert;
    cert.providerId = 0x1001;
    cert.attr4 = 3;
    cert.id = {id};
    cert.certificate = rsa.certificate;
    cert.path = {0x3F00, dir};
    return cert;
}

}  // namespace

// The last case shows the order: pairs in key order (key 2 with certificate 2), then lone keys in
// input order (9, 8), then lone certificates in input order (7, 6).
TEST(CryFinder, PairsKeysWithCertificatesByIdInOrder) {
    const TestRsa& a = testRsa(1024);
    const TestRsa& b = testRsa(2048);
    struct Expected {
        unsigned short dir;
        const TestRsa* cert;  // null: no certificate
        bool key;
    };
    struct Case {
        const char* name;
        std::vector<CCryptoInfo> keys;
        std::vector<CCryptoInfo> certs;
        std::vector<Expected> containers;
    };
    // Each case lists the keys, then the certificates, then the containers expected in order; an
    // Expected with key true takes the key's directory as its path.
    const Case cases[] = {
        {"nothing", {}, {}, {}},
        {"one pair", {keyRecord(1, 0x3001)}, {certRecord(1, 0x1001, a)}, {{0x3001, &a, true}}},
        {"different ids, key first",
         {keyRecord(1, 0x3001)},
         {certRecord(2, 0x1001, a)},
         {{0x3001, nullptr, true}, {0x1001, &a, false}}},
        // A key pairs with one certificate: the other is listed alone under its own path.
        {"two certificates for one key",
         {keyRecord(1, 0x3001)},
         {certRecord(1, 0x1001, a), certRecord(1, 0x1002, b)},
         {{0x3001, &a, true}, {0x1002, &b, false}}},
        {"two keys and two certificates of one id: each key its own",
         {keyRecord(1, 0x3001), keyRecord(1, 0x3002)},
         {certRecord(1, 0x1001, a), certRecord(1, 0x1002, b)},
         {{0x3001, &a, true}, {0x3002, &b, true}}},
        {"two keys of one id share its only certificate",
         {keyRecord(1, 0x3001), keyRecord(1, 0x3002)},
         {certRecord(1, 0x1001, a)},
         {{0x3001, &a, true}, {0x3002, &a, true}}},
        {"pairs, then lone keys, then lone certificates",
         {keyRecord(9, 0x3009), keyRecord(2, 0x3002), keyRecord(8, 0x3008)},
         {certRecord(7, 0x1007, a), certRecord(2, 0x1002, b), certRecord(6, 0x1006, b)},
         {{0x3002, &b, true},
          {0x3009, nullptr, true},
          {0x3008, nullptr, true},
          {0x1007, &a, false},
          {0x1006, &b, false}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The finder takes certificates first and keys second, the reverse of the Case fields.
        TableFinder finder(c.certs, c.keys);
        finder.unite();
        const std::vector<CCryptoInfo> containers = finder.containers();
        // ASSERT ends the case on a count mismatch, so the indexed loops below never read past
        // either vector.
        ASSERT_EQ(containers.size(), c.containers.size());
        // select finds a container by its path: no two may share one.
        for (std::size_t i = 0; i < containers.size(); ++i)
            for (std::size_t j = i + 1; j < containers.size(); ++j) EXPECT_NE(containers[i].path, containers[j].path);
        for (std::size_t i = 0; i < containers.size(); ++i) {
            const CCryptoInfo& got = containers[i];
            const Expected& want = c.containers[i];
            // A container with a key sits under the key's directory and a lone certificate under
            // its own, for example {0x3001, &a, true} and {0x1002, &b, false}.
            EXPECT_EQ(got.path, (path_t{0x3F00, want.dir})) << i;
            EXPECT_EQ(got.providerId, 0x1001);
            EXPECT_EQ(got.attr4, 3);
            EXPECT_EQ(got.certificate, want.cert ? want.cert->certificate : bytes()) << i;
            // The modulus comes from the paired certificate: pairing with a (1024 bits) gives its
            // 128-byte modulus, and a container without a certificate has an empty one.
            EXPECT_EQ(got.modulus, want.cert ? want.cert->modulus : bytes()) << i;
            if (want.key) {
                // The key buffer is keySize zero bytes, here 128.
                EXPECT_EQ(got.keyBuffer, bytes(128, 0)) << i;
                EXPECT_EQ(got.keySize, 128);
                EXPECT_EQ(got.attr3, 0x11);
            } else {
                // A lone certificate: key size from its modulus, no key, attribute byte 3 cleared.
                EXPECT_TRUE(got.keyBuffer.empty()) << i;
                // Key size is the modulus length in bytes, so certificate b (2048 bits) alone
                // gives 256.
                EXPECT_EQ(got.keySize, want.cert->modulus.size());
                EXPECT_EQ(got.attr3, 0);
            }
        }
    }
}

// Cutting the certificate to 40 bytes leaves it unparsable; because key and certificate share id
// 1, pairing reaches the certificate and unite throws 0x6281.
TEST(CryFinder, UnparsableCertificateFailsThePairing) {
    CCryptoInfo broken = certRecord(1, 0x1001, testRsa(1024));
    broken.certificate.resize(40);
    TableFinder finder({broken}, {keyRecord(1, 0x3001)});
    EXPECT_EQ(codeOf([&] { finder.unite(); }), 0x6281u);
}

TEST(CryModulus, EqualsOpenSslsModulus) {
    // 1023 bits: the modulus fills 128 bytes with its top bit clear, so its INTEGER has no sign byte.
    for (unsigned bits : {1024u, 2048u, 1023u}) {
        SCOPED_TRACE(bits);
        const TestRsa& rsa = testRsa(bits);
        // The byte length is bits rounded up: 1024 gives 128, 2048 gives 256, 1023 gives 128.
        EXPECT_EQ(rsa.modulus.size(), (bits + 7) / 8);
        EXPECT_EQ(extractPublicKeyFromCert(rsa.certificate), rsa.modulus);
    }
    // A first byte below 0x80 confirms that the 1023-bit modulus has its top bit clear.
    EXPECT_LT(testRsa(1023).modulus[0], 0x80);
}

// Every prefix shorter than the whole certificate, down to empty, must fail with 0x6281.
TEST(CryModulus, TruncatedOrFlippedCertificatesFailCleanly) {
    const bytes certificate = testRsa(1024).certificate;
    for (std::size_t length = 0; length < certificate.size(); ++length) {
        // An exact-size copy, so that a read past its end is caught by the sanitizers.
        const bytes cut(certificate.begin(), certificate.begin() + length);
        EXPECT_EQ(codeOf([&] { extractPublicKeyFromCert(cut); }), 0x6281u) << length;
    }
    std::size_t failures = 0;
    // Each of the eight bits of every byte is flipped in turn; the result must be either success
    // or 0x6281, never another code.
    for (std::size_t position = 0; position < certificate.size(); ++position) {
        for (int bit = 0; bit < 8; ++bit) {
            bytes flipped = certificate;
            flipped[position] ^= static_cast<unsigned char>(1 << bit);
            const std::uint64_t code = codeOf([&] { extractPublicKeyFromCert(flipped); });
            EXPECT_TRUE(code == 0 || code == 0x6281u) << position << " " << bit;
            failures += code != 0;
        }
    }
    // Flips in the structure are seen; flips in values (names, key bytes, signature) are not.
    EXPECT_GT(failures, 0u);
    // 31 00 is an empty SET where a SEQUENCE is expected, so even a well-formed two-byte element
    // is refused.
    EXPECT_EQ(codeOf([] { extractPublicKeyFromCert(hex("31 00")); }), 0x6281u);
}

TEST(CryModulus, SignByteRule) {
    // A minimal certificate skeleton around an RSAPublicKey with the given modulus INTEGER.
    auto certificateWith = [](const bytes& integer) {
        const bytes empty = {0x30, 0x00};
        // All DER lengths here are single bytes, so the integer must stay short. The RSAPublicKey
        // SEQUENCE length is the integer plus 2 for its tag and length, plus 3 for the exponent 02
        // 01 03; "00 C3 01 02" gives 4 + 2 + 3 = 9.
        bytes rsaKey = {0x30, static_cast<unsigned char>(integer.size() + 2 + 3), 0x02,
                        static_cast<unsigned char>(integer.size())};
        rsaKey.insert(rsaKey.end(), integer.begin(), integer.end());
        rsaKey.insert(rsaKey.end(), {0x02, 0x01, 0x03});
        // The BIT STRING starts with 00 for the unused-bits count, so its length is the key plus
        // one.
        bytes bitString = {0x03, static_cast<unsigned char>(rsaKey.size() + 1), 0x00};
        bitString.insert(bitString.end(), rsaKey.begin(), rsaKey.end());
        // The algorithm identifier is an empty SEQUENCE, and 2 accounts for its two bytes.
        bytes spki = {0x30, static_cast<unsigned char>(bitString.size() + 2), 0x30, 0x00};
        spki.insert(spki.end(), bitString.begin(), bitString.end());
        // An INTEGER and four empty SEQUENCEs come before the key info, making it the sixth
        // element of the body.
        bytes tbsBody = {0x02, 0x01, 0x01};
        for (int i = 0; i < 4; ++i) tbsBody.insert(tbsBody.end(), empty.begin(), empty.end());
        tbsBody.insert(tbsBody.end(), spki.begin(), spki.end());
        bytes tbs = {0x30, static_cast<unsigned char>(tbsBody.size())};
        tbs.insert(tbs.end(), tbsBody.begin(), tbsBody.end());
        bytes cert = {0x30, static_cast<unsigned char>(tbs.size() + 2)};
        cert.insert(cert.end(), tbs.begin(), tbs.end());
        // An empty SEQUENCE follows the to-be-signed part in place of the remaining certificate
        // fields.
        cert.insert(cert.end(), {0x30, 0x00});
        return cert;
    };
    struct Case {
        const char* integer;
        const char* modulus;  // empty: 0x6281
    };
    // An empty INTEGER fails; a single 00 is returned unchanged.
    const Case cases[] = {
        {"00 C3 01 02", "C3 01 02"},  // the sign byte goes
        {"5A 01 02", "5A 01 02"},     // top bit clear: nothing to drop
        {"00 41 02", "00 41 02"},     // 00 that is not a sign byte stays
        {"00", "00"},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.integer);
        const bytes cert = certificateWith(hex(c.integer));
        // An empty expected modulus string marks a case that must fail.
        if (*c.modulus) {
            EXPECT_EQ(hexOf(extractPublicKeyFromCert(cert)), c.modulus);
        } else {
            EXPECT_EQ(codeOf([&] { extractPublicKeyFromCert(cert); }), 0x6281u);
        }
    }
}

// Data must have exactly the modulus length and be numerically below it: C2 FF passes under C3 00,
// equality fails, and a leading 00 that makes the data one byte longer fails too.
TEST(CryRsaInput, BelowTheModulusAndOfItsLength) {
    struct Case {
        const char* modulus;
        const char* data;
        bool valid;
    };
    const Case cases[] = {
        {"C3 00", "C2 FF", true}, {"C3 00", "C3 00", false},    {"C3 00", "C3 01", false}, {"C3 00", "00 00", true},
        {"C3 00", "C2", false},   {"C3 00", "00 C2 FF", false}, {"", "", false},           {"C3 00", "", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(isValidDataForRSA(hex(c.modulus), hex(c.data)), c.valid) << c.modulus << " / " << c.data;
}

// After skipping header bytes, the file is read as length-prefixed fields, and the third field is
// the id. In "01 AA 00 02 01 02" the fields are AA, empty, and 01 02. Failures cover a file no
// longer than the header, a missing third field, a third field longer than the bytes left, and a
// first field that overruns the file.
TEST(CryAttributes, TheThirdFieldIsTheId) {
    struct Case {
        const char* file;
        std::size_t header;
        const char* id;  // null: 0x6281
    };
    const Case cases[] = {
        {"01 AA 00 02 01 02", 0, "01 02"},
        {"00 00 00", 0, ""},
        {"11 22 33 44 55 66 01 AA 00 01 07", 6, "07"},
        {"11 22 33 44 55 66 01 AA 00 01 07 FF", 6, "07"},  // bytes behind the third field are not read
        {"11 22 33 44 55", 6, nullptr},
        {"11 22 33 44 55 66", 6, nullptr},
        {"01 AA 00", 0, nullptr},
        {"01 AA 00 03 01 02", 0, nullptr},
        {"05 AA", 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        if (c.id) {
            EXPECT_EQ(hexOf(CryAttributeId(hex(c.file), c.header)), c.id);
        } else {
            EXPECT_EQ(codeOf([&] { CryAttributeId(hex(c.file), c.header); }), 0x6281u);
        }
    }
}
