#pragma once
// The block-cipher primitives the virtual cards share, all computed with OpenSSL: triple-DES CBC
// under a two- or three-key key, ISO/IEC 9797-1 padding method 2, the retail MAC (ISO/IEC 9797-1
// MAC algorithm 3) and random bytes. Each family builds its own derivations and framings on them;
// the tests' card-side reference code uses them too, so that it never needs the module's crypto.
#include <cstddef>
#include <optional>

#include "sim/apdu.h"

namespace zvsim::cardcrypto {

constexpr std::size_t kBlockSize = 8;
constexpr std::size_t kTwoKeySize = 16;    // K1 K2, with K3 = K1
constexpr std::size_t kThreeKeySize = 24;  // K1 K2 K3

// Triple-DES CBC over whole blocks, no padding, under a 16- or 24-byte key and an 8-byte IV
// (the overload without one: a zero IV). Throws std::invalid_argument for other lengths.
bytes des3Cbc(const bytes& key, const bytes& iv, const bytes& data, bool encrypt);
bytes des3Cbc(const bytes& key, const bytes& data, bool encrypt);

// ISO/IEC 9797-1 padding method 2: 80 and zeros to the next whole block (always at least 80).
bytes pad(bytes data);
// Its removal; nothing when the data is not whole blocks or the padding is wrong (the data is
// then wiped, as it may be a decrypted secret).
std::optional<bytes> unpad(bytes data);

// ISO/IEC 9797-1 MAC algorithm 3 over data of whole blocks (the caller pads it as its format
// says) with a zero IV: single DES under K1 over every block, then D(K2) and E(K3) of the last
// value. A 16-byte key has K3 = K1. Throws std::invalid_argument for other lengths.
bytes retailMac(const bytes& key, const bytes& blocks);

// n random bytes; throws std::runtime_error when OpenSSL has none.
bytes randomBytes(std::size_t n);

}  // namespace zvsim::cardcrypto
