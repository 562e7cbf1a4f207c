#pragma once
// Fixed-shape derivations and secure-messaging wrappers built on the zvCrypto API.
//
// The pointer-and-length derivations have fixed lengths: a call with any other
// lengths (or a null pointer where bytes are needed) does nothing and leaves the
// output untouched. Intermediate keys and hashes are wiped before returning.

#include <vector>

namespace vuvozez {

// length bytes from OpenSSL's generator; a generator failure raises CSCardException 0xFFFF.
// A length of 0 or less does nothing.
void crypto_random(unsigned char* buffer, int length);

// Triple-DES ECB encryption of the first 8 bytes of data (dataLength >= 8); key 24, out 8.
void crypto_zorvik_des3_enc(const unsigned char* data, int dataLength, const unsigned char* key, int keyLength,
                            unsigned char* out, int outLength);
// CBC-MAC with triple-DES on every block, zero IV, zero padding when unaligned; key 24, out 8.
void crypto_zorvik_des3_mac(const unsigned char* data, int dataLength, const unsigned char* key, int keyLength,
                            unsigned char* out, int outLength);
// Two-key triple-DES CBC, zero IV, of the first 8 bytes of data (dataLength >= 8); key 16, out 8.
void crypto_zorvik_des3cbc_enc(const unsigned char* data, int dataLength, const unsigned char* key, int keyLength,
                               unsigned char* out, int outLength);

// MD5 applied count times (count >= 1); out 16.
void crypto_zorvik_md5_iterated(const unsigned char* data, int dataLength, unsigned char* out, int outLength,
                                int count);
// MD5(data) followed by MD5(MD5(data)); out 32. The middle pair is unused.
void crypto_zorvik_md5_32(const unsigned char* data, int dataLength, const unsigned char* unused, int unusedLength,
                          unsigned char* out, int outLength);
// A 24-byte triple-DES key of 7 bits per byte (bit 7 always 0) taken from
// MD5(0x00 || data) || MD5(0x01 || data); out 24. The middle pair is unused.
void crypto_zorvik_md5_24(const unsigned char* data, int dataLength, const unsigned char* unused, int unusedLength,
                          unsigned char* out, int outLength);

// Two-key triple-DES CBC (zero IV, no padding) of the 16-byte challenge under the
// first 16 bytes of SHA-1(secret); secret >= 1 byte, challenge 16, out 16.
void crypto_olvani_response(const unsigned char* secret, int secretLength, const unsigned char* challenge,
                            int challengeLength, unsigned char* out, int outLength);

// PKCS #12 SHA-1 derivation of a 24-byte key, 999 iterations, diversifier id (low
// byte), PIN as an 8-bit password; salt 20, out 24.
void crypto_zorvik_pro_sha1(int id, const unsigned char* pin, int pinLength, const unsigned char* salt, int saltLength,
                            unsigned char* out, int outLength);
void crypto_zorvik_java_sha1(int id, const unsigned char* pin, int pinLength, const unsigned char* salt, int saltLength,
                             unsigned char* out, int outLength);

// Replaces data with the PKCS #1 v1.5 type-2 block 00 02 PS 00 data, PS random
// non-zero bytes, the whole the smallest multiple of blockSize holding data and 3 bytes.
// A blockSize below 1 does nothing; a generator failure raises CSCardException 0xFFFF.
void pkcs1pad(std::vector<unsigned char>& data, int blockSize);

// Secure-messaging wrappers; key 16 or 24 bytes. Each sets out to exactly the result,
// and to empty when the operation fails (wrong key or IV length, bad padding, data
// that is not whole blocks on decryption).
// Triple-DES CBC with ISO/IEC 9797-1 method 2 padding; iv empty (zeros) or 8 bytes.
void crypto_sm_enc(const std::vector<unsigned char>& key, const std::vector<unsigned char>& data,
                   std::vector<unsigned char>& out, const std::vector<unsigned char>& iv);
void crypto_sm_enc_olvani(const std::vector<unsigned char>& key, const std::vector<unsigned char>& data,
                          std::vector<unsigned char>& out, const std::vector<unsigned char>& iv);
// Triple-DES CBC decryption; method 2 padding removed.
void crypto_sm_dec(const std::vector<unsigned char>& key, const std::vector<unsigned char>& data,
                   std::vector<unsigned char>& out, const std::vector<unsigned char>& iv);
// 8-byte CBC-MAC with triple-DES per block, zero IV, method 2 padding.
void crypto_sm_mac(const std::vector<unsigned char>& key, const std::vector<unsigned char>& data,
                   std::vector<unsigned char>& out);
// 8-byte retail MAC (ISO/IEC 9797-1 MAC algorithm 3), zero IV, zero padding when unaligned.
void crypto_sm_mac_pro(const std::vector<unsigned char>& key, const std::vector<unsigned char>& data,
                       std::vector<unsigned char>& out);
// 8-byte retail MAC, zero IV, method 2 padding.
void crypto_sm_mac_olvani(const std::vector<unsigned char>& key, const std::vector<unsigned char>& data,
                          std::vector<unsigned char>& out);

}  // namespace vuvozez
