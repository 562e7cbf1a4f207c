// Arbitrary-precision integers stored as 32-bit words: storage, arithmetic, division,
// text and byte forms, gcd and inverse. Modular exponentiation is in montgomery.cpp.

#include "crypto/vlong.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace vuvozez {

namespace {

typedef std::uint64_t u64;

// The builtin is undefined for zero, so zero is mapped to 32 leading zeros.
unsigned count_leading_zeros(std::uint32_t w) { return w == 0 ? 32u : static_cast<unsigned>(__builtin_clz(w)); }

}  // namespace

// ---- flex_unit ----------------------------------------------------------------------------

flex_unit::~flex_unit() {
    // The whole capacity z is wiped, not only the n words in use, because words past n may still
    // hold old digits.
    if (a != nullptr) {
        OPENSSL_cleanse(a, z * sizeof(std::uint32_t));
        delete[] a;
    }
}

// Capacity grows to at least one and a half times its old size so that repeated growth stays
// cheap. Example: z 4 and k 5 give capacity 6; z 0 and k 3 give 3. Only the n used words are
// copied, and the old buffer is wiped before it is freed.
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

// Keeps the rule that the top used word is non-zero, so zero is n == 0 and comparing word counts
// compares sizes.
void flex_unit::trim() {
    while (n > 0 && a[n - 1] == 0) --n;
}

// Swaps the buffer, capacity and length without copying any digits.
void flex_unit::swap_storage(flex_unit& other) {
    std::swap(a, other.a);
    std::swap(z, other.z);
    std::swap(n, other.n);
}

// Inside the used words, writing zero may shorten n through trim. Past n, a zero is skipped
// because it is already implied; otherwise the gap is zero-filled. Example: n 1 and set(3, x) zero
// a[1] and a[2] and give n 4.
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

// Gives x times y modulo 2^keepBits. a is cleared before x and y are read, so when either input is
// this object the product is built in a temporary and then swapped in.
void flex_unit::fast_mul(const flex_unit& x, const flex_unit& y, unsigned keepBits) {
    if (&x == this || &y == this) {
        flex_unit product;
        product.fast_mul(x, y, keepBits);
        swap_storage(product);
        return;
    }
    // Example: keepBits 40 gives limit 2 words, and the mask below keeps only the low 8 bits of
    // the top word.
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
        // The carry stops at limit, which drops product bits past keepBits.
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

// A zero value reports 32, the same as a zero word.
unsigned vlong_value::leading_zeros() const { return n == 0 ? 32 : count_leading_zeros(a[n - 1]); }

// Compares magnitudes only. Because of the trim rule, more words always means a larger value.
int vlong_value::cf(const vlong_value& x) const {
    if (n != x.n) return n > x.n ? 1 : -1;
    for (unsigned i = n; i-- > 0;) {
        if (a[i] != x.a[i]) return a[i] > x.a[i] ? 1 : -1;
    }
    return 0;
}

// One extra word is reserved for the final carry, and trim drops it when the carry is zero.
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

// Runs over this value's words only, so callers keep x no larger than this value; each caller
// first checks with cf.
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

// The loop runs downwards so that writing at i + wordShift never overwrites a word not yet read;
// word n collects the bits shifted out of the top. Example: count 33 moves words up one place and
// bits up one.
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

// The loop runs upwards because each read at i + wordShift is at or above the write at i. A shift
// of n or more words gives zero.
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

// A keep width of every word of both operands means the product is never truncated.
void vlong_value::mul(const vlong_value& x, const vlong_value& y) { fast_mul(x, y, 32 * (x.n + y.n)); }

// Works on copies, so x or y may be this object or remainder. Example: 13 divided by 3 gives shift
// 2 and divisor 12; 13 minus 12 sets quotient bit 2 and leaves 1; the divisors 6 and 3 are both
// larger than 1, so the quotient is 4 and the remainder 1.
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

// The self-copy guard matters because reserve may reallocate the source buffer.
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

// Divides from the top word down. rest stays below divisor, so (rest << 32) | a[i] fits in 64 bits
// and each quotient word fits in 32. Returns the remainder.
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

// The addend enters as the first carry, so a zero value with factor 10 and addend 7 runs no loop
// and set(0, 7) gives 7.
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

// bytes are big-endian: word i holds the four bytes ending 4i from the end. Example: 01 02 03 04
// 05 give word 0 = 0x02030405 and word 1 = 0x01. Leading zero bytes leave no words, because set
// skips zeros.
vlong::vlong(const unsigned char* bytes, unsigned length) : value(new vlong_value) {
    value->reserve((length + 3) / 4);
    for (unsigned i = 0; i * 4 < length; ++i) {
        std::uint32_t word = 0;
        for (unsigned k = 0; k < 4 && i * 4 + k < length; ++k)
            word |= std::uint32_t{bytes[length - 1 - (i * 4 + k)]} << (8 * k);
        value->set(i, word);
    }
}

// Copies share one vlong_value; share counts the extra owners, and 0 means a single owner.
vlong::vlong(const vlong& x) : value(x.value), negative(x.negative) { ++value->share; }

// When both already share a value only the sign is copied. Otherwise the old value is released, by
// decrementing share or by deleting it when this was the sole owner.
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

// Copy-on-write: before a change, a shared value is replaced by a private copy, and the shared one
// loses one owner.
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

// Equal effective signs add magnitudes and keep x's sign. Otherwise the smaller magnitude is
// subtracted from the larger, and the result takes that operand's sign. Example: 3 minus 8 makes
// ySign 1, so 8 - 3 = 5 takes sign 1, giving -5.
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

// Divides magnitudes, so the quotient is truncated toward zero: -7 / 2 gives -3.
vlong operator/(const vlong& x, const vlong& y) {
    vlong quotient, remainder;
    quotient.value->divide(*x.value, *y.value, *remainder.value);
    quotient.negative = x.negative ^ y.negative;
    quotient.normalize_sign();
    return quotient;
}

// The remainder takes the dividend's sign: -7 % 2 gives -1, which is why modinv adds m back.
vlong operator%(const vlong& x, const vlong& y) {
    vlong quotient, remainder;
    quotient.value->divide(*x.value, *y.value, *remainder.value);
    remainder.negative = x.negative;
    remainder.normalize_sign();
    return remainder;
}

// The copy shares storage, and writable detaches it before shifting.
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

// Different signs decide the order at once; with equal signs, a negative pair reverses the
// magnitude comparison.
int vlong::cf(const vlong& x) const {
    if (negative != x.negative) return negative ? -1 : 1;
    const int c = value->cf(*x.value);
    return negative ? -c : c;
}

// Bytes in the used words, always a multiple of 4.
unsigned vlong::size() const { return 4 * value->n; }

// Writes big-endian, right-aligned and zero-filled. Example: 0x0102 into 8 bytes gives 00 00 00 00
// 00 00 01 02. When length is below four bytes per word, the buffer is left all zero.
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

// Digits come out least significant first from divide_small, and the minus sign is added before
// the reverse so it ends up in front. Example: 255 in base 16 gives the remainders 15 and 15, so
// "ff".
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

// Letters of either case count as digits; parsing stops at the first character that is not a digit
// in base. Text with no digits, or a null pointer, gives zero.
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
    // A minus sign in front of zero still gives plain zero.
    if (minus && !r.is_zero()) r = vlong(0) - r;
    return r;
}

vlong from_ascii(const char* text) { return from_str(text, 10); }

vlong from_hex(const unsigned char* bytes, unsigned length) { return vlong(bytes, length); }

// Euclid on absolute values; gcd(0, 0) is 0. Example: gcd(12, 18) runs 12 % 18 = 12, 18 % 12 = 6,
// 12 % 6 = 0, giving 6.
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

// Returns 0 when m is 1 or less, or when a and m share a factor. Example: modinv(3, 7) ends with
// r0 1 and t0 -2, which becomes 5, and 3 * 5 = 15 ≡ 1 mod 7.
vlong modinv(const vlong& a, const vlong& m) {
    const vlong one(1);
    if (m <= one) return vlong(0);
    vlong reduced = a % m;
    // % follows the dividend's sign, so a negative a reduces to a negative value that has to be
    // lifted into [0, m).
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
    // r0 ends as the gcd, and an inverse exists only when it is 1.
    if (r0 != one) return vlong(0);
    if (t0.is_negative()) t0 += m;
    return t0;
}

}  // namespace vuvozez
