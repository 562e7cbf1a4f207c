#pragma once
// Helpers shared by the crypto tests: hex conversion, a seeded byte source and
// OpenSSL reference computations.

#include <openssl/des.h>
#include <openssl/evp.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace zvtest {

using Bytes = std::vector<unsigned char>;

inline Bytes fromHex(const std::string& text) {
    Bytes out;
    int high = -1;
    for (char c : text) {
        int v;
        if (c >= '0' && c <= '9')
            v = c - '0';
        else if (c >= 'a' && c <= 'f')
            v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            v = c - 'A' + 10;
        else
            continue;  // spaces separate groups
        if (high < 0) {
            high = v;
        } else {
            out.push_back(static_cast<unsigned char>(high * 16 + v));
            high = -1;
        }
    }
    return out;
}

inline std::string toHex(const unsigned char* p, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s.push_back(digits[p[i] >> 4]);
        s.push_back(digits[p[i] & 15]);
    }
    return s;
}
inline std::string toHex(const Bytes& b) { return toHex(b.data(), b.size()); }

inline Bytes ascii(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Deterministic inputs: every run of a test sees the same cases.
class Rng {
public:
    explicit Rng(std::uint32_t seed) : engine_(seed) {}
    Bytes bytes(size_t n) {
        Bytes b(n);
        for (auto& x : b) x = static_cast<unsigned char>(engine_());
        return b;
    }
    int range(int low, int high) { return std::uniform_int_distribution<int>(low, high)(engine_); }

private:
    std::mt19937 engine_;
};

// One-shot EVP cipher; padding selects EVP's PKCS #5 padding. Returns false on failure.
inline bool evpCrypt(const EVP_CIPHER* cipher, const Bytes& key, const Bytes& iv, const Bytes& in, bool encrypt,
                     bool padding, Bytes& out) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    out.assign(in.size() + 16, 0);
    int n1 = 0, n2 = 0;
    bool ok =
        EVP_CipherInit_ex(ctx, cipher, nullptr, key.data(), iv.empty() ? nullptr : iv.data(), encrypt ? 1 : 0) == 1 &&
        EVP_CIPHER_CTX_set_padding(ctx, padding ? 1 : 0) == 1 &&
        EVP_CipherUpdate(ctx, out.data(), &n1, in.data(), static_cast<int>(in.size())) == 1 &&
        EVP_CipherFinal_ex(ctx, out.data() + n1, &n2) == 1;
    EVP_CIPHER_CTX_free(ctx);
    out.resize(ok ? static_cast<size_t>(n1 + n2) : 0);
    return ok;
}

// A two-key triple-DES key as the equivalent three-key one (K3 = K1).
inline Bytes threeKey(const Bytes& key) {
    if (key.size() != 16) return key;
    Bytes k = key;
    k.insert(k.end(), key.begin(), key.begin() + 8);
    return k;
}

inline Bytes evpDigest(const EVP_MD* md, const Bytes& data) {
    Bytes out(EVP_MAX_MD_SIZE);
    unsigned int n = 0;
    EVP_Digest(data.data(), data.size(), out.data(), &n, md, nullptr);
    out.resize(n);
    return out;
}

// Pads as padding mode 1 (PKCS #5), 2 (ISO/IEC 9797-1 method 2) or 3 (zeros when
// unaligned) does, so that EVP can encrypt without padding.
inline Bytes padded(Bytes data, std::int32_t padding) {
    const size_t rest = 8 - data.size() % 8;
    switch (padding) {
        case 1: data.insert(data.end(), rest, static_cast<unsigned char>(rest)); break;
        case 2:
            data.push_back(0x80);
            while (data.size() % 8 != 0) data.push_back(0);
            break;
        case 3:
            while (data.size() % 8 != 0) data.push_back(0);
            break;
        default: break;
    }
    return data;
}

// Reference CBC-MAC: last block of triple-DES CBC over the padded data.
inline Bytes referenceMac1(const Bytes& key, const Bytes& data, std::int32_t padding) {
    const Bytes input = padded(data, padding);
    if (input.empty()) return Bytes(8, 0);
    Bytes cipher;
    evpCrypt(EVP_des_ede3_cbc(), threeKey(key), Bytes(8, 0), input, true, false, cipher);
    return Bytes(cipher.end() - 8, cipher.end());
}

// Reference retail MAC: single-DES CBC (K1) over all blocks but the last, then the
// last block through triple-DES CBC with that chaining value as IV.
inline Bytes referenceMac3(const Bytes& key, const Bytes& data, std::int32_t padding) {
    const Bytes input = padded(data, padding);
    DES_key_schedule k1;
    DES_set_key_unchecked(reinterpret_cast<const_DES_cblock*>(const_cast<unsigned char*>(key.data())), &k1);
    if (input.empty()) {
        // No block at all: the zero IV still goes through D(K2), E(K3), which is
        // triple-DES EDE of D(K1) of it.
        Bytes undo(8), out;
        DES_cblock zero = {0};
        DES_ecb_encrypt(&zero, reinterpret_cast<DES_cblock*>(undo.data()), &k1, DES_DECRYPT);
        evpCrypt(EVP_des_ede3_ecb(), threeKey(key), {}, undo, true, false, out);
        return out;
    }
    DES_cblock chain = {0};
    Bytes scratch(input.size());
    if (input.size() > 8) {
        DES_ncbc_encrypt(input.data(), scratch.data(), static_cast<long>(input.size() - 8), &k1, &chain, DES_ENCRYPT);
    }
    Bytes last(input.end() - 8, input.end()), out;
    evpCrypt(EVP_des_ede3_cbc(), threeKey(key), Bytes(chain, chain + 8), last, true, false, out);
    return out;
}

}  // namespace zvtest
