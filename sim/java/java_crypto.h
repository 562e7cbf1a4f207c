#pragma once
// Key derivation and ciphers of the virtual Java and Zovev applets, all built on OpenSSL: the PIN
// keys (PKCS #12 with SHA-1 over the PIN and the salt file), the challenge answer, and the
// triple-DES CBC and CBC-MAC of the protected command format over the shared card primitives
// (sim/card_crypto.h).
#include <cstdint>
#include <optional>
#include <string>

#include "sim/apdu.h"

namespace zvsim::javacrypto {

constexpr std::size_t kKeySize = 24;
constexpr std::size_t kSaltSize = 20;
constexpr int kPkcs12Iterations = 999;

// The 24-byte key of diversifier id (0 to 4) that a PIN and a 20-byte salt derive.
bytes pinKey(std::uint8_t id, const std::string& pin, const bytes& salt);
// The answer to an 8-byte challenge: one triple-DES block under the key.
bytes challengeAnswer(const bytes& key, const bytes& challenge);
// Triple-DES CBC under an 8-byte IV with ISO/IEC 9797-1 padding method 2 (80 00 ..).
bytes cbcEncrypt(const bytes& key, const bytes& iv, const bytes& plain);
// Nothing when the length is not whole blocks or the padding is wrong.
std::optional<bytes> cbcDecrypt(const bytes& key, const bytes& iv, const bytes& cipher);
// CBC-MAC with full triple-DES on every block, zero IV, padding method 2; 8 bytes.
bytes cbcMac(const bytes& key, const bytes& data);

}  // namespace zvsim::javacrypto
