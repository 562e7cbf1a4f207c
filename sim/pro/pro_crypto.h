#pragma once
// Key derivations and ciphers of the virtual PRO card, all built on OpenSSL: the PIN keys
// (MD5-based for the plain personality, PKCS #12 with SHA-1 for FIPS), the challenge response,
// and the triple-DES CBC and retail MAC of its secure messaging.
#include <cstdint>
#include <optional>
#include <string>

#include "sim/apdu.h"

namespace zvsim::procrypto {

constexpr std::size_t kKeySize = 24;
constexpr std::size_t kSaltSize = 20;
constexpr int kPkcs12Iterations = 999;

// 24 bytes of 7 bits each taken from MD5(00 || pin) || MD5(01 || pin), low bit first.
bytes md5Key(const std::string& pin);
// PKCS #12 (SHA-1, 999 iterations) over the PIN as a BMPString; id 1 gives the MAC and
// authentication key, id 3 the encryption key.
bytes pkcs12Key(std::uint8_t id, const std::string& pin, const bytes& salt);
// Triple-DES ECB of one 8-byte block: the answer to a challenge.
bytes des3Block(const bytes& key, const bytes& block);
// Triple-DES CBC, zero IV, ISO/IEC 9797-1 padding method 2 (80 00 ..).
bytes des3CbcEncrypt(const bytes& key, const bytes& plain);
// Nothing when the length is not whole blocks or the padding is wrong.
std::optional<bytes> des3CbcDecrypt(const bytes& key, const bytes& cipher);
// ISO/IEC 9797-1 MAC algorithm 3 (single DES under K1, then D(K2), E(K3)), zero IV, zero padding
// only when the data is not whole blocks.
bytes retailMac(const bytes& key, const bytes& data);

}  // namespace zvsim::procrypto
