#pragma once
// The card's side of Wardshell secure messaging and PIN checks, computed with OpenSSL directly
// (BN for the group, SHA-1) and the virtual cards' triple-DES and retail MAC, never with the
// module's crypto.

#include <openssl/bn.h>
#include <openssl/sha.h>

#include <memory>
#include <optional>
#include <string>

#include "sim/card_crypto.h"
#include "tests/token/scripted_sender.h"

namespace zvtest {

struct BnFree {
    void operator()(BIGNUM* b) const { BN_free(b); }
};
typedef std::unique_ptr<BIGNUM, BnFree> Bn;

using zvsim::cardcrypto::des3Cbc;
using zvsim::cardcrypto::randomBytes;

inline Bn bnOf(const bytes& value) { return Bn(BN_bin2bn(value.data(), static_cast<int>(value.size()), nullptr)); }
inline Bn bnWord(unsigned long w) {
    Bn b(BN_new());
    BN_set_word(b.get(), w);
    return b;
}
inline bytes bytesOf(const BIGNUM* b) {
    bytes out(BN_num_bytes(b));
    BN_bn2bin(b, out.data());
    return out;
}
// Big-endian, 4 bytes per 32-bit word in use.
inline bytes wordFormOf(const BIGNUM* b) {
    bytes out((BN_num_bits(b) + 31) / 32 * 4);
    BN_bn2binpad(b, out.data(), static_cast<int>(out.size()));
    return out;
}
inline Bn rfc2409Prime1024() { return Bn(BN_get_rfc2409_prime_1024(nullptr)); }

// A BER-TLV item with a one-byte tag; form 0 = shortest, 0x81/0x82 = that long form.
inline bytes tlv(unsigned char tag, const bytes& value, int form = 0) {
    bytes out = {tag};
    const std::size_t n = value.size();
    if (form == 0x82 || (form == 0 && n > 255)) {
        out.insert(out.end(), {0x82, static_cast<unsigned char>(n >> 8), static_cast<unsigned char>(n)});
    } else if (form == 0x81 || (form == 0 && n > 127)) {
        out.insert(out.end(), {0x81, static_cast<unsigned char>(n)});
    } else {
        out.push_back(static_cast<unsigned char>(n));
    }
    out.insert(out.end(), value.begin(), value.end());
    return out;
}

inline bytes cat(bytes a, const bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// ISO/IEC 9797-1 MAC algorithm 3 (retail MAC) with method 2 padding, 16-byte key.
inline bytes retailMacIso2(const bytes& key, const bytes& message) {
    return zvsim::cardcrypto::retailMac(key, zvsim::cardcrypto::pad(message));
}

inline bytes sha1(const bytes& data) {
    bytes out(20);
    SHA1(data.data(), data.size(), out.data());
    return out;
}

// The card's half of one key agreement and the check of the protected command that follows.
class DhCardSide {
public:
    DhCardSide() : p(rfc2409Prime1024()), g(bnWord(2)) { newSecret(); }

    // A fresh card secret y and public value Y = g^y mod p.
    void newSecret() {
        y.reset(BN_new());
        BN_rand_range(y.get(), p.get());
        BN_CTX* ctx = BN_CTX_new();
        Bn Yn(BN_new());
        BN_mod_exp(Yn.get(), g.get(), y.get(), p.get(), ctx);
        BN_CTX_free(ctx);
        Y = bytesOf(Yn.get());
    }

    // The parameter answer data: 80 g, 81 p, 82 Y.
    bytes parameters(int form = 0) const {
        return cat(cat(tlv(0x80, bytesOf(g.get()), form), tlv(0x81, bytesOf(p.get()), form)), tlv(0x82, Y, form));
    }

    // Takes the host value from 80 86 00 00 Lc X 00, derives the keys, returns R.
    bytes agree(const bytes& command) {
        X.assign(command.begin() + 5, command.begin() + 5 + command[4]);
        BN_CTX* ctx = BN_CTX_new();
        Bn Zn(BN_new());
        BN_mod_exp(Zn.get(), bnOf(X).get(), y.get(), p.get(), ctx);
        BN_CTX_free(ctx);
        Z = wordFormOf(Zn.get());
        R = randomBytes(rLength);
        // A card that answers too short an R derives no keys.
        if (R.size() < 32) return R;
        encKey.assign(16, 0);
        macKey.assign(16, 0);
        for (int i = 0; i < 16; ++i) {
            encKey[i] = Z[i] ^ R[i];
            macKey[i] = Z[24 + i] ^ R[16 + i];
        }
        return R;
    }

    // Checks the MAC of a protected command and decrypts its data; false when the MAC is wrong.
    bool open(const bytes& command, bytes& plain) const {
        // CLA INS P1 P2 Lc 87 L 01 C 8E 08 MAC
        const std::size_t l87 = command[6];
        const bytes d87(command.begin() + 5, command.begin() + 7 + l87);
        bytes m = hex("00 00 00 00 00 00 00 01");
        m.insert(m.end(), command.begin(), command.begin() + 4);
        m.insert(m.end(), {0x80, 0x00, 0x00, 0x00});
        m.insert(m.end(), d87.begin(), d87.end());
        const bytes mac(command.end() - 8, command.end());
        if (command[4] != d87.size() + 10 || command.size() != 5 + d87.size() + 10) return false;
        if (command[command.size() - 10] != 0x8E || command[command.size() - 9] != 0x08) return false;
        if (retailMacIso2(macKey, m) != mac) return false;
        std::optional<bytes> unpadded =
            zvsim::cardcrypto::unpad(des3Cbc(encKey, bytes(d87.begin() + 3, d87.end()), false));
        if (!unpadded) return false;
        plain = std::move(*unpadded);
        return true;
    }

    Bn p, g, y;
    bytes Y, X, Z, R, encKey, macKey;
    std::size_t rLength = 32;
};

}  // namespace zvtest
