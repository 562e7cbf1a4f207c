#pragma once
// Arbitrary-precision integers on 32-bit words, with modular exponentiation by
// Montgomery's method. The module needs them for Diffie-Hellman: a big-endian byte
// string in, modexp, and the byte form back out.

#include <cstdint>
#include <string>

namespace vuvozez {

// Growable array of 32-bit words, least significant first. n counts the words in use
// and never includes a zero top word. Words are wiped when the storage is released.
class flex_unit {
public:
    flex_unit() = default;
    ~flex_unit();
    flex_unit(const flex_unit&) = delete;
    flex_unit& operator=(const flex_unit&) = delete;

    unsigned n = 0;  // words in use

    std::uint32_t get(unsigned i) const { return i < n ? a[i] : 0; }
    // Grows as needed, zero-filling skipped words; a zero top word lowers n.
    void set(unsigned i, std::uint32_t x);
    void reserve(unsigned k);
    void clear() { n = 0; }
    // this = (x * y) mod 2^keepBits; this may be x or y.
    void fast_mul(const flex_unit& x, const flex_unit& y, unsigned keepBits);

    const std::uint32_t* words() const { return a; }
    unsigned capacity() const { return z; }

protected:
    void trim();
    void swap_storage(flex_unit& other);

    std::uint32_t* a = nullptr;  // storage
    unsigned z = 0;              // capacity in words
};

// A magnitude with a share count (the number of vlongs beyond the first that use it).
class vlong_value : public flex_unit {
public:
    unsigned share = 0;

    bool is_zero() const { return n == 0; }
    bool is_even() const { return (get(0) & 1) == 0; }
    bool test(unsigned bit) const { return (get(bit / 32) >> (bit % 32)) & 1; }
    unsigned bits() const;               // index of the highest set bit + 1; 0 for zero
    unsigned leading_zeros() const;      // zero bits above the highest set bit in the top word
    int cf(const vlong_value& x) const;  // -1, 0, 1
    void add(const vlong_value& x);
    void subtract(const vlong_value& x);  // requires x <= this
    void shl();                           // one bit
    void shr();                           // one bit
    void shr(unsigned words);
    void shl_bits(unsigned count);
    void shr_bits(unsigned count);
    void mul(const vlong_value& x, const vlong_value& y);
    // this = x / y, remainder = x % y; y must not be zero. Any of the three may alias.
    void divide(const vlong_value& x, const vlong_value& y, vlong_value& remainder);
    void copy(const vlong_value& x);
    void init(std::uint32_t k);
    // Divides by a small non-zero number in place and returns the remainder.
    std::uint32_t divide_small(std::uint32_t divisor);
    void mul_small_add(std::uint32_t factor, std::uint32_t addend);
    explicit operator std::uint32_t() const { return get(0); }
};

// Signed integer sharing its magnitude between copies until one of them is written.
// The module uses only non-negative values; division truncates toward zero and a
// remainder takes the sign of the dividend. Division by zero throws std::domain_error.
class vlong {
public:
    vlong(std::uint32_t x = 0);
    // Unsigned big-endian bytes; any length.
    vlong(const unsigned char* bytes, unsigned length);
    vlong(const vlong& x);
    vlong& operator=(const vlong& x);
    ~vlong();

    vlong& operator+=(const vlong& x);
    vlong& operator-=(const vlong& x);
    friend vlong operator+(const vlong& x, const vlong& y);
    friend vlong operator-(const vlong& x, const vlong& y);
    friend vlong operator*(const vlong& x, const vlong& y);
    friend vlong operator/(const vlong& x, const vlong& y);
    friend vlong operator%(const vlong& x, const vlong& y);
    vlong operator<<(unsigned count) const;
    vlong operator>>(unsigned count) const;

    int cf(const vlong& x) const;  // signed comparison: -1, 0, 1
    friend bool operator==(const vlong& x, const vlong& y) { return x.cf(y) == 0; }
    friend bool operator!=(const vlong& x, const vlong& y) { return x.cf(y) != 0; }
    friend bool operator<(const vlong& x, const vlong& y) { return x.cf(y) < 0; }
    friend bool operator>(const vlong& x, const vlong& y) { return x.cf(y) > 0; }
    friend bool operator<=(const vlong& x, const vlong& y) { return x.cf(y) <= 0; }
    friend bool operator>=(const vlong& x, const vlong& y) { return x.cf(y) >= 0; }

    // 4 bytes per word in use, so the byte form may begin with up to three zero bytes.
    unsigned size() const;
    // Zero-fills buffer, then writes the magnitude big-endian, right-aligned, when it
    // fits (length >= size()); a buffer too short stays all zero.
    void to_hex(unsigned char* buffer, unsigned length) const;
    // Text in base 2 to 36 (other bases print in base 10), '-' first when negative.
    std::string print(unsigned base = 10) const;

    unsigned bits() const { return value->bits(); }
    bool is_zero() const { return value->is_zero(); }
    bool is_negative() const { return negative != 0; }
    explicit operator std::uint32_t() const { return static_cast<std::uint32_t>(*value); }

private:
    friend class monty;
    friend vlong modexp(const vlong& x, const vlong& e, const vlong& m);

    void docopy();
    const vlong_value& magnitude() const { return *value; }
    vlong_value& writable();  // private copy of the value, ready to be written
    void normalize_sign() {
        if (value->is_zero()) negative = 0;
    }
    static vlong add_signed(const vlong& x, const vlong& y, bool subtract);

    vlong_value* value;
    int negative = 0;
};

// Montgomery arithmetic modulo an odd m: R = 2^N is the smallest power of two not
// below m, R1 = R^-1 mod m, mInv = R - (m^-1 mod R).
class monty {
public:
    explicit monty(const vlong& m);
    // x = x * y * R^-1 mod m, for x and y below m.
    void mul(vlong& x, const vlong& y);
    // x^e mod m.
    vlong exp(const vlong& x, const vlong& e);

private:
    vlong m, R, R1, mInv, T, k;
    unsigned N;
};

// x^e mod m (1 mod m for e = 0). Odd moduli run Montgomery; even ones are reduced by
// division. A negative x is taken modulo m first and a negative e inverts x. m = 0
// throws std::domain_error.
vlong modexp(const vlong& x, const vlong& e, const vlong& m);
// Greatest common divisor of the magnitudes.
vlong gcd(const vlong& x, const vlong& y);
// The inverse of a modulo m in [0, m); 0 when it does not exist or m <= 1.
vlong modinv(const vlong& a, const vlong& m);
// Text in the given base (2 to 36), optionally signed with '-'; reading stops at the
// first character that is not a digit of the base. An unknown base gives 0.
vlong from_str(const char* text, unsigned base);
// Decimal text.
vlong from_ascii(const char* text);
// Same as the byte-string constructor.
vlong from_hex(const unsigned char* bytes, unsigned length);

}  // namespace vuvozez
