#pragma once
// The module's crypto API: triple-DES (ECB, streaming CBC, MAC), MD5 and SHA-1,
// PKCS #12 key derivation, random bytes and zeroising heap blocks.
//
// Every call returns a status code and never throws. A context is a plain record
// owned by the caller (normally on its stack), set up by one init call and wiped by
// zvCryptoFree. Pointer arguments may be null only where the length beside them is 0.

#include <cstdint>

struct zvCryptoContext;

// Algorithm-initialisation routine: sets a context up for one algorithm.
// Ciphers use all four arguments; hashes take only the context.
typedef std::int32_t (*zvCryptoAlg)(zvCryptoContext* ctx, std::uint32_t direction, const unsigned char* key,
                                    std::int32_t keyLength);

// Status codes.
inline constexpr std::int32_t ZV_OK = 0;
inline constexpr std::int32_t ZV_ERR_ARGUMENT = static_cast<std::int32_t>(0xFFFF0004u);
inline constexpr std::int32_t ZV_ERR_PADDING = static_cast<std::int32_t>(0xFFFF0005u);
inline constexpr std::int32_t ZV_ERR_LENGTH = static_cast<std::int32_t>(0xFFFF0006u);
inline constexpr std::int32_t ZV_ERR_MEMORY = static_cast<std::int32_t>(0xFFFF0007u);
// The random generator failed; no random bytes were produced.
inline constexpr std::int32_t ZV_ERR_RANDOM = static_cast<std::int32_t>(0xFFFF0008u);

// Padding modes of the final calls.
inline constexpr std::int32_t ZV_PAD_NONE = 0;   // nothing added or removed
inline constexpr std::int32_t ZV_PAD_PKCS5 = 1;  // n bytes of value n
inline constexpr std::int32_t ZV_PAD_ISO2 = 2;   // 0x80 then zeros (ISO/IEC 9797-1 method 2)
inline constexpr std::int32_t ZV_PAD_ZERO = 3;   // zeros, only when unaligned (method 1); encryption only

// Directions.
inline constexpr std::uint32_t ZV_ENCRYPT = 0;
inline constexpr std::uint32_t ZV_DECRYPT = 1;

struct zvCryptoContext {
    // Called by zvCryptoFree before the record is wiped; null for hashes.
    void (*release)(zvCryptoContext* ctx);
    // The routine that set the context up.
    zvCryptoAlg algorithm;
    // Ciphers: transform one block. Hashes: update (out null) or finish (out given).
    // Null when the context is not set up or its hash has been finished.
    std::int32_t (*process)(zvCryptoContext* ctx, const unsigned char* in, std::int32_t length, unsigned char* out,
                            std::int32_t* outLength);
    std::uint32_t direction;               // 0 encrypt, 1 decrypt
    alignas(16) unsigned char state[384];  // DES key schedules, or the hash state
    unsigned char chain[64];               // IV, then the last cipher block
    unsigned char block[64];               // current incomplete block; held-back plaintext on decryption
    std::int32_t buffered;                 // bytes in block
    std::int32_t blockSize;                // 8 for ciphers, 0 for hashes
    std::int32_t digestSize;               // 16 MD5, 20 SHA-1, 0 for ciphers
    std::int32_t keyLength;                // 16 or 24 for ciphers, 0 for hashes
};

// Algorithms. Triple-DES EDE with K1, K2, K3 (K3 = K1 for a 16-byte key); the Lite
// variant transforms each block with single DES K1 and applies K2, K3 only to a MAC result.
std::int32_t zvCryptoAlgDES3(zvCryptoContext* ctx, std::uint32_t direction, const unsigned char* key,
                             std::int32_t keyLength);
std::int32_t zvCryptoAlgDES3_Lite(zvCryptoContext* ctx, std::uint32_t direction, const unsigned char* key,
                                  std::int32_t keyLength);
std::int32_t zvCryptoAlgMD5(zvCryptoContext* ctx, std::uint32_t direction = 0, const unsigned char* key = nullptr,
                            std::int32_t keyLength = 0);
std::int32_t zvCryptoAlgSHA1(zvCryptoContext* ctx, std::uint32_t direction = 0, const unsigned char* key = nullptr,
                             std::int32_t keyLength = 0);

// Hashing. HashResult with out null and outLength given only reports the digest size;
// after a result the context needs a new init.
std::int32_t zvCryptoHashInit(zvCryptoContext* ctx, zvCryptoAlg alg);
std::int32_t zvCryptoHashUpdate(zvCryptoContext* ctx, const unsigned char* data, std::int32_t length);
std::int32_t zvCryptoHashResult(zvCryptoContext* ctx, unsigned char* out, std::int32_t* outLength);

// ECB: length must be a multiple of the block size; in and out may be the same buffer.
std::int32_t zvCryptoEcbInit(zvCryptoContext* ctx, zvCryptoAlg alg, std::uint32_t direction, const unsigned char* key,
                             std::int32_t keyLength);
std::int32_t zvCryptoEcb(zvCryptoContext* ctx, const unsigned char* in, std::int32_t length, unsigned char* out);

// Streaming CBC. With out null, Cbc and CbcFinal only report in *outLength how many
// bytes the same call with out would write, and leave the context unchanged.
// outLength is always required. Decryption holds the last whole block back until
// CbcFinal, which checks and removes the padding. Decryption output must not overlap the input.
std::int32_t zvCryptoCbcInit(zvCryptoContext* ctx, zvCryptoAlg alg, std::uint32_t direction, const unsigned char* key,
                             std::int32_t keyLength, const unsigned char* iv, std::int32_t ivLength);
std::int32_t zvCryptoCbc(zvCryptoContext* ctx, const unsigned char* in, std::int32_t length, unsigned char* out,
                         std::int32_t* outLength);
std::int32_t zvCryptoCbcFinal(zvCryptoContext* ctx, const unsigned char* in, std::int32_t length, std::int32_t padding,
                              unsigned char* out, std::int32_t* outLength);

// CBC-MAC with zero IV. The MAC is the last chaining value; contexts set up by
// zvCryptoAlgDES3_Lite finish it with D(K2), E(K3) (ISO/IEC 9797-1 MAC algorithm 3).
std::int32_t zvCryptoMacInit(zvCryptoContext* ctx, zvCryptoAlg alg, const unsigned char* key, std::int32_t keyLength);
std::int32_t zvCryptoMacUpdate(zvCryptoContext* ctx, const unsigned char* data, std::int32_t length);
std::int32_t zvCryptoMacUpdatePadded(zvCryptoContext* ctx, const unsigned char* data, std::int32_t length,
                                     std::int32_t padding);
std::int32_t zvCryptoMacResult(zvCryptoContext* ctx, std::int32_t padding, unsigned char* out, std::int32_t* outLength);

// Releases the algorithm state and zeroes the whole record.
std::int32_t zvCryptoFree(zvCryptoContext* ctx);

// PKCS #12 v1.0 appendix B key derivation with a hash algorithm (64-byte blocks).
// The raw form uses the password bytes as given; the other converts an 8-bit password
// to a BMPString with its two-byte terminator first. iterations must be at least 1.
std::int32_t zvCryptoPbePkcs12_Raw(zvCryptoAlg alg, const unsigned char* password, std::int32_t passwordLength,
                                   const unsigned char* salt, std::int32_t saltLength, std::int32_t iterations,
                                   std::int32_t id, unsigned char* out, std::int32_t outLength);
std::int32_t zvCryptoPbePkcs12(zvCryptoAlg alg, const unsigned char* password, std::int32_t passwordLength,
                               const unsigned char* salt, std::int32_t saltLength, std::int32_t iterations,
                               std::int32_t id, unsigned char* out, std::int32_t outLength);

// Random bytes from the OpenSSL generator. source is reserved (pass null; it is ignored).
// On ZV_ERR_RANDOM the buffer is zeroed.
std::int32_t zvCryptoRandomGenerate(void* source, unsigned char* buffer, std::int32_t length);

// Zeroing that the compiler cannot drop.
std::int32_t zvZeroMemory(void* p, std::int32_t n);
// Heap blocks that remember their length and are zeroed when freed.
void* zvAllocateMemory(std::int32_t n);
void zvFreeMemory(void* p);
