// The zvCrypto API. DES, MD5 and SHA-1 are OpenSSL's low-level primitives, whose
// state fits in the caller's context without heap allocation; the modes, MACs and
// the PKCS #12 derivation are composed here.

// The low-level DES, MD5 and SHA-1 calls are deprecated from OpenSSL 3.0 on; this
// file alone asks for the 1.1.1 interface so that they compile without warnings.
#define OPENSSL_API_COMPAT 10101

#include "crypto/zvcrypto.h"

#include <openssl/crypto.h>
#include <openssl/des.h>
#include <openssl/md5.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

using ProcessFn = std::int32_t (*)(zvCryptoContext*, const unsigned char*, std::int32_t, unsigned char*, std::int32_t*);

constexpr std::int32_t kDesBlock = 8;
constexpr std::int32_t kHashBlock = 64;  // block size v of the PKCS #12 derivation, both hashes

// The context's state array holds one algorithm's working state at a time: three DES key schedules
// for either triple-DES algorithm, or one MD5 or SHA-1 context. These checks stop the build if any
// of them outgrows the array.
static_assert(3 * sizeof(DES_key_schedule) <= sizeof(zvCryptoContext::state), "DES key schedules do not fit");
static_assert(sizeof(MD5_CTX) <= sizeof(zvCryptoContext::state), "MD5 state does not fit");
static_assert(sizeof(SHA_CTX) <= sizeof(zvCryptoContext::state), "SHA-1 state does not fit");

// Views the context's state bytes as an array of key schedules; indices 0 to 2 are filled by
// setUpDes.
DES_key_schedule* schedules(zvCryptoContext* ctx) { return reinterpret_cast<DES_key_schedule*>(ctx->state); }

// OpenSSL's DES calls take pointers to 8-byte block types; these casts let plain byte pointers be
// passed, and the input form is never written through.
DES_cblock* asBlock(unsigned char* p) { return reinterpret_cast<DES_cblock*>(p); }
const_DES_cblock* asBlock(const unsigned char* p) {
    return reinterpret_cast<const_DES_cblock*>(const_cast<unsigned char*>(p));
}

// A null pointer is accepted only with length zero, so (nullptr, 0) passes while (nullptr, 5) or
// any negative length fails.
bool dataOk(const void* p, std::int32_t length) { return length >= 0 && (p != nullptr || length == 0); }
// Accepts every value from ZV_PAD_NONE to ZV_PAD_ZERO inclusive, so it depends on the padding
// constants forming that range.
bool paddingKnown(std::int32_t padding) { return padding >= ZV_PAD_NONE && padding <= ZV_PAD_ZERO; }

// The upper bound of 64 matches the 64-byte block, chain, pad and mac buffers used below. A
// context whose process was cleared by zvCryptoHashResult or zeroed by zvCryptoFree fails this
// check.
bool isCipher(const zvCryptoContext* ctx) {
    return ctx != nullptr && ctx->process != nullptr && ctx->blockSize > 0 && ctx->blockSize <= 64 &&
           ctx->digestSize == 0;
}
// Requiring a zero block size and key length with a non-zero digest size keeps hash and cipher
// contexts apart, so neither can be handed to the other kind's calls.
bool isHash(const zvCryptoContext* ctx) {
    return ctx != nullptr && ctx->process != nullptr && ctx->blockSize == 0 && ctx->keyLength == 0 &&
           ctx->digestSize > 0;
}

// ---- block transforms and hash steps -------------------------------------------------

std::int32_t des3Process(zvCryptoContext* ctx, const unsigned char* in, std::int32_t, unsigned char* out,
                         std::int32_t* outLength) {
    // The length argument is ignored: exactly one 8-byte block is transformed,
    // encrypt-decrypt-encrypt over the three schedules. With a 16-byte key the third schedule
    // equals the first.
    DES_key_schedule* ks = schedules(ctx);
    DES_ecb3_encrypt(asBlock(in), asBlock(out), &ks[0], &ks[1], &ks[2],
                     ctx->direction == ZV_ENCRYPT ? DES_ENCRYPT : DES_DECRYPT);
    if (outLength != nullptr) *outLength = kDesBlock;
    return ZV_OK;
}

// Single DES with the first schedule only; the other two schedules are used by zvCryptoMacResult
// to finish the MAC.
std::int32_t desLiteProcess(zvCryptoContext* ctx, const unsigned char* in, std::int32_t, unsigned char* out,
                            std::int32_t* outLength) {
    DES_ecb_encrypt(asBlock(in), asBlock(out), &schedules(ctx)[0],
                    ctx->direction == ZV_ENCRYPT ? DES_ENCRYPT : DES_DECRYPT);
    if (outLength != nullptr) *outLength = kDesBlock;
    return ZV_OK;
}

// Wipes only the three key schedules; zvCryptoFree then wipes the rest of the context.
void desRelease(zvCryptoContext* ctx) { OPENSSL_cleanse(ctx->state, 3 * sizeof(DES_key_schedule)); }

// A null out means absorb the input; otherwise the digest is finalized into out (16 bytes) and the
// input is ignored.
std::int32_t md5Process(zvCryptoContext* ctx, const unsigned char* in, std::int32_t length, unsigned char* out,
                        std::int32_t* outLength) {
    MD5_CTX* state = reinterpret_cast<MD5_CTX*>(ctx->state);
    if (out == nullptr) {
        MD5_Update(state, in, static_cast<size_t>(length));
        return ZV_OK;
    }
    MD5_Final(out, state);
    if (outLength != nullptr) *outLength = MD5_DIGEST_LENGTH;
    return ZV_OK;
}

// Same protocol as md5Process, with a 20-byte digest.
std::int32_t sha1Process(zvCryptoContext* ctx, const unsigned char* in, std::int32_t length, unsigned char* out,
                         std::int32_t* outLength) {
    SHA_CTX* state = reinterpret_cast<SHA_CTX*>(ctx->state);
    if (out == nullptr) {
        SHA1_Update(state, in, static_cast<size_t>(length));
        return ZV_OK;
    }
    SHA1_Final(out, state);
    if (outLength != nullptr) *outLength = SHA_DIGEST_LENGTH;
    return ZV_OK;
}

// Bytes 0–7 key the first schedule and bytes 8–15 the second; the third comes from bytes 16–23, or
// from bytes 0–7 again for a 16-byte key. The unchecked setter does no parity or weak-key test.
// Any direction above ZV_DECRYPT is rejected.
std::int32_t setUpDes(zvCryptoContext* ctx, std::uint32_t direction, const unsigned char* key, std::int32_t keyLength,
                      zvCryptoAlg self, ProcessFn process) {
    if (ctx == nullptr || key == nullptr || (keyLength != 16 && keyLength != 24) || direction > ZV_DECRYPT)
        return ZV_ERR_ARGUMENT;
    // Zeroing the whole record leaves buffered, chain and digestSize at zero, and isCipher needs
    // that zero digestSize.
    std::memset(ctx, 0, sizeof *ctx);
    DES_key_schedule* ks = schedules(ctx);
    DES_set_key_unchecked(asBlock(key), &ks[0]);
    DES_set_key_unchecked(asBlock(key + 8), &ks[1]);
    DES_set_key_unchecked(asBlock(keyLength == 24 ? key + 16 : key), &ks[2]);
    ctx->release = desRelease;
    ctx->algorithm = self;
    ctx->process = process;
    ctx->direction = direction;
    ctx->blockSize = kDesBlock;
    ctx->keyLength = keyLength;
    return ZV_OK;
}

// Does not clear the record because the caller has just initialized the hash state in it. It sets
// every field isHash inspects, so it can also re-arm a used context when the PKCS #12 loop
// restarts the hash.
void setUpHash(zvCryptoContext* ctx, zvCryptoAlg self, ProcessFn process, std::int32_t digestSize) {
    ctx->release = nullptr;
    ctx->algorithm = self;
    ctx->process = process;
    ctx->direction = ZV_ENCRYPT;
    ctx->buffered = 0;
    ctx->blockSize = 0;
    ctx->digestSize = digestSize;
    ctx->keyLength = 0;
}

// Runs alg on a scratch record and copies it into ctx only when it is the wanted kind,
// so that a rejected init leaves ctx as it was.
std::int32_t initChecked(zvCryptoContext* ctx, zvCryptoAlg alg, std::uint32_t direction, const unsigned char* key,
                         std::int32_t keyLength, bool wantCipher) {
    if (ctx == nullptr || alg == nullptr) return ZV_ERR_ARGUMENT;
    zvCryptoContext scratch;
    std::memset(&scratch, 0, sizeof scratch);
    std::int32_t status = alg(&scratch, direction, key, keyLength);
    if (status == ZV_OK && !(wantCipher ? isCipher(&scratch) : isHash(&scratch))) status = ZV_ERR_ARGUMENT;
    if (status == ZV_OK) std::memcpy(ctx, &scratch, sizeof scratch);
    // The scratch record may hold key schedules. It is released and wiped whether or not it was
    // accepted, while the accepted bytewise copy in ctx keeps them until zvCryptoFree.
    if (scratch.release != nullptr) scratch.release(&scratch);
    OPENSSL_cleanse(&scratch, sizeof scratch);
    return status;
}

// ---- CBC streaming ---------------------------------------------------------------------

// Transforms the block buffer (already XORed with the chaining value) into the chaining
// value and appends it to out when given.
void encryptBufferedBlock(zvCryptoContext* ctx, unsigned char* out, std::int64_t& written) {
    ctx->buffered = 0;
    // The ciphertext lands in chain, so it becomes the next block's chaining value without another
    // copy.
    ctx->process(ctx, ctx->block, ctx->blockSize, ctx->chain, nullptr);
    if (out != nullptr) std::memcpy(out + written, ctx->chain, static_cast<size_t>(ctx->blockSize));
    // Counts output even when out is null, so MAC updates and size queries agree with real
    // encryption.
    written += ctx->blockSize;
}

// CBC-encrypts length bytes; returns the number of output bytes produced (written to out if given).
std::int64_t cbcEncrypt(zvCryptoContext* ctx, const unsigned char* in, std::int64_t length, unsigned char* out) {
    const std::int32_t bs = ctx->blockSize;
    std::int64_t written = 0;
    std::int64_t i = 0;
    while (i < length) {
        // Fast path when no partial block is pending: XOR a whole input block with the chain
        // directly. Otherwise bytes are XORed into block one at a time at their block position.
        // Example with bs 8, buffered 3 and 10 new bytes: 5 bytes complete and encrypt a block,
        // and the last 5 stay buffered, so 8 bytes are written.
        if (ctx->buffered == 0 && length - i >= bs) {
            for (std::int32_t k = 0; k < bs; ++k) ctx->block[k] = static_cast<unsigned char>(in[i + k] ^ ctx->chain[k]);
            i += bs;
            encryptBufferedBlock(ctx, out, written);
            continue;
        }
        ctx->block[ctx->buffered] = static_cast<unsigned char>(in[i] ^ ctx->chain[ctx->buffered]);
        ++ctx->buffered;
        ++i;
        if (ctx->buffered == bs) encryptBufferedBlock(ctx, out, written);
    }
    return written;
}

// The last padding step of encryption and MACs; padding is known and, for ZV_PAD_NONE,
// nothing is buffered (callers check both first).
std::int64_t cbcEncryptPadding(zvCryptoContext* ctx, std::int32_t padding, unsigned char* out) {
    const std::int32_t bs = ctx->blockSize;
    // have is below bs here, so n lies in 1..bs, and padding always ends exactly on a block
    // boundary, leaving buffered at zero. An empty partial block gets a whole block of PKCS5 or
    // ISO2 padding. Example with bs 8 and have 5: PKCS5 adds 03 03 03.
    const std::int32_t have = ctx->buffered;
    if (padding == ZV_PAD_NONE || (padding == ZV_PAD_ZERO && have == 0)) return 0;
    // Sized for the largest block size isCipher allows.
    unsigned char pad[64];
    const std::int32_t n = bs - have;
    if (padding == ZV_PAD_PKCS5) {
        std::memset(pad, n, static_cast<size_t>(n));
    } else {
        std::memset(pad, 0, static_cast<size_t>(n));
        if (padding == ZV_PAD_ISO2) pad[0] = 0x80;
    }
    return cbcEncrypt(ctx, pad, n, out);
}

// Output length of a final encryption step over total buffered + new bytes.
std::int64_t encryptFinalLength(std::int64_t total, std::int32_t bs, std::int32_t padding) {
    // Example with bs 8: for total 13, ZERO and the others give 16 (NONE is rejected earlier). For
    // total 16, ZERO gives 16 and PKCS5 or ISO2 give 24, because those always add at least one
    // byte.
    switch (padding) {
        case ZV_PAD_NONE: return total;
        case ZV_PAD_ZERO: return (total + bs - 1) / bs * bs;
        default: return (total / bs + 1) * bs;
    }
}

// CBC-decrypts length bytes, holding the last whole block back; returns the output bytes produced.
std::int64_t cbcDecrypt(zvCryptoContext* ctx, const unsigned char* in, std::int64_t length, unsigned char* out) {
    const std::int32_t bs = ctx->blockSize;
    std::int64_t written = 0;
    unsigned char cipher[64];
    std::int64_t i = 0;
    while (i < length) {
        // The last decrypted block is held in block with buffered equal to bs. It is only written
        // out once another input byte arrives, so the final call can still strip its padding.
        if (ctx->buffered == bs) {
            if (out != nullptr) std::memcpy(out + written, ctx->block, static_cast<size_t>(bs));
            written += bs;
            ctx->buffered = 0;
        }
        const unsigned char* cipherBlock;
        // A whole ciphertext block is read straight from the input when nothing is pending.
        // Otherwise bytes are collected in block until it fills.
        if (ctx->buffered == 0 && length - i >= bs) {
            cipherBlock = in + i;
            i += bs;
        } else {
            ctx->block[ctx->buffered++] = in[i++];
            if (ctx->buffered < bs) continue;
            // block is about to be overwritten by the decrypted output, while the ciphertext is
            // still needed as the next chaining value, so it is copied aside first.
            std::memcpy(cipher, ctx->block, static_cast<size_t>(bs));
            cipherBlock = cipher;
        }
        ctx->process(ctx, cipherBlock, bs, ctx->block, nullptr);
        // The chain is XORed in before it is replaced by this ciphertext; swapping these two steps
        // would XOR with the wrong block.
        for (std::int32_t k = 0; k < bs; ++k) ctx->block[k] ^= ctx->chain[k];
        std::memcpy(ctx->chain, cipherBlock, static_cast<size_t>(bs));
        ctx->buffered = bs;
    }
    OPENSSL_cleanse(cipher, sizeof cipher);
    return written;
}

// Bytes a decryption call writes: every whole block that is followed by at least one more byte.
std::int64_t decryptStreamLength(std::int64_t buffered, std::int64_t length, std::int32_t bs) {
    // Mirrors cbcDecrypt's hold-back. With bs 8: buffered 8 (a held block) and length 1 give 8,
    // because the held block is flushed. Buffered 3 and length 5 give 0, because the completed
    // block is held. Length 0 gives 0, because nothing releases the held block.
    if (length == 0) return 0;
    return (buffered + length - 1) / bs * bs;
}

// Checks the padding of the held-back plaintext block; returns how many of its bytes are data.
std::int32_t unpaddedLength(const zvCryptoContext* ctx, std::int32_t padding, std::int32_t* keep) {
    const std::int32_t bs = ctx->blockSize;
    const unsigned char* b = ctx->block;
    if (padding == ZV_PAD_NONE) {
        *keep = bs;
        return ZV_OK;
    }
    if (padding == ZV_PAD_PKCS5) {
        // The last byte gives the pad length, which must be 1..bs, and the last p bytes must all
        // equal it. Example with bs 8, a block ending 03 03 03 gives keep 5.
        const std::int32_t p = b[bs - 1];
        if (p == 0 || p > bs) return ZV_ERR_PADDING;
        for (std::int32_t k = bs - p; k < bs; ++k)
            if (b[k] != p) return ZV_ERR_PADDING;
        *keep = bs - p;
        return ZV_OK;
    }
    // Any other padding here is ISO2 (the caller rejects ZERO for decryption). Trailing zeros are
    // skipped, and the first non-zero byte must be 0x80; its index is the data length. An all-zero
    // block is a padding error.
    std::int32_t j = bs - 1;
    while (j >= 0 && b[j] == 0) --j;
    if (j < 0 || b[j] != 0x80) return ZV_ERR_PADDING;
    *keep = j;
    return ZV_OK;
}

// Output lengths are reported through 32-bit outLength fields, so larger counts are refused with
// ZV_ERR_LENGTH.
bool fitsStatus(std::int64_t n) { return n <= INT32_MAX; }

// Stores the size in front of every zvAllocateMemory block so zvFreeMemory can wipe exactly that
// many bytes. The 16-byte size keeps the user pointer at malloc's alignment up to 16 bytes.
struct HeapHeader {
    std::uint32_t length;
    unsigned char reserved[12];  // keeps the block 16-byte aligned
};
static_assert(sizeof(HeapHeader) == 16, "heap header must keep 16-byte alignment");

}  // namespace

// ---- algorithms ----------------------------------------------------------------------------

std::int32_t zvCryptoAlgDES3(zvCryptoContext* ctx, std::uint32_t direction, const unsigned char* key,
                             std::int32_t keyLength) {
    // Both triple-DES algorithms share the key setup; they differ only in the per-block transform,
    // and the Lite form also in how zvCryptoMacResult finishes.
    return setUpDes(ctx, direction, key, keyLength, zvCryptoAlgDES3, des3Process);
}

std::int32_t zvCryptoAlgDES3_Lite(zvCryptoContext* ctx, std::uint32_t direction, const unsigned char* key,
                                  std::int32_t keyLength) {
    return setUpDes(ctx, direction, key, keyLength, zvCryptoAlgDES3_Lite, desLiteProcess);
}

// Direction and key are ignored. MD5_Init overwrites any earlier state, which lets the PKCS #12
// loop reuse this call to restart a hash.
std::int32_t zvCryptoAlgMD5(zvCryptoContext* ctx, std::uint32_t, const unsigned char*, std::int32_t) {
    if (ctx == nullptr) return ZV_ERR_ARGUMENT;
    MD5_Init(reinterpret_cast<MD5_CTX*>(ctx->state));
    setUpHash(ctx, zvCryptoAlgMD5, md5Process, MD5_DIGEST_LENGTH);
    return ZV_OK;
}

std::int32_t zvCryptoAlgSHA1(zvCryptoContext* ctx, std::uint32_t, const unsigned char*, std::int32_t) {
    if (ctx == nullptr) return ZV_ERR_ARGUMENT;
    SHA1_Init(reinterpret_cast<SHA_CTX*>(ctx->state));
    setUpHash(ctx, zvCryptoAlgSHA1, sha1Process, SHA_DIGEST_LENGTH);
    return ZV_OK;
}

// ---- hashing ---------------------------------------------------------------------------------

std::int32_t zvCryptoHashInit(zvCryptoContext* ctx, zvCryptoAlg alg) {
    return initChecked(ctx, alg, ZV_ENCRYPT, nullptr, 0, false);
}

std::int32_t zvCryptoHashUpdate(zvCryptoContext* ctx, const unsigned char* data, std::int32_t length) {
    // Unlike the cipher calls, a null data pointer is refused even with length zero.
    if (!isHash(ctx) || data == nullptr || length < 0) return ZV_ERR_ARGUMENT;
    if (length > 0) ctx->process(ctx, data, length, nullptr, nullptr);
    return ZV_OK;
}

std::int32_t zvCryptoHashResult(zvCryptoContext* ctx, unsigned char* out, std::int32_t* outLength) {
    // With out null this is only a size query; the hash state stays intact and can still be fed.
    if (!isHash(ctx) || (out == nullptr && outLength == nullptr)) return ZV_ERR_ARGUMENT;
    if (out == nullptr) {
        *outLength = ctx->digestSize;
        return ZV_OK;
    }
    ctx->process(ctx, nullptr, 0, out, nullptr);
    if (outLength != nullptr) *outLength = ctx->digestSize;
    // A finished hash state must not be fed again: wipe it and mark the context spent.
    OPENSSL_cleanse(ctx->state, sizeof ctx->state);
    // With process cleared, isHash fails, so later updates or results on this context return
    // ZV_ERR_ARGUMENT until it is initialized again.
    ctx->process = nullptr;
    return ZV_OK;
}

// ---- ECB -------------------------------------------------------------------------------------

std::int32_t zvCryptoEcbInit(zvCryptoContext* ctx, zvCryptoAlg alg, std::uint32_t direction, const unsigned char* key,
                             std::int32_t keyLength) {
    return initChecked(ctx, alg, direction, key, keyLength, true);
}

std::int32_t zvCryptoEcb(zvCryptoContext* ctx, const unsigned char* in, std::int32_t length, unsigned char* out) {
    if (!isCipher(ctx) || !dataOk(in, length) || !dataOk(out, length)) return ZV_ERR_ARGUMENT;
    const std::int32_t bs = ctx->blockSize;
    // Blocks are independent and the chain and buffer are not touched. Zero length succeeds with
    // nothing done.
    if (length % bs != 0) return ZV_ERR_LENGTH;
    for (std::int32_t i = 0; i < length; i += bs) ctx->process(ctx, in + i, bs, out + i, nullptr);
    return ZV_OK;
}

// ---- CBC -------------------------------------------------------------------------------------

std::int32_t zvCryptoCbcInit(zvCryptoContext* ctx, zvCryptoAlg alg, std::uint32_t direction, const unsigned char* key,
                             std::int32_t keyLength, const unsigned char* iv, std::int32_t ivLength) {
    if (ctx == nullptr || alg == nullptr) return ZV_ERR_ARGUMENT;
    zvCryptoContext scratch;
    std::memset(&scratch, 0, sizeof scratch);
    std::int32_t status = alg(&scratch, direction, key, keyLength);
    if (status == ZV_OK && !isCipher(&scratch)) status = ZV_ERR_ARGUMENT;
    // A null iv means an all-zero chaining value, which the MAC setup relies on. A given iv must
    // be exactly one block long.
    if (status == ZV_OK && iv != nullptr && ivLength != scratch.blockSize) status = ZV_ERR_ARGUMENT;
    if (status == ZV_OK) {
        std::memset(scratch.chain, 0, sizeof scratch.chain);
        if (iv != nullptr) std::memcpy(scratch.chain, iv, static_cast<size_t>(ivLength));
        scratch.buffered = 0;
        std::memcpy(ctx, &scratch, sizeof scratch);
    }
    if (scratch.release != nullptr) scratch.release(&scratch);
    OPENSSL_cleanse(&scratch, sizeof scratch);
    return status;
}

std::int32_t zvCryptoCbc(zvCryptoContext* ctx, const unsigned char* in, std::int32_t length, unsigned char* out,
                         std::int32_t* outLength) {
    if (!isCipher(ctx) || !dataOk(in, length) || outLength == nullptr) return ZV_ERR_ARGUMENT;
    const std::int32_t bs = ctx->blockSize;
    // The length is worked out before any data is touched. Encryption emits every completed block;
    // for example, buffered 5 plus 10 new bytes with bs 8 gives 8. With out null nothing changes
    // in ctx, and the count equals what the real call writes.
    const std::int64_t produced = ctx->direction == ZV_ENCRYPT ? (std::int64_t{ctx->buffered} + length) / bs * bs
                                                               : decryptStreamLength(ctx->buffered, length, bs);
    if (!fitsStatus(produced)) return ZV_ERR_LENGTH;
    if (out == nullptr) {
        *outLength = static_cast<std::int32_t>(produced);
        return ZV_OK;
    }
    if (ctx->direction == ZV_ENCRYPT)
        cbcEncrypt(ctx, in, length, out);
    else
        cbcDecrypt(ctx, in, length, out);
    *outLength = static_cast<std::int32_t>(produced);
    return ZV_OK;
}

std::int32_t zvCryptoCbcFinal(zvCryptoContext* ctx, const unsigned char* in, std::int32_t length, std::int32_t padding,
                              unsigned char* out, std::int32_t* outLength) {
    if (!isCipher(ctx) || !dataOk(in, length) || outLength == nullptr || !paddingKnown(padding)) return ZV_ERR_ARGUMENT;
    const std::int32_t bs = ctx->blockSize;
    const std::int64_t total = std::int64_t{ctx->buffered} + length;

    if (ctx->direction == ZV_ENCRYPT) {
        // Without padding the data must fill whole blocks, because nothing else can complete the
        // last one.
        if (padding == ZV_PAD_NONE && total % bs != 0) return ZV_ERR_LENGTH;
        const std::int64_t produced = encryptFinalLength(total, bs, padding);
        if (!fitsStatus(produced)) return ZV_ERR_LENGTH;
        if (out != nullptr) {
            // The padding is encrypted right after the streamed blocks, continuing the same chain.
            // The context is not reset afterwards.
            const std::int64_t streamed = cbcEncrypt(ctx, in, length, out);
            cbcEncryptPadding(ctx, padding, out + streamed);
        }
        *outLength = static_cast<std::int32_t>(produced);
        return ZV_OK;
    }

    // Zero padding cannot be told apart from trailing zero data bytes, so it is refused for
    // decryption.
    if (padding == ZV_PAD_ZERO) return ZV_ERR_ARGUMENT;
    // A non-zero multiple of bs guarantees cbcDecrypt ends with a full block held back for
    // unpadding; total counts bytes already buffered or held.
    if (total == 0 || total % bs != 0) return ZV_ERR_LENGTH;
    if (!fitsStatus(total)) return ZV_ERR_LENGTH;
    std::int32_t keep = 0;
    if (out == nullptr) {
        if (padding == ZV_PAD_NONE) {
            *outLength = static_cast<std::int32_t>(total);
            return ZV_OK;
        }
        // The padding is only known after decrypting: do it on a copy and discard it.
        zvCryptoContext copy;
        std::memcpy(&copy, ctx, sizeof copy);
        cbcDecrypt(&copy, in, length, nullptr);
        const std::int32_t status = unpaddedLength(&copy, padding, &keep);
        OPENSSL_cleanse(&copy, sizeof copy);
        if (status != ZV_OK) return status;
        *outLength = static_cast<std::int32_t>(total - bs + keep);
        return ZV_OK;
    }
    const std::int64_t streamed = cbcDecrypt(ctx, in, length, out);
    const std::int32_t status = unpaddedLength(ctx, padding, &keep);
    if (status != ZV_OK) {
        // No plaintext leaves a failed unpadding.
        OPENSSL_cleanse(out, static_cast<size_t>(streamed));
        OPENSSL_cleanse(ctx->block, sizeof ctx->block);
        ctx->buffered = 0;
        return status;
    }
    // The held block's data bytes follow the streamed output, and the block is then wiped and
    // emptied.
    std::memcpy(out + streamed, ctx->block, static_cast<size_t>(keep));
    OPENSSL_cleanse(ctx->block, sizeof ctx->block);
    ctx->buffered = 0;
    *outLength = static_cast<std::int32_t>(streamed + keep);
    return ZV_OK;
}

// ---- MAC -------------------------------------------------------------------------------------

std::int32_t zvCryptoMacInit(zvCryptoContext* ctx, zvCryptoAlg alg, const unsigned char* key, std::int32_t keyLength) {
    // The MAC is CBC encryption with a zero initial chain, where only the final chaining value is
    // kept.
    return zvCryptoCbcInit(ctx, alg, ZV_ENCRYPT, key, keyLength, nullptr, 0);
}

std::int32_t zvCryptoMacUpdate(zvCryptoContext* ctx, const unsigned char* data, std::int32_t length) {
    if (!isCipher(ctx) || ctx->direction != ZV_ENCRYPT || !dataOk(data, length)) return ZV_ERR_ARGUMENT;
    // out is null, so the encryption only advances the chain and the output is discarded.
    cbcEncrypt(ctx, data, length, nullptr);
    return ZV_OK;
}

std::int32_t zvCryptoMacUpdatePadded(zvCryptoContext* ctx, const unsigned char* data, std::int32_t length,
                                     std::int32_t padding) {
    if (!isCipher(ctx) || ctx->direction != ZV_ENCRYPT || !dataOk(data, length) || !paddingKnown(padding))
        return ZV_ERR_ARGUMENT;
    // cbcEncryptPadding assumes nothing is buffered when padding is NONE, so the data must end on
    // a block boundary.
    if (padding == ZV_PAD_NONE && (std::int64_t{ctx->buffered} + length) % ctx->blockSize != 0) return ZV_ERR_LENGTH;
    cbcEncrypt(ctx, data, length, nullptr);
    // After this the buffer is empty. A later zvCryptoMacResult with ZERO adds nothing, while
    // PKCS5 or ISO2 add one more whole padding block.
    cbcEncryptPadding(ctx, padding, nullptr);
    return ZV_OK;
}

std::int32_t zvCryptoMacResult(zvCryptoContext* ctx, std::int32_t padding, unsigned char* out,
                               std::int32_t* outLength) {
    if (!isCipher(ctx) || ctx->direction != ZV_ENCRYPT || padding == ZV_PAD_NONE || !paddingKnown(padding) ||
        (out == nullptr && outLength == nullptr))
        return ZV_ERR_ARGUMENT;
    cbcEncryptPadding(ctx, padding, nullptr);
    if (out != nullptr) {
        unsigned char mac[64];
        std::memcpy(mac, ctx->chain, static_cast<size_t>(ctx->blockSize));
        // The Lite variant runs single-DES CBC with the first schedule and finishes the last block
        // by decrypting with the second schedule and encrypting with the third, the retail MAC
        // construction. With a 16-byte key the third schedule is the first.
        if (ctx->algorithm == zvCryptoAlgDES3_Lite) {
            DES_key_schedule* ks = schedules(ctx);
            DES_ecb_encrypt(asBlock(mac), asBlock(mac), &ks[1], DES_DECRYPT);
            DES_ecb_encrypt(asBlock(mac), asBlock(mac), &ks[2], DES_ENCRYPT);
        }
        std::memcpy(out, mac, static_cast<size_t>(ctx->blockSize));
        OPENSSL_cleanse(mac, sizeof mac);
    }
    if (outLength != nullptr) *outLength = ctx->blockSize;
    return ZV_OK;
}

std::int32_t zvCryptoFree(zvCryptoContext* ctx) {
    if (ctx == nullptr) return ZV_ERR_ARGUMENT;
    // Cipher contexts wipe their key schedules first; hash contexts have no release. The zeroed
    // record then fails both isCipher and isHash.
    if (ctx->release != nullptr) ctx->release(ctx);
    OPENSSL_cleanse(ctx, sizeof *ctx);
    return ZV_OK;
}

// ---- PKCS #12 ----------------------------------------------------------------------------------

std::int32_t zvCryptoPbePkcs12_Raw(zvCryptoAlg alg, const unsigned char* password, std::int32_t passwordLength,
                                   const unsigned char* salt, std::int32_t saltLength, std::int32_t iterations,
                                   std::int32_t id, unsigned char* out, std::int32_t outLength) {
    // The hash is set up even when outLength is zero, so an unusable alg is still reported.
    if (alg == nullptr || !dataOk(password, passwordLength) || !dataOk(salt, saltLength) || !dataOk(out, outLength) ||
        iterations < 1)
        return ZV_ERR_ARGUMENT;
    zvCryptoContext ctx;
    std::int32_t status = zvCryptoHashInit(&ctx, alg);
    if (status != ZV_OK) return status;
    if (outLength == 0) {
        zvCryptoFree(&ctx);
        return ZV_OK;
    }
    // u is the digest length, 16 for MD5 or 20 for SHA-1; both fit the 64-byte A and B buffers.
    const std::int32_t u = ctx.digestSize;
    const std::int64_t saltPart = (std::int64_t{saltLength} + kHashBlock - 1) / kHashBlock * kHashBlock;
    const std::int64_t passwordPart = (std::int64_t{passwordLength} + kHashBlock - 1) / kHashBlock * kHashBlock;
    const std::int64_t iLength = saltPart + passwordPart;
    if (iLength > INT32_MAX) {
        zvCryptoFree(&ctx);
        return ZV_ERR_MEMORY;
    }
    unsigned char* I = nullptr;
    if (iLength > 0) {
        I = static_cast<unsigned char*>(zvAllocateMemory(static_cast<std::int32_t>(iLength)));
        if (I == nullptr) {
            zvCryptoFree(&ctx);
            return ZV_ERR_MEMORY;
        }
        // The modulo is reached only when the part is non-empty, so saltLength or passwordLength
        // is non-zero there.
        for (std::int64_t k = 0; k < saltPart; ++k) I[k] = salt[k % saltLength];
        for (std::int64_t k = 0; k < passwordPart; ++k) I[saltPart + k] = password[k % passwordLength];
    }

    unsigned char D[kHashBlock];
    unsigned char A[kHashBlock];
    unsigned char B[kHashBlock];
    // D is 64 copies of the low byte of id.
    std::memset(D, id & 0xFF, sizeof D);
    std::int32_t produced = 0;
    for (;;) {
        // The context was set up by alg; restarting it needs no checks.
        alg(&ctx, ZV_ENCRYPT, nullptr, 0);
        ctx.process(&ctx, D, kHashBlock, nullptr, nullptr);
        if (iLength > 0) ctx.process(&ctx, I, static_cast<std::int32_t>(iLength), nullptr, nullptr);
        // Each output block is the hash of D followed by I, then hashed again iterations - 1 more
        // times.
        ctx.process(&ctx, nullptr, 0, A, nullptr);
        for (std::int32_t round = 1; round < iterations; ++round) {
            alg(&ctx, ZV_ENCRYPT, nullptr, 0);
            ctx.process(&ctx, A, u, nullptr, nullptr);
            ctx.process(&ctx, nullptr, 0, A, nullptr);
        }
        const std::int32_t wanted = outLength - produced;
        // The last block is cut short. Example with SHA-1 and outLength 24: 20 bytes, then 4 bytes
        // of the second block.
        if (wanted <= u) {
            std::memcpy(out + produced, A, static_cast<size_t>(wanted));
            break;
        }
        std::memcpy(out + produced, A, static_cast<size_t>(u));
        produced += u;
        // B repeats A to 64 bytes; with u 20 that is three copies of A and then its first four
        // bytes.
        for (std::int32_t k = 0; k < kHashBlock; ++k) B[k] = A[k % u];
        // I_j = (I_j + B + 1) mod 2^512, big-endian.
        for (std::int64_t j = 0; j < iLength; j += kHashBlock) {
            // The carry starts at 1 to add the +1. A carry out of the top byte is dropped, which
            // gives the reduction mod 2^512.
            unsigned carry = 1;
            for (std::int32_t k = kHashBlock - 1; k >= 0; --k) {
                carry += static_cast<unsigned>(I[j + k]) + B[k];
                I[j + k] = static_cast<unsigned char>(carry);
                carry >>= 8;
            }
        }
    }
    OPENSSL_cleanse(A, sizeof A);
    OPENSSL_cleanse(B, sizeof B);
    zvFreeMemory(I);
    zvCryptoFree(&ctx);
    return ZV_OK;
}

std::int32_t zvCryptoPbePkcs12(zvCryptoAlg alg, const unsigned char* password, std::int32_t passwordLength,
                               const unsigned char* salt, std::int32_t saltLength, std::int32_t iterations,
                               std::int32_t id, unsigned char* out, std::int32_t outLength) {
    if (!dataOk(password, passwordLength)) return ZV_ERR_ARGUMENT;
    // The bound keeps 2 * (passwordLength + 1) within a signed 32-bit value: at most 2147483646.
    if (passwordLength > INT32_MAX / 2 - 1) return ZV_ERR_MEMORY;
    // Each password byte becomes a two-byte big-endian code unit with a zero high byte, followed
    // by a two-byte zero terminator. Bytes above 0x7F therefore map to code units 0x80–0xFF. An
    // empty password becomes just 00 00, so Raw always receives a non-empty password from here.
    const std::int32_t bmpLength = 2 * (passwordLength + 1);
    unsigned char* bmp = static_cast<unsigned char*>(zvAllocateMemory(bmpLength));
    if (bmp == nullptr) return ZV_ERR_MEMORY;
    for (std::int32_t k = 0; k < passwordLength; ++k) {
        bmp[2 * k] = 0x00;
        bmp[2 * k + 1] = password[k];
    }
    bmp[bmpLength - 2] = 0x00;
    bmp[bmpLength - 1] = 0x00;
    const std::int32_t status =
        zvCryptoPbePkcs12_Raw(alg, bmp, bmpLength, salt, saltLength, iterations, id, out, outLength);
    // zvFreeMemory wipes the expanded password before returning it to the heap.
    zvFreeMemory(bmp);
    return status;
}

// ---- random bytes and memory --------------------------------------------------------------------

std::int32_t zvCryptoRandomGenerate(void*, unsigned char* buffer, std::int32_t length) {
    if (buffer == nullptr || length < 1) return ZV_ERR_ARGUMENT;
    // On failure the buffer is wiped so partial output cannot be mistaken for random bytes. The
    // first argument is unused.
    if (RAND_bytes(buffer, length) != 1) {
        OPENSSL_cleanse(buffer, static_cast<size_t>(length));
        return ZV_ERR_RANDOM;
    }
    return ZV_OK;
}

std::int32_t zvZeroMemory(void* p, std::int32_t n) {
    // A null pointer is accepted only with a zero count, which does nothing.
    if (n < 0 || (p == nullptr && n > 0)) return ZV_ERR_ARGUMENT;
    if (n > 0) OPENSSL_cleanse(p, static_cast<size_t>(n));
    return ZV_OK;
}

void* zvAllocateMemory(std::int32_t n) {
    if (n < 1) return nullptr;
    // The caller gets the bytes after the header. Only pointers from here may be passed to
    // zvFreeMemory, which reads the header just before them.
    void* raw = std::malloc(sizeof(HeapHeader) + static_cast<size_t>(n));
    if (raw == nullptr) return nullptr;
    HeapHeader* header = static_cast<HeapHeader*>(raw);
    header->length = static_cast<std::uint32_t>(n);
    return header + 1;
}

void zvFreeMemory(void* p) {
    if (p == nullptr) return;
    HeapHeader* header = static_cast<HeapHeader*>(p) - 1;
    // Only the caller's bytes are wiped, using the length saved at allocation.
    OPENSSL_cleanse(p, header->length);
    std::free(header);
}
