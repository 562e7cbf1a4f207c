/*
 * Keeps a virtual card's RSA private keys bound to ISO file paths, and makes and uses such keys.
 * CardKeys holds each key as DER under its file's path and is told of each selected file so that
 * it can remember the chosen key. It gathers chained pieces into one cryptogram, deciphers that
 * with PKCS#1 v1.5 under the chosen key, and writes or reads its own section of the state. Keys
 * whose files have left the file system are skipped on save and dropped by prune.
 */
#include "sim/card_keys.h"

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <memory>
#include <stdexcept>
#include <vector>

#include "sim/state_file.h"

namespace zvsim {

namespace {

// Marks the key section in a state; load refuses any other byte at that point.
constexpr std::uint8_t kKeySection = 'K';
// The largest number of keys a section may hold, checked on save and load.
constexpr std::size_t kMostKeys = 256;
constexpr std::size_t kMostKeyPath = 16;
constexpr std::size_t kMostChain = 4096;

struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CtxFree {
    void operator()(EVP_PKEY_CTX* context) const { EVP_PKEY_CTX_free(context); }
};
struct X509Free {
    void operator()(X509* certificate) const { X509_free(certificate); }
};
struct BnFree {
    void operator()(BIGNUM* number) const { BN_free(number); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

// The RSA key in DER, or nothing for bytes that are none.
Pkey parseKey(const bytes& der) {
    const unsigned char* cursor = der.data();
    Pkey key(d2i_AutoPrivateKey(nullptr, &cursor, static_cast<long>(der.size())));
    // d2i moves the cursor past what it parsed, so a cursor short of the end means trailing bytes,
    // refused like a key that is not RSA.
    if (!key || cursor != der.data() + der.size() || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA) return nullptr;
    return key;
}

std::size_t sizeOf(const EVP_PKEY& key) {
    const int bits = EVP_PKEY_get_bits(&key);
    // Byte length of the modulus, 128 or 256; 0 marks any other size, which put refuses.
    return bits == 1024 || bits == 2048 ? static_cast<std::size_t>(bits) / 8 : 0;
}

bytes modulusOf(const EVP_PKEY& key) {
    BIGNUM* raw = nullptr;
    if (EVP_PKEY_get_bn_param(&key, "n", &raw) != 1) throw std::runtime_error("no RSA modulus");
    std::unique_ptr<BIGNUM, BnFree> n(raw);
    bytes modulus(static_cast<std::size_t>(BN_num_bytes(n.get())));
    BN_bn2bin(n.get(), modulus.data());
    return modulus;
}

bytes sha1(const bytes& data) {
    bytes digest(EVP_MAX_MD_SIZE);
    unsigned int length = 0;
    if (EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_sha1(), nullptr) != 1)
        throw std::runtime_error("no SHA-1");
    digest.resize(length);
    return digest;
}

// "CN=a,O=b" into the name; false for anything else.
bool addSubject(X509_NAME& name, const std::string& subject) {
    std::size_t start = 0;
    while (start <= subject.size()) {
        const std::size_t end = std::min(subject.find(',', start), subject.size());
        const std::string part = subject.substr(start, end - start);
        const std::size_t equals = part.find('=');
        // Each part needs a field and a value around its first '='; "CN=a," fails on its empty
        // last part, and an empty subject fails the same way.
        if (equals == std::string::npos || equals == 0 || equals + 1 == part.size()) return false;
        const std::string field = part.substr(0, equals);
        const std::string value = part.substr(equals + 1);
        if (X509_NAME_add_entry_by_txt(&name, field.c_str(), MBSTRING_UTF8,
                                       reinterpret_cast<const unsigned char*>(value.data()),
                                       static_cast<int>(value.size()), -1, 0) != 1)
            return false;
        start = end + 1;
    }
    return X509_NAME_entry_count(&name) > 0;
}

}  // namespace

MadeKeyPair::~MadeKeyPair() { wipe(privateKey); }

MadeKeyPair makeKeyPair(std::size_t bits, const std::string& subject) {
    if (bits != 1024 && bits != 2048) throw std::invalid_argument("a key of 1024 or 2048 bits");
    Pkey key(EVP_RSA_gen(static_cast<unsigned int>(bits)));
    if (!key) throw std::runtime_error("RSA key generation failed");

    std::unique_ptr<X509, X509Free> certificate(X509_new());
    if (!certificate) throw std::runtime_error("no certificate");
    X509_NAME* name = X509_get_subject_name(certificate.get());
    if (!addSubject(*name, subject)) throw std::invalid_argument("a subject of the form CN=name[,O=name...]");
    bytes serial(8);
    if (RAND_bytes(serial.data(), static_cast<int>(serial.size())) != 1) throw std::runtime_error("no random serial");
    // Clearing the top bit keeps the serial a positive integer; setting the low bit of the first
    // byte keeps that byte nonzero, so all eight bytes count.
    serial[0] &= 0x7F;
    serial[0] |= 0x01;
    std::unique_ptr<BIGNUM, BnFree> serialNumber(BN_bin2bn(serial.data(), static_cast<int>(serial.size()), nullptr));
    // A version value of 2 is X.509 v3; the issuer equals the subject and the key signs its own
    // certificate, valid from now for 365 days.
    if (X509_set_version(certificate.get(), 2) != 1 || !serialNumber ||
        !BN_to_ASN1_INTEGER(serialNumber.get(), X509_get_serialNumber(certificate.get())) ||
        X509_set_issuer_name(certificate.get(), name) != 1 ||
        !X509_gmtime_adj(X509_getm_notBefore(certificate.get()), 0) ||
        !X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 365L * 24 * 3600) ||
        X509_set_pubkey(certificate.get(), key.get()) != 1 ||
        X509_sign(certificate.get(), key.get(), EVP_sha256()) <= 0)
        throw std::runtime_error("cannot make the certificate");

    MadeKeyPair made;
    unsigned char* out = nullptr;
    int length = i2d_X509(certificate.get(), &out);
    if (length <= 0) throw std::runtime_error("cannot encode the certificate");
    made.certificate.assign(out, out + length);
    OPENSSL_free(out);
    out = nullptr;
    length = i2d_PrivateKey(key.get(), &out);
    if (length <= 0) throw std::runtime_error("cannot encode the key");
    made.privateKey.assign(out, out + length);
    // The DER of the key is cleansed as it is freed, leaving only the copy in made.
    OPENSSL_clear_free(out, static_cast<std::size_t>(length));
    made.modulus = modulusOf(*key);
    made.id = sha1(made.modulus);
    return made;
}

CardKeys::~CardKeys() {
    for (auto& entry : keys_) wipe(entry.second);
    wipe(chain_);
}

void CardKeys::put(const IsoPath& file, const bytes& privateKey) {
    const Pkey key = parseKey(privateKey);
    if (!key || sizeOf(*key) == 0) throw std::invalid_argument("an RSA key of 1024 or 2048 bits");
    // operator[] makes an empty slot for a new path; an existing key is wiped before it is
    // replaced, so only the latest put for a path is kept.
    bytes& slot = keys_[file];
    wipe(slot);
    slot = privateKey;
}

std::size_t CardKeys::modulusLength(const IsoPath& file) const {
    auto found = keys_.find(file);
    if (found == keys_.end()) return 0;
    const Pkey key = parseKey(found->second);
    // 0 for a path with no key; a stored key parses, since put checked it.
    return key ? sizeOf(*key) : 0;
}

void CardKeys::selected(const IsoFile& file) {
    IsoPath path = file.path();
    // Only a file holding a key becomes the chosen one; selecting any other file leaves the
    // previous choice standing.
    if (holds(path)) chosen_ = std::move(path);
}

void CardKeys::reset() {
    chosen_.clear();
    dropChain();
}

void CardKeys::dropChain() { wipe(chain_); }

bytes CardKeys::collect(const bytes& piece, bool last, bool& complete) {
    // Written as a subtraction so that no sum can overflow, since chain_ never exceeds kMostChain;
    // e.g. with 4000 bytes held, a 100-byte piece exceeds the 96 left, drops the chain and fails.
    if (piece.size() > kMostChain - chain_.size()) {
        dropChain();
        fail(sw::kWrongLength);
    }
    chain_.insert(chain_.end(), piece.begin(), piece.end());
    complete = last;
    // A middle piece answers nothing, and the caller waits for complete.
    if (!last) return {};
    bytes whole = std::move(chain_);
    // A moved-from vector is left in an unspecified state, so it is cleared for the next chain.
    chain_.clear();
    return whole;
}

bytes CardKeys::decipher(const IsoFileSystem& files, const bytes& cryptogram) const {
    auto found = chosen_.empty() ? keys_.end() : keys_.find(chosen_);
    // Fails when nothing is chosen, no key is stored for the chosen path, or that key's file has
    // since left the file system.
    if (found == keys_.end() || !files.find(chosen_)) fail(sw::kDataNotFound);
    const Pkey key = parseKey(found->second);
    if (!key) fail(sw::kDataNotFound);
    const std::size_t length = sizeOf(*key);
    // The cryptogram must be exactly one modulus long: 128 bytes for a 1024-bit key, 256 for a
    // 2048-bit one.
    if (cryptogram.size() != length) fail(sw::kWrongLength);
    std::unique_ptr<EVP_PKEY_CTX, CtxFree> context(EVP_PKEY_CTX_new(key.get(), nullptr));
    if (!context || EVP_PKEY_decrypt_init(context.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PADDING) != 1)
        fail(sw::kNoPreciseDiagnosis);
    // A padding error is an error here, never a random plaintext (OpenSSL 3.2 and later would
    // otherwise answer one); older releases do not know the setting and fail as wanted anyway.
    EVP_PKEY_CTX_ctrl_str(context.get(), "rsa_pkcs1_implicit_rejection", "0");
    bytes plain(length);
    std::size_t plainLength = plain.size();
    // A bad padding or any other decryption failure wipes the partial output and answers
    // kWrongData.
    if (EVP_PKEY_decrypt(context.get(), plain.data(), &plainLength, cryptogram.data(), cryptogram.size()) != 1) {
        wipe(plain);
        fail(sw::kWrongData);
    }
    plain.resize(plainLength);
    return plain;
}

void CardKeys::prune(const IsoFileSystem& files) {
    for (auto entry = keys_.begin(); entry != keys_.end();) {
        if (files.find(entry->first)) {
            ++entry;
            continue;
        }
        // A pruned key that was chosen leaves nothing chosen, so decipher then fails.
        if (entry->first == chosen_) chosen_.clear();
        wipe(entry->second);
        entry = keys_.erase(entry);
    }
}

std::size_t CardKeys::savedCount(const IsoFileSystem& files) const {
    std::size_t count = 0;
    for (const auto& entry : keys_)
        if (files.find(entry.first)) ++count;
    return count;
}

void CardKeys::save(StateWriter& writer, const IsoFileSystem& files) const {
    std::vector<const std::pair<const IsoPath, bytes>*> kept;
    for (const auto& entry : keys_)
        if (files.find(entry.first)) kept.push_back(&entry);
    // With no kept keys the section is left out, and load answers false when the state ends at
    // that point.
    if (kept.empty()) return;
    if (kept.size() > kMostKeys) throw StateError("too many keys to save");
    // Layout: 'K', a u16 count, then for each key a u8 path length, its u16 identifiers, a u16 DER
    // length and the DER.
    writer.u8(kKeySection);
    writer.u16(static_cast<std::uint16_t>(kept.size()));
    for (const auto* each : kept) {
        const auto& entry = *each;
        if (entry.first.empty() || entry.first.size() > kMostKeyPath) throw StateError("key path to save");
        writer.u8(static_cast<std::uint8_t>(entry.first.size()));
        for (std::uint16_t id : entry.first) writer.u16(id);
        if (entry.second.size() > 0xFFFF) throw StateError("key too long to save");
        writer.u16(static_cast<std::uint16_t>(entry.second.size()));
        writer.raw(entry.second);
    }
}

bool CardKeys::load(StateReader& reader, const IsoFileSystem& files) {
    if (reader.atEnd()) return false;
    if (reader.u8() != kKeySection) throw StateError("unknown section in the state");
    const std::uint16_t count = reader.u16();
    // Zero is refused because save never writes an empty section.
    if (count == 0 || count > kMostKeys) throw StateError("wrong number of keys");
    for (std::uint16_t i = 0; i < count; ++i) {
        const std::uint8_t pathLength = reader.u8();
        if (pathLength == 0 || pathLength > kMostKeyPath) throw StateError("wrong key path length");
        IsoPath path;
        for (std::uint8_t j = 0; j < pathLength; ++j) path.push_back(reader.u16());
        if (!files.find(path)) throw StateError("a key without its file");
        if (holds(path)) throw StateError("two keys for one file");
        // The DER copy is wiped on the success path and on the failure path alike.
        bytes der = reader.raw(reader.u16());
        try {
            put(path, der);
        } catch (const std::invalid_argument&) {
            wipe(der);
            throw StateError("a key that is no RSA key of 1024 or 2048 bits");
        }
        wipe(der);
    }
    return true;
}

bytes encryptToCertificate(const bytes& certificateDer, const bytes& message) {
    const unsigned char* cursor = certificateDer.data();
    X509* parsed = d2i_X509(nullptr, &cursor, static_cast<long>(certificateDer.size()));
    EVP_PKEY* key = parsed ? X509_get_pubkey(parsed) : nullptr;
    EVP_PKEY_CTX* context = key ? EVP_PKEY_CTX_new(key, nullptr) : nullptr;
    // 512 bytes hold the output for a modulus of up to 4096 bits; EVP_PKEY_encrypt then sets
    // length to the size it wrote.
    bytes out(512);
    std::size_t length = out.size();
    const bool done = context && EVP_PKEY_encrypt_init(context) == 1 &&
                      EVP_PKEY_CTX_set_rsa_padding(context, RSA_PKCS1_PADDING) == 1 &&
                      EVP_PKEY_encrypt(context, out.data(), &length, message.data(), message.size()) == 1;
    EVP_PKEY_CTX_free(context);
    EVP_PKEY_free(key);
    X509_free(parsed);
    // Any failure along the way yields an empty result rather than a throw.
    out.resize(done ? length : 0);
    return out;
}

}  // namespace zvsim
