// Montgomery arithmetic on vlong: the monty class and modular exponentiation (modexp). With an
// odd modulus, modexp walks the values as 64-bit limbs (pairs of 32-bit words, least significant
// first) with native 128-bit products and a sliding window over the exponent, which gives the same
// results as word-by-word Montgomery arithmetic. Of the big-integer code, this file alone is built
// with full optimisation (crypto/CMakeLists.txt).

#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "crypto/vlong.h"

namespace vuvozez {

namespace {

__extension__ typedef unsigned __int128 u128;
typedef std::uint64_t u64;

void wipe(std::vector<u64>& v) {
    if (!v.empty()) OPENSSL_cleanse(v.data(), v.size() * sizeof(u64));
}

// Montgomery multiplication on 64-bit limbs with R' = 2^(64 s), s limbs of the modulus.
class MontEngine {
public:
    explicit MontEngine(const vlong_value& m) : s((m.n + 1) / 2), mod(s), t(2 * s + 1) {
        load(m, mod.data());
        // -m^-1 mod 2^64 by Newton's iteration; an odd m is its own inverse to 3 bits.
        u64 inverse = mod[0];
        for (int i = 0; i < 5; ++i) inverse *= 2 - mod[0] * inverse;
        m0inv = 0 - inverse;
    }
    ~MontEngine() { wipe(t); }

    unsigned limbs() const { return s; }

    void load(const vlong_value& v, u64* out) const {
        for (unsigned i = 0; i < s; ++i) out[i] = u64{v.get(2 * i)} | (u64{v.get(2 * i + 1)} << 32);
    }

    // r = a * b / R' mod m, for a, b below m; r may be a or b.
    void mul(u64* r, const u64* a, const u64* b) {
        u64* T = t.data();
        std::fill(T, T + 2 * s, 0);
        for (unsigned i = 0; i < s; ++i) {
            const u64 bi = b[i];
            u64 carry = 0;
            u64* row = T + i;
            for (unsigned j = 0; j < s; ++j) {
                const u128 p = u128{a[j]} * bi + row[j] + carry;
                row[j] = static_cast<u64>(p);
                carry = static_cast<u64>(p >> 64);
            }
            row[s] = carry;
        }
        reduce(r);
    }

    // r = a * a / R' mod m; the cross products are formed once and doubled.
    void sqr(u64* r, const u64* a) {
        u64* T = t.data();
        std::fill(T, T + 2 * s, 0);
        for (unsigned i = 0; i + 1 < s; ++i) {
            const u64 ai = a[i];
            u64 carry = 0;
            u64* row = T + i;
            for (unsigned j = i + 1; j < s; ++j) {
                const u128 p = u128{a[j]} * ai + row[j] + carry;
                row[j] = static_cast<u64>(p);
                carry = static_cast<u64>(p >> 64);
            }
            row[s] = carry;
        }
        u64 shifted = 0;
        for (unsigned i = 0; i < 2 * s; ++i) {
            const u64 w = T[i];
            T[i] = (w << 1) | shifted;
            shifted = w >> 63;
        }
        u64 carry = 0;
        for (unsigned i = 0; i < s; ++i) {
            const u128 square = u128{a[i]} * a[i];
            u128 lo = u128{T[2 * i]} + static_cast<u64>(square) + carry;
            T[2 * i] = static_cast<u64>(lo);
            u128 hi = u128{T[2 * i + 1]} + static_cast<u64>(square >> 64) + static_cast<u64>(lo >> 64);
            T[2 * i + 1] = static_cast<u64>(hi);
            carry = static_cast<u64>(hi >> 64);
        }
        reduce(r);
    }

    // x = 2x mod m, for x below m.
    void doubleMod(u64* x) const {
        u64 top = 0;
        for (unsigned i = 0; i < s; ++i) {
            const u64 w = x[i];
            x[i] = (w << 1) | top;
            top = w >> 63;
        }
        if (top != 0 || !below(x)) subtractModulus(x);
    }

private:
    bool below(const u64* x) const {
        for (unsigned i = s; i-- > 0;) {
            if (x[i] != mod[i]) return x[i] < mod[i];
        }
        return false;
    }

    void subtractModulus(u64* x) const {
        u64 borrow = 0;
        for (unsigned i = 0; i < s; ++i) {
            const u128 d = u128{x[i]} - mod[i] - borrow;
            x[i] = static_cast<u64>(d);
            borrow = static_cast<u64>(d >> 64) & 1;
        }
    }

    // r = T / R' mod m for T below m R'.
    void reduce(u64* r) {
        u64* T = t.data();
        const u64* M = mod.data();
        u64 topCarry = 0;
        for (unsigned i = 0; i < s; ++i) {
            const u64 u = T[i] * m0inv;
            u64 carry = 0;
            u64* row = T + i;
            for (unsigned j = 0; j < s; ++j) {
                const u128 p = u128{M[j]} * u + row[j] + carry;
                row[j] = static_cast<u64>(p);
                carry = static_cast<u64>(p >> 64);
            }
            const u128 top = u128{row[s]} + carry + topCarry;
            row[s] = static_cast<u64>(top);
            topCarry = static_cast<u64>(top >> 64);
        }
        std::memcpy(r, T + s, s * sizeof(u64));
        if (topCarry != 0 || !below(r)) subtractModulus(r);
    }

    unsigned s;
    std::vector<u64> mod;
    std::vector<u64> t;
    u64 m0inv = 0;
};

unsigned windowBits(unsigned exponentBits) {
    if (exponentBits > 671) return 6;
    if (exponentBits > 239) return 5;
    if (exponentBits > 79) return 4;
    if (exponentBits > 23) return 3;
    return 1;
}

// out = x^e mod m for an odd m > 1 and x below m.
void montgomeryExp(const vlong_value& x, const vlong_value& e, const vlong_value& m, vlong_value& out) {
    MontEngine engine(m);
    const unsigned s = engine.limbs();

    // R' mod m by doubling 2^(bits(m) - 1), then R'^2 mod m as the Montgomery power
    // (2^64 R')^s, which needs only a few multiplications.
    std::vector<u64> one(s, 0);
    const unsigned mBits = m.bits();
    one[(mBits - 1) / 64] = u64{1} << ((mBits - 1) % 64);
    for (unsigned i = 0; i < 64 * s - mBits + 1; ++i) engine.doubleMod(one.data());
    std::vector<u64> step(one);
    for (unsigned i = 0; i < 64; ++i) engine.doubleMod(step.data());
    std::vector<u64> rr(step);
    unsigned topBit = 31 - static_cast<unsigned>(__builtin_clz(s));
    for (unsigned bit = topBit; bit-- > 0;) {
        engine.sqr(rr.data(), rr.data());
        if ((s >> bit) & 1) engine.mul(rr.data(), rr.data(), step.data());
    }

    std::vector<u64> base(s);
    engine.load(x, base.data());
    engine.mul(base.data(), base.data(), rr.data());

    const unsigned eBits = e.bits();
    const unsigned w = windowBits(eBits);
    const unsigned tableSize = 1u << (w - 1);
    std::vector<u64> table(static_cast<size_t>(tableSize) * s);  // base^1, base^3, base^5, ...
    std::copy(base.begin(), base.end(), table.begin());
    if (tableSize > 1) {
        std::vector<u64> square(s);
        engine.sqr(square.data(), base.data());
        for (unsigned i = 1; i < tableSize; ++i) engine.mul(&table[i * s], &table[(i - 1) * s], square.data());
        wipe(square);
    }

    std::vector<u64> acc(one);
    bool started = false;
    for (int i = static_cast<int>(eBits) - 1; i >= 0;) {
        if (!e.test(static_cast<unsigned>(i))) {
            if (started) engine.sqr(acc.data(), acc.data());
            --i;
            continue;
        }
        int low = std::max(i - static_cast<int>(w) + 1, 0);
        while (!e.test(static_cast<unsigned>(low))) ++low;
        unsigned window = 0;
        for (int k = i; k >= low; --k) window = (window << 1) | (e.test(static_cast<unsigned>(k)) ? 1u : 0u);
        const u64* power = &table[(window >> 1) * s];
        if (started) {
            for (int k = i; k >= low; --k) engine.sqr(acc.data(), acc.data());
            engine.mul(acc.data(), acc.data(), power);
        } else {
            std::copy(power, power + s, acc.begin());
            started = true;
        }
        i = low - 1;
    }

    // Leave the Montgomery domain: multiply by plain 1.
    std::vector<u64> plainOne(s, 0);
    plainOne[0] = 1;
    engine.mul(acc.data(), acc.data(), plainOne.data());

    out.clear();
    out.reserve(2 * s);
    for (unsigned i = 2 * s; i-- > 0;) {
        const std::uint32_t word = static_cast<std::uint32_t>(acc[i / 2] >> (32 * (i % 2)));
        if (word != 0 || out.n > 0) out.set(i, word);
    }
    wipe(acc);
    wipe(table);
    wipe(base);
    wipe(rr);
    wipe(step);
    wipe(one);
}

}  // namespace

monty::monty(const vlong& modulus) : m(modulus), N(0) {
    const unsigned mBits = m.bits();
    if (mBits > 0) {
        N = mBits;
        // A power of two is its own R.
        if (m.magnitude().n > 0 && (vlong(1) << (mBits - 1)) == m) N = mBits - 1;
    }
    R = vlong(1) << N;
    R1 = modinv(R - m, m);
    mInv = R - modinv(m, R);
}

void monty::mul(vlong& x, const vlong& y) {
    T.writable().fast_mul(x.magnitude(), y.magnitude(), 2 * N);
    k.writable().fast_mul(T.magnitude(), mInv.magnitude(), N);
    vlong_value& result = x.writable();
    result.fast_mul(k.magnitude(), m.magnitude(), 2 * N);
    result.add(T.magnitude());
    result.shr_bits(N);
    if (result.cf(m.magnitude()) >= 0) result.subtract(m.magnitude());
    x.negative = 0;
}

vlong monty::exp(const vlong& x, const vlong& e) { return modexp(x, e, m); }

vlong modexp(const vlong& x, const vlong& e, const vlong& m) {
    if (m.is_zero()) throw std::domain_error("modexp with a zero modulus");
    const vlong modulus = m.is_negative() ? vlong(0) - m : m;
    if (modulus == vlong(1)) return vlong(0);
    vlong base = x;
    if (base.is_negative() || base >= modulus) {
        base = base % modulus;
        if (base.is_negative()) base += modulus;
    }
    vlong exponent = e;
    if (exponent.is_negative()) {
        base = modinv(base, modulus);
        exponent = vlong(0) - exponent;
    }
    if (modulus.magnitude().is_even()) {
        vlong result(1);
        vlong power = base;
        const unsigned eBits = exponent.bits();
        for (unsigned i = 0; i < eBits; ++i) {
            if (exponent.magnitude().test(i)) result = result * power % modulus;
            if (i + 1 < eBits) power = power * power % modulus;
        }
        return result;
    }
    vlong result;
    montgomeryExp(base.magnitude(), exponent.magnitude(), modulus.magnitude(), *result.value);
    return result;
}

}  // namespace vuvozez
