// Arbitrary-precision integers. Values are stored as 32-bit words; modular
// exponentiation with an odd modulus walks them as 64-bit limbs (pairs of words,
// least significant first) with native 128-bit products and a sliding window over
// the exponent, which gives the same results as word-by-word Montgomery arithmetic.

#include "crypto/vlong.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace vuvozez {

namespace {

__extension__ typedef unsigned __int128 u128;
typedef std::uint64_t u64;

unsigned count_leading_zeros(std::uint32_t w) { return w == 0 ? 32u : static_cast<unsigned>(__builtin_clz(w)); }

void wipe(std::vector<u64>& v) {
    if (!v.empty()) OPENSSL_cleanse(v.data(), v.size() * sizeof(u64));
}

}  // namespace

// ---- flex_unit ----------------------------------------------------------------------------

flex_unit::~flex_unit() {
    if (a != nullptr) {
        OPENSSL_cleanse(a, z * sizeof(std::uint32_t));
        delete[] a;
    }
}

void flex_unit::reserve(unsigned k) {
    if (k <= z) return;
    const unsigned capacity = std::max(k, z + z / 2);
    std::uint32_t* grown = new std::uint32_t[capacity];
    if (n > 0) std::memcpy(grown, a, n * sizeof(std::uint32_t));
    if (a != nullptr) {
        OPENSSL_cleanse(a, z * sizeof(std::uint32_t));
        delete[] a;
    }
    a = grown;
    z = capacity;
}

void flex_unit::trim() {
    while (n > 0 && a[n - 1] == 0) --n;
}

void flex_unit::swap_storage(flex_unit& other) {
    std::swap(a, other.a);
    std::swap(z, other.z);
    std::swap(n, other.n);
}

void flex_unit::set(unsigned i, std::uint32_t x) {
    if (i < n) {
        a[i] = x;
        if (x == 0) trim();
        return;
    }
    if (x == 0) return;
    reserve(i + 1);
    for (unsigned j = n; j < i; ++j) a[j] = 0;
    a[i] = x;
    n = i + 1;
}

void flex_unit::fast_mul(const flex_unit& x, const flex_unit& y, unsigned keepBits) {
    if (&x == this || &y == this) {
        flex_unit product;
        product.fast_mul(x, y, keepBits);
        swap_storage(product);
        return;
    }
    const unsigned limit = keepBits / 32 + (keepBits % 32 != 0 ? 1 : 0);
    reserve(limit);
    for (unsigned i = 0; i < limit; ++i) a[i] = 0;
    for (unsigned i = 0; i < x.n && i < limit; ++i) {
        const u64 xi = x.a[i];
        u64 carry = 0;
        unsigned j = i;
        const unsigned end = std::min(i + y.n, limit);
        for (; j < end; ++j) {
            const u64 p = xi * y.a[j - i] + a[j] + carry;
            a[j] = static_cast<std::uint32_t>(p);
            carry = p >> 32;
        }
        for (; carry != 0 && j < limit; ++j) {
            const u64 p = u64{a[j]} + carry;
            a[j] = static_cast<std::uint32_t>(p);
            carry = p >> 32;
        }
    }
    if (keepBits % 32 != 0 && limit > 0) a[limit - 1] &= (1u << (keepBits % 32)) - 1;
    n = limit;
    trim();
}

// ---- vlong_value ---------------------------------------------------------------------------

unsigned vlong_value::bits() const { return n == 0 ? 0 : 32 * n - count_leading_zeros(a[n - 1]); }

unsigned vlong_value::leading_zeros() const { return n == 0 ? 32 : count_leading_zeros(a[n - 1]); }

int vlong_value::cf(const vlong_value& x) const {
    if (n != x.n) return n > x.n ? 1 : -1;
    for (unsigned i = n; i-- > 0;) {
        if (a[i] != x.a[i]) return a[i] > x.a[i] ? 1 : -1;
    }
    return 0;
}

void vlong_value::add(const vlong_value& x) {
    const unsigned top = std::max(n, x.n);
    reserve(top + 1);
    u64 carry = 0;
    for (unsigned i = 0; i < top; ++i) {
        carry += u64{get(i)} + x.get(i);
        a[i] = static_cast<std::uint32_t>(carry);
        carry >>= 32;
    }
    a[top] = static_cast<std::uint32_t>(carry);
    n = top + 1;
    trim();
}

void vlong_value::subtract(const vlong_value& x) {
    u64 borrow = 0;
    for (unsigned i = 0; i < n; ++i) {
        const u64 d = u64{a[i]} - x.get(i) - borrow;
        a[i] = static_cast<std::uint32_t>(d);
        borrow = (d >> 32) & 1;
    }
    trim();
}

void vlong_value::shl() { shl_bits(1); }
void vlong_value::shr() { shr_bits(1); }
void vlong_value::shr(unsigned words) { shr_bits(32 * words); }

void vlong_value::shl_bits(unsigned count) {
    if (n == 0 || count == 0) return;
    const unsigned wordShift = count / 32;
    const unsigned bitShift = count % 32;
    const unsigned top = n + wordShift + 1;
    reserve(top);
    for (unsigned i = n + 1; i-- > 0;) {
        const std::uint32_t high = i < n ? a[i] : 0;
        const std::uint32_t low = i > 0 ? a[i - 1] : 0;
        a[i + wordShift] = bitShift == 0 ? high : (high << bitShift) | (low >> (32 - bitShift));
    }
    for (unsigned i = 0; i < wordShift; ++i) a[i] = 0;
    n = top;
    trim();
}

void vlong_value::shr_bits(unsigned count) {
    const unsigned wordShift = count / 32;
    const unsigned bitShift = count % 32;
    if (wordShift >= n) {
        n = 0;
        return;
    }
    const unsigned top = n - wordShift;
    for (unsigned i = 0; i < top; ++i) {
        const std::uint32_t low = a[i + wordShift];
        const std::uint32_t high = i + wordShift + 1 < n ? a[i + wordShift + 1] : 0;
        a[i] = bitShift == 0 ? low : (low >> bitShift) | (high << (32 - bitShift));
    }
    n = top;
    trim();
}

void vlong_value::mul(const vlong_value& x, const vlong_value& y) { fast_mul(x, y, 32 * (x.n + y.n)); }

void vlong_value::divide(const vlong_value& x, const vlong_value& y, vlong_value& remainder) {
    if (y.is_zero()) throw std::domain_error("vlong division by zero");
    vlong_value rest;
    rest.copy(x);
    vlong_value divisor;
    divisor.copy(y);
    vlong_value quotient;
    if (rest.cf(divisor) >= 0) {
        // Binary long division: align the divisor with the dividend's top bit, then
        // subtract and shift back one bit at a time.
        const unsigned shift = rest.bits() - divisor.bits();
        divisor.shl_bits(shift);
        quotient.reserve(shift / 32 + 1);
        for (unsigned i = shift + 1; i-- > 0;) {
            if (rest.cf(divisor) >= 0) {
                rest.subtract(divisor);
                quotient.set(i / 32, quotient.get(i / 32) | (1u << (i % 32)));
            }
            divisor.shr();
        }
    }
    swap_storage(quotient);
    remainder.swap_storage(rest);
}

void vlong_value::copy(const vlong_value& x) {
    if (&x == this) return;
    reserve(x.n);
    if (x.n > 0) std::memcpy(a, x.a, x.n * sizeof(std::uint32_t));
    n = x.n;
}

void vlong_value::init(std::uint32_t k) {
    clear();
    set(0, k);
}

std::uint32_t vlong_value::divide_small(std::uint32_t divisor) {
    u64 rest = 0;
    for (unsigned i = n; i-- > 0;) {
        const u64 current = (rest << 32) | a[i];
        a[i] = static_cast<std::uint32_t>(current / divisor);
        rest = current % divisor;
    }
    trim();
    return static_cast<std::uint32_t>(rest);
}

void vlong_value::mul_small_add(std::uint32_t factor, std::uint32_t addend) {
    u64 carry = addend;
    for (unsigned i = 0; i < n; ++i) {
        const u64 p = u64{a[i]} * factor + carry;
        a[i] = static_cast<std::uint32_t>(p);
        carry = p >> 32;
    }
    trim();
    if (carry != 0) set(n, static_cast<std::uint32_t>(carry));
}

// ---- vlong ---------------------------------------------------------------------------------

vlong::vlong(std::uint32_t x) : value(new vlong_value) { value->init(x); }

vlong::vlong(const unsigned char* bytes, unsigned length) : value(new vlong_value) {
    value->reserve((length + 3) / 4);
    for (unsigned i = 0; i * 4 < length; ++i) {
        std::uint32_t word = 0;
        for (unsigned k = 0; k < 4 && i * 4 + k < length; ++k)
            word |= std::uint32_t{bytes[length - 1 - (i * 4 + k)]} << (8 * k);
        value->set(i, word);
    }
}

vlong::vlong(const vlong& x) : value(x.value), negative(x.negative) { ++value->share; }

vlong& vlong::operator=(const vlong& x) {
    if (value == x.value) {
        negative = x.negative;
        return *this;
    }
    if (value->share > 0)
        --value->share;
    else
        delete value;
    value = x.value;
    ++value->share;
    negative = x.negative;
    return *this;
}

vlong::~vlong() {
    if (value->share > 0)
        --value->share;
    else
        delete value;
}

void vlong::docopy() {
    if (value->share == 0) return;
    vlong_value* own = new vlong_value;
    own->copy(*value);
    --value->share;
    value = own;
}

vlong_value& vlong::writable() {
    docopy();
    return *value;
}

vlong vlong::add_signed(const vlong& x, const vlong& y, bool subtract) {
    const int ySign = y.negative ^ (subtract ? 1 : 0);
    vlong r;
    vlong_value& rv = *r.value;
    if (x.negative == ySign) {
        rv.copy(*x.value);
        rv.add(*y.value);
        r.negative = x.negative;
    } else if (x.value->cf(*y.value) >= 0) {
        rv.copy(*x.value);
        rv.subtract(*y.value);
        r.negative = x.negative;
    } else {
        rv.copy(*y.value);
        rv.subtract(*x.value);
        r.negative = ySign;
    }
    r.normalize_sign();
    return r;
}

vlong& vlong::operator+=(const vlong& x) { return *this = add_signed(*this, x, false); }
vlong& vlong::operator-=(const vlong& x) { return *this = add_signed(*this, x, true); }
vlong operator+(const vlong& x, const vlong& y) { return vlong::add_signed(x, y, false); }
vlong operator-(const vlong& x, const vlong& y) { return vlong::add_signed(x, y, true); }

vlong operator*(const vlong& x, const vlong& y) {
    vlong r;
    r.value->mul(*x.value, *y.value);
    r.negative = x.negative ^ y.negative;
    r.normalize_sign();
    return r;
}

vlong operator/(const vlong& x, const vlong& y) {
    vlong quotient, remainder;
    quotient.value->divide(*x.value, *y.value, *remainder.value);
    quotient.negative = x.negative ^ y.negative;
    quotient.normalize_sign();
    return quotient;
}

vlong operator%(const vlong& x, const vlong& y) {
    vlong quotient, remainder;
    quotient.value->divide(*x.value, *y.value, *remainder.value);
    remainder.negative = x.negative;
    remainder.normalize_sign();
    return remainder;
}

vlong vlong::operator<<(unsigned count) const {
    vlong r(*this);
    r.writable().shl_bits(count);
    return r;
}

vlong vlong::operator>>(unsigned count) const {
    vlong r(*this);
    r.writable().shr_bits(count);
    r.normalize_sign();
    return r;
}

int vlong::cf(const vlong& x) const {
    if (negative != x.negative) return negative ? -1 : 1;
    const int c = value->cf(*x.value);
    return negative ? -c : c;
}

unsigned vlong::size() const { return 4 * value->n; }

void vlong::to_hex(unsigned char* buffer, unsigned length) const {
    if (buffer == nullptr) return;
    std::memset(buffer, 0, length);
    const unsigned words = value->n;
    if (words == 0 || length < 4 * words) return;
    for (unsigned i = 0; i < words; ++i) {
        const std::uint32_t w = value->get(i);
        const unsigned last = length - 1 - 4 * i;
        buffer[last] = static_cast<unsigned char>(w);
        buffer[last - 1] = static_cast<unsigned char>(w >> 8);
        buffer[last - 2] = static_cast<unsigned char>(w >> 16);
        buffer[last - 3] = static_cast<unsigned char>(w >> 24);
    }
}

std::string vlong::print(unsigned base) const {
    if (base < 2 || base > 36) base = 10;
    if (value->is_zero()) return "0";
    static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    vlong_value rest;
    rest.copy(*value);
    std::string text;
    while (!rest.is_zero()) text.push_back(digits[rest.divide_small(base)]);
    if (negative) text.push_back('-');
    std::reverse(text.begin(), text.end());
    return text;
}

vlong from_str(const char* text, unsigned base) {
    vlong r;
    if (text == nullptr || base < 2 || base > 36) return r;
    bool minus = false;
    if (*text == '-') {
        minus = true;
        ++text;
    }
    vlong_value magnitude;
    for (; *text != '\0'; ++text) {
        const char c = *text;
        unsigned digit;
        if (c >= '0' && c <= '9')
            digit = static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'z')
            digit = static_cast<unsigned>(c - 'a') + 10;
        else if (c >= 'A' && c <= 'Z')
            digit = static_cast<unsigned>(c - 'A') + 10;
        else
            break;
        if (digit >= base) break;
        magnitude.mul_small_add(base, digit);
    }
    // Rebuild through the byte form so that r owns a fresh value.
    std::vector<unsigned char> bytes(4 * magnitude.n);
    for (unsigned i = 0; i < magnitude.n; ++i) {
        const std::uint32_t w = magnitude.get(i);
        for (unsigned k = 0; k < 4; ++k) bytes[bytes.size() - 1 - 4 * i - k] = static_cast<unsigned char>(w >> (8 * k));
    }
    r = vlong(bytes.data(), static_cast<unsigned>(bytes.size()));
    if (minus && !r.is_zero()) r = vlong(0) - r;
    return r;
}

vlong from_ascii(const char* text) { return from_str(text, 10); }

vlong from_hex(const unsigned char* bytes, unsigned length) { return vlong(bytes, length); }

vlong gcd(const vlong& x, const vlong& y) {
    vlong a = x.is_negative() ? vlong(0) - x : x;
    vlong b = y.is_negative() ? vlong(0) - y : y;
    while (!b.is_zero()) {
        vlong r = a % b;
        a = b;
        b = r;
    }
    return a;
}

vlong modinv(const vlong& a, const vlong& m) {
    const vlong one(1);
    if (m <= one) return vlong(0);
    vlong reduced = a % m;
    if (reduced.is_negative()) reduced += m;
    // Extended Euclid keeping only the coefficient of a.
    vlong r0 = m, r1 = reduced;
    vlong t0(0), t1(1);
    while (!r1.is_zero()) {
        const vlong q = r0 / r1;
        const vlong r2 = r0 - q * r1;
        r0 = r1;
        r1 = r2;
        const vlong t2 = t0 - q * t1;
        t0 = t1;
        t1 = t2;
    }
    if (r0 != one) return vlong(0);
    if (t0.is_negative()) t0 += m;
    return t0;
}

// ---- Montgomery arithmetic ------------------------------------------------------------------------

namespace {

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
