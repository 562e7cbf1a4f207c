// Big integers against OpenSSL's BN on seeded random values, and the byte-form rules
// that the Diffie-Hellman exchange depends on.
#include "crypto/vlong.h"
#include "support.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>

#include <memory>
#include <stdexcept>

using namespace zvtest;
using namespace vuvozez;

namespace {

using BnPtr = std::unique_ptr<BIGNUM, decltype(&BN_free)>;
// Wraps a BIGNUM in a unique_ptr that calls BN_free. The default argument allocates a fresh
// BIGNUM; passing a result such as BN_bin2bn's takes ownership of it.
BnPtr bn(BIGNUM* b = BN_new()) { return BnPtr(b, BN_free); }

// Gives the magnitude bytes at the length v.size() reports, big-endian and zero-padded on the
// left, as the ByteFormCases table shows.
Bytes bytesOf(const vlong& v) {
    Bytes b(v.size());
    v.to_hex(b.data(), static_cast<unsigned>(b.size()));
    return b;
}

// The byte form has no sign, so the BIGNUM is built from the magnitude and the sign is set
// afterwards.
BnPtr toBn(const vlong& v) {
    const Bytes b = bytesOf(v);
    BnPtr r = bn(BN_bin2bn(b.data(), static_cast<int>(b.size()), nullptr));
    BN_set_negative(r.get(), v.is_negative() ? 1 : 0);
    return r;
}

// The bytes hold only the magnitude, so a negative BIGNUM is rebuilt as 0 minus that magnitude.
vlong fromBn(const BIGNUM* b) {
    Bytes bytes(static_cast<size_t>(BN_num_bytes(b)));
    BN_bn2bin(b, bytes.data());
    vlong v(bytes.data(), static_cast<unsigned>(bytes.size()));
    return BN_is_negative(b) ? vlong(0) - v : v;
}

// BN_bn2dec allocates the string, which is copied and then released with OPENSSL_free.
std::string dec(const BIGNUM* b) {
    char* s = BN_bn2dec(b);
    std::string r(s);
    OPENSSL_free(s);
    return r;
}
// Routes vlong through BN, so both sides of every comparison are printed by the same code.
std::string dec(const vlong& v) { return dec(toBn(v).get()); }

// The words of a non-negative value, read back from its byte form.
void loadWords(const vlong& v, vlong_value& words) {
    // Relies on the byte form being whole 4-byte words, so b.size() / 4 words cover every byte.
    const Bytes b = bytesOf(v);
    words.clear();
    for (size_t i = 0; i < b.size() / 4; ++i) {
        // low is the index of the last byte of word i, counting from the end. For 8 bytes, word 0
        // is bytes 4 to 7 and word 1 is bytes 0 to 3.
        const size_t low = b.size() - 4 * i - 1;
        words.set(static_cast<unsigned>(i),
                  (unsigned{b[low - 3]} << 24) | (unsigned{b[low - 2]} << 16) | (unsigned{b[low - 1]} << 8) | b[low]);
    }
}

// Picks a bit length from 0 to maxBits, so zero values occur too, and with allowNegative flips a
// coin for the sign.
vlong randomValue(Rng& rng, int maxBits, bool allowNegative = false) {
    const int bits = rng.range(0, maxBits);
    Bytes b = rng.bytes(static_cast<size_t>((bits + 7) / 8));
    // The top byte is masked to bits % 8 bits, e.g. 10 bits gives 2 bytes with the first cut to
    // its low 2 bits.
    if (!b.empty() && bits % 8 != 0) b[0] &= static_cast<unsigned char>((1u << (bits % 8)) - 1);
    // Leading zero bytes are allowed and must not matter.
    b.insert(b.begin(), static_cast<size_t>(rng.range(0, 2)), 0);
    vlong v(b.data(), static_cast<unsigned>(b.size()));
    if (allowNegative && rng.range(0, 1)) v = vlong(0) - v;
    return v;
}

TEST(VlongBytes, ByteFormCases) {
    struct Case {
        const char* in;
        unsigned size;
        unsigned bufferLength;
        const char* out;
    } cases[] = {
        {"0100000000", 8, 8, "0000000100000000"},
        {"00000005", 4, 4, "00000005"},
        {"05", 4, 4, "00000005"},
        {"0102", 4, 6, "000000000102"},
        {"0100000000", 8, 7, "00000000000000"},  // too short: stays zero
        {"123456789A", 8, 4, "00000000"},
        {"", 0, 4, "00000000"},
        {"0000000000", 0, 2, "0000"},
        {"FFFFFFFFFFFFFFFF", 8, 8, "ffffffffffffffff"},
        {"000000010000000000000000", 12, 12, "000000010000000000000000"},
        {"00000001000000000000000000", 12, 12, "000001000000000000000000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        const Bytes in = fromHex(c.in);
        const vlong v(in.data(), static_cast<unsigned>(in.size()));
        // size() counts whole 4-byte words after leading zeros are dropped: the 5 bytes
        // "0100000000" give 8, "05" gives 4, and an all-zero input gives 0.
        EXPECT_EQ(c.size, v.size());
        Bytes buffer(c.bufferLength, 0xCC);
        // A buffer longer than size() is zero-filled on the left, e.g. 6 bytes for "0102". The
        // buffer starts as 0xCC, and a buffer shorter than size() comes back all zero, as the
        // 7-byte and 4-byte rows show.
        v.to_hex(buffer.data(), c.bufferLength);
        EXPECT_EQ(c.out, toHex(buffer));
        // from_hex on the same bytes must produce an equal value.
        const vlong same = from_hex(in.data(), static_cast<unsigned>(in.size()));
        EXPECT_EQ(0, same.cf(v));
    }
    // A one-byte generator left-padded to the modulus length is the same number.
    Bytes padded(256, 0);
    padded.back() = 0x05;
    const unsigned char five = 0x05;
    // 256 bytes with only the last one set equal the single byte 5 and report size 4, so left
    // padding to a modulus length does not change the number.
    EXPECT_EQ(vlong(&five, 1), vlong(padded.data(), 256));
    EXPECT_EQ(4u, vlong(padded.data(), 256).size());
    EXPECT_EQ(vlong(5), vlong(&five, 1));
}

TEST(VlongArithmetic, SignedOperationsMatchBn) {
    Rng rng(2020);
    auto ctx = std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)>(BN_CTX_new(), BN_CTX_free);
    for (int round = 0; round < 1500; ++round) {
        const vlong x = randomValue(rng, 600, true);
        // Every third round y has at most 64 bits, so division also covers divisors much shorter
        // than the dividend.
        const vlong y = randomValue(rng, round % 3 == 0 ? 64 : 600, true);
        const BnPtr bx = toBn(x), by = toBn(y);
        SCOPED_TRACE(dec(bx.get()) + " , " + dec(by.get()));
        BnPtr r = bn();
        BN_add(r.get(), bx.get(), by.get());
        EXPECT_EQ(dec(r.get()), dec(x + y));
        BN_sub(r.get(), bx.get(), by.get());
        EXPECT_EQ(dec(r.get()), dec(x - y));
        BN_mul(r.get(), bx.get(), by.get(), ctx.get());
        EXPECT_EQ(dec(r.get()), dec(x * y));
        // cf must return the same value as BN_cmp, not merely one of the same sign.
        EXPECT_EQ(BN_cmp(bx.get(), by.get()), x.cf(y));
        vlong accumulated = x;
        accumulated += y;
        accumulated -= y;
        EXPECT_EQ(0, accumulated.cf(x));
        // Division by zero is skipped here and tested on its own. BN_div truncates and gives the
        // remainder the dividend's sign, which x / y and x % y must match.
        if (!y.is_zero()) {
            BnPtr q = bn(), rem = bn();
            BN_div(q.get(), rem.get(), bx.get(), by.get(), ctx.get());
            EXPECT_EQ(dec(q.get()), dec(x / y));
            EXPECT_EQ(dec(rem.get()), dec(x % y));
        }
        const unsigned shift = static_cast<unsigned>(rng.range(0, 100));
        // Shifts are compared on the magnitude only, so shifting negative values is not covered
        // here.
        const vlong magnitude = x.is_negative() ? vlong(0) - x : x;
        const BnPtr bm = toBn(magnitude);
        BN_lshift(r.get(), bm.get(), static_cast<int>(shift));
        EXPECT_EQ(dec(r.get()), dec(magnitude << shift));
        BN_rshift(r.get(), bm.get(), static_cast<int>(shift));
        EXPECT_EQ(dec(r.get()), dec(magnitude >> shift));
    }
}

TEST(VlongArithmetic, CopiesShareUntilWritten) {
    const unsigned char bytes[] = {0x12, 0x34, 0x56, 0x78, 0x9A};
    vlong a(bytes, 5);
    // After b is changed, a and c still hold the original value, so a write through one copy never
    // reaches another.
    vlong b = a;
    vlong c;
    c = b;
    b += vlong(1);
    EXPECT_EQ("78187493530", dec(a));
    EXPECT_EQ("78187493531", dec(b));
    EXPECT_EQ("78187493530", dec(c));
    c = c;  // self-assignment keeps the value
    EXPECT_EQ("78187493530", dec(c));
    // Shifting makes a new value and leaves a alone. Shifting back by 40 restores it exactly
    // because no bits were dropped.
    vlong shifted = a << 40;
    EXPECT_EQ("78187493530", dec(a));
    a = shifted >> 40;
    EXPECT_EQ("78187493530", dec(a));
    monty mont(vlong(1001));
    vlong x(5);
    vlong shared = x;
    // mont.mul writes its result into x, yet shared, copied from x before the call, must still
    // read 5.
    mont.mul(x, vlong(7));
    EXPECT_EQ("5", dec(shared));
}

// A zero divisor for / and %, and a zero modulus for modexp, each throw std::domain_error.
TEST(VlongArithmetic, DivisionByZeroThrows) {
    EXPECT_THROW(vlong(5) / vlong(0), std::domain_error);
    EXPECT_THROW(vlong(5) % vlong(0), std::domain_error);
    EXPECT_THROW(modexp(vlong(5), vlong(3), vlong(0)), std::domain_error);
}

TEST(FlexUnit, WordsAndTruncatedProducts) {
    vlong_value v;
    // Setting word 3 makes n 4. Words below read as zero, and so does a word far beyond n.
    v.set(3, 7);
    EXPECT_EQ(4u, v.n);
    EXPECT_EQ(0u, v.get(1));
    EXPECT_EQ(0u, v.get(100));
    v.set(1, 9);
    v.set(3, 0);  // the top word becomes zero: n drops past every zero word
    EXPECT_EQ(2u, v.n);
    v.set(1, 0);
    // Clearing word 1 leaves no nonzero word, so n becomes 0.
    EXPECT_EQ(0u, v.n);
    // Reserving capacity does not change the value, which stays zero.
    v.reserve(40);
    EXPECT_GE(v.capacity(), 40u);
    EXPECT_EQ(0u, v.n);

    Rng rng(2121);
    auto ctx = std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)>(BN_CTX_new(), BN_CTX_free);
    for (int round = 0; round < 300; ++round) {
        const vlong x = randomValue(rng, 300), y = randomValue(rng, 300);
        // keep is a bit count up to 640. That exceeds the largest 600-bit product, so both
        // truncated and full products are checked.
        const unsigned keep = static_cast<unsigned>(rng.range(0, 640));
        vlong_value xv, yv, product, expectedWords;
        loadWords(x, xv);
        loadWords(y, yv);
        // fast_mul keeps only the low keep bits of the product.
        product.fast_mul(xv, yv, keep);
        BnPtr expected = bn();
        BN_mul(expected.get(), toBn(x).get(), toBn(y).get(), ctx.get());
        // The reference is masked to the same keep bits. The mask is skipped when the product is
        // already shorter than keep.
        if (static_cast<int>(keep) < BN_num_bits(expected.get())) BN_mask_bits(expected.get(), static_cast<int>(keep));
        loadWords(fromBn(expected.get()), expectedWords);
        // n must match as well, so zero words left at the top after truncation are dropped.
        ASSERT_EQ(expectedWords.n, product.n) << "keep " << keep;
        EXPECT_EQ(0, product.cf(expectedWords)) << "keep " << keep;
        // In place: the result may be one of the operands.
        xv.fast_mul(xv, yv, keep);
        EXPECT_EQ(0, xv.cf(product));
    }
}

// Bit lengths of the modulus and exponent, and whether the modulus is odd.
struct ModexpCase {
    int modulusBits;
    int exponentBits;
    bool odd;
};

TEST(Modexp, MatchesBnModExp) {
    Rng rng(2222);
    auto ctx = std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)>(BN_CTX_new(), BN_CTX_free);
    // Sizes sit on and around 32-bit word edges (31, 32, 33, 64, 65) and at common Diffie-Hellman
    // sizes. The last two rows use even moduli.
    const ModexpCase cases[] = {{2, 5, true},      {31, 40, true},    {32, 33, true},    {33, 70, true},
                                {64, 64, true},    {65, 160, true},   {127, 200, true},  {512, 160, true},
                                {1024, 160, true}, {1536, 160, true}, {2048, 160, true}, {1000, 1000, true},
                                {2050, 300, true}, {64, 50, false},   {200, 100, false}};
    for (const auto& c : cases) {
        for (int round = 0; round < 12; ++round) {
            Bytes mb = rng.bytes(static_cast<size_t>((c.modulusBits + 7) / 8));
            const int topBit = (c.modulusBits - 1) % 8;
            // Sets bit topBit of the first byte and clears the bits above it, so m has exactly
            // modulusBits bits. For 33 bits that gives 5 bytes with the first byte 0x01.
            mb[0] = static_cast<unsigned char>((mb[0] & ((1u << topBit) - 1)) | (1u << topBit));
            if (c.odd)
                mb.back() |= 1;
            else
                mb.back() &= 0xFE;
            const vlong m(mb.data(), static_cast<unsigned>(mb.size()));
            // Bases below the modulus, and sometimes above it.
            const vlong x = randomValue(rng, round % 4 == 0 ? c.modulusBits + 40 : c.modulusBits - 1);
            // Rounds 0 and 1 use the exponents 0 and 1 before random ones take over.
            const vlong e = round == 0 ? vlong(0) : round == 1 ? vlong(1) : randomValue(rng, c.exponentBits);
            BnPtr expected = bn();
            ASSERT_EQ(1, BN_mod_exp(expected.get(), toBn(x).get(), toBn(e).get(), toBn(m).get(), ctx.get()));
            const vlong got = modexp(x, e, m);
            EXPECT_EQ(dec(expected.get()), dec(got))
                << "modulus bits " << c.modulusBits << " x " << dec(x) << " e " << dec(e) << " m " << dec(m);
            // The byte form carries whole words only.
            EXPECT_EQ(4 * ((BN_num_bytes(expected.get()) + 3) / 4), static_cast<int>(got.size()));
            // The Montgomery path is compared only for odd moduli of at most 512 bits, in the
            // first three rounds.
            if (c.odd && c.modulusBits <= 512 && round < 3) {
                monty mont(m);
                EXPECT_EQ(dec(expected.get()), dec(mont.exp(x, e)));
            }
        }
    }
}

TEST(Modexp, SmallKnownValues) {
    EXPECT_EQ("23", modexp(vlong(2), vlong(10), vlong(1001)).print());
    EXPECT_EQ("1", modexp(vlong(123456), vlong(0), vlong(1001)).print());
    // 0 to the power 0 gives 1 for modulus 7. Modulus 1 gives 0 even with exponent 0.
    EXPECT_EQ("1", modexp(vlong(0), vlong(0), vlong(7)).print());
    EXPECT_EQ("0", modexp(vlong(0), vlong(5), vlong(7)).print());
    EXPECT_EQ("0", modexp(vlong(9), vlong(0), vlong(1)).print());
    EXPECT_EQ("4", modexp(vlong(3), vlong(2), vlong(5)).print());
    EXPECT_EQ("1", modexp(vlong(3), vlong(0), vlong(10)).print());
}

TEST(Montgomery, MulIsProductTimesInverseOfR) {
    Rng rng(2323);
    auto ctx = std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)>(BN_CTX_new(), BN_CTX_free);
    for (int bits : {3, 32, 33, 95, 160, 521}) {
        for (int round = 0; round < 10; ++round) {
            Bytes mb = rng.bytes(static_cast<size_t>((bits + 7) / 8));
            const int topBit = (bits - 1) % 8;
            mb[0] = static_cast<unsigned char>((mb[0] & ((1u << topBit) - 1)) | (1u << topBit));
            mb.back() |= 1;
            const vlong m(mb.data(), static_cast<unsigned>(mb.size()));
            // Both operands are reduced below m before the Montgomery product.
            const vlong x = randomValue(rng, bits) % m, y = randomValue(rng, bits) % m;
            BnPtr R = bn(), Rinv = bn(), expected = bn();
            BN_lshift(R.get(), BN_value_one(), bits);  // R = 2^N, N = bits(m) for odd m > 1
            ASSERT_NE(nullptr, BN_mod_inverse(Rinv.get(), R.get(), toBn(m).get(), ctx.get()));
            BN_mul(expected.get(), toBn(x).get(), toBn(y).get(), ctx.get());
            BN_mod_mul(expected.get(), expected.get(), Rinv.get(), toBn(m).get(), ctx.get());
            monty mont(m);
            vlong product = x;
            // mul replaces product with x times y times the inverse of R, modulo m, which is what
            // the BN computation above builds.
            mont.mul(product, y);
            EXPECT_EQ(dec(expected.get()), dec(product)) << "m " << dec(m);
        }
    }
}

TEST(GcdModinv, MatchBn) {
    Rng rng(2424);
    auto ctx = std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)>(BN_CTX_new(), BN_CTX_free);
    int inverses = 0, noInverse = 0;
    for (int round = 0; round < 400; ++round) {
        const int bits = round % 2 ? 64 : 700;
        vlong a = randomValue(rng, bits), m = randomValue(rng, bits);
        // Multiplying a by 6 and m by 4 makes both even, so these rounds have a common factor and
        // no inverse.
        if (round % 5 == 0) {  // force a common factor now and then
            a = a * vlong(6);
            m = m * vlong(4);
        }
        // A modulus of 0 or 1 is skipped.
        if (m <= vlong(1)) continue;
        BnPtr g = bn(), inv = bn();
        BN_gcd(g.get(), toBn(a).get(), toBn(m).get(), ctx.get());
        EXPECT_EQ(dec(g.get()), dec(gcd(a, m)));
        const bool exists = BN_mod_inverse(inv.get(), toBn(a).get(), toBn(m).get(), ctx.get()) != nullptr;
        const vlong got = modinv(a, m);
        if (exists) {
            EXPECT_EQ(dec(inv.get()), dec(got));
            ++inverses;
        } else {
            // Where BN finds no inverse, modinv must return zero.
            EXPECT_TRUE(got.is_zero());
            ++noInverse;
        }
    }
    // The counts confirm that the random inputs reached both outcomes, each more than 50 times.
    EXPECT_GT(inverses, 50);
    EXPECT_GT(noInverse, 50);
    // gcd with a zero argument gives the other argument: 0 for (0, 0) and 12 for (0, 12).
    EXPECT_EQ("0", gcd(vlong(0), vlong(0)).print());
    EXPECT_EQ("12", gcd(vlong(0), vlong(12)).print());
}

TEST(VlongText, ConversionsMatchBn) {
    Rng rng(2525);
    for (int round = 0; round < 200; ++round) {
        const vlong v = randomValue(rng, 500, true);
        const BnPtr b = toBn(v);
        EXPECT_EQ(dec(b.get()), v.print(10));
        // Decimal text from print(10) must read back to the same value through from_ascii.
        EXPECT_EQ(0, from_ascii(v.print(10).c_str()).cf(v));
        // Signed values must round-trip through print and from_str in bases 2, 7, 16 and 36.
        for (unsigned base : {2u, 7u, 16u, 36u}) EXPECT_EQ(0, from_str(v.print(base).c_str(), base).cf(v)) << base;
        char* hex = BN_bn2hex(b.get());
        // BN_bn2hex writes uppercase digits and a leading minus for negatives, and from_str must
        // read that form too.
        EXPECT_EQ(0, from_str(hex, 16).cf(v)) << hex;
        OPENSSL_free(hex);
    }
    EXPECT_EQ("255", from_str("ff", 16).print());
    EXPECT_EQ("255", from_str("FFz9", 16).print());  // reading stops at the first non-digit
    EXPECT_EQ("-10", from_str("-1010", 2).print());
    // Base 37 is outside the accepted bases and yields 0.
    EXPECT_EQ("0", from_str("123", 37).print());
    // print(16) writes lowercase digits.
    EXPECT_EQ("ff", vlong(255).print(16));
    EXPECT_EQ("0", vlong(0).print());
}

}  // namespace
