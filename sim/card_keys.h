#pragma once
// The RSA private keys a virtual card holds: each is bound to the file (a key directory or a key
// EF) that stands for it in the card's tree, chosen by selecting that file, and used for the
// PKCS #1 v1.5 decipher the families offer after the user PIN was verified. Also what lays a key
// pair on a card: an RSA key and a self-signed X.509 certificate made with OpenSSL. Key bytes are
// wiped when they are replaced or dropped.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "sim/file_system.h"

namespace zvsim {

class StateWriter;
class StateReader;

// A key pair made for a card: the private key (DER, PKCS #1) and the certificate (DER).
struct MadeKeyPair {
    bytes privateKey;
    bytes certificate;
    bytes modulus;  // big-endian, without a sign byte
    bytes id;       // SHA-1 of the modulus: the pairing id the card's attribute files carry
    MadeKeyPair() = default;
    MadeKeyPair(const MadeKeyPair&) = delete;
    MadeKeyPair& operator=(const MadeKeyPair&) = delete;
    MadeKeyPair(MadeKeyPair&&) = default;
    MadeKeyPair& operator=(MadeKeyPair&&) = default;
    ~MadeKeyPair();
};

// A fresh RSA key of 1024 or 2048 bits and a self-signed certificate for it, valid from now for a
// year. The subject is "CN=name" or several such parts joined by ','. Throws std::invalid_argument
// for another size or a subject that is not of that form, std::runtime_error when OpenSSL fails.
MadeKeyPair makeKeyPair(std::size_t bits, const std::string& subject);

// The message RSA-enciphered (PKCS #1 v1.5) with the public key of a DER certificate, as a sender
// prepares a cryptogram for the card; empty when the certificate or the encryption fails.
bytes encryptToCertificate(const bytes& certificateDer, const bytes& message);

// What a family's card gets asked to lay on itself.
struct KeyPairRequest {
    std::size_t bits = 2048;
    std::string subject = "CN=Virtual token key";
    // false: the certificate alone, with no private key on the card.
    bool privateKey = true;
};

// Where a card laid a key pair.
struct PlacedKeyPair {
    IsoPath container;    // the path the key component reports for the object
    IsoPath certificate;  // the certificate's file or directory
    IsoPath keyFile;      // the private key's file or directory; empty for a certificate alone
    bytes id;             // the pairing id
    bytes certificateDer;
    std::size_t modulusLength = 0;  // bytes
};

class CardKeys {
public:
    CardKeys() = default;
    CardKeys(const CardKeys&) = delete;
    CardKeys& operator=(const CardKeys&) = delete;
    ~CardKeys();

    // Binds a private key (DER) to the file at an absolute path; a key there before is wiped.
    // Throws std::invalid_argument for bytes that are no RSA key of 1024 or 2048 bits.
    void put(const IsoPath& file, const bytes& privateKey);
    bool holds(const IsoPath& file) const { return keys_.count(file) != 0; }
    // Modulus length in bytes of the key at that file; 0 when there is none.
    std::size_t modulusLength(const IsoPath& file) const;
    const std::map<IsoPath, bytes>& all() const { return keys_; }

    // A successful select of a file that holds a key chooses that key for the next decipher;
    // other selections leave the choice as it is.
    void selected(const IsoFile& file);
    // The chosen key's file; empty when none is chosen.
    const IsoPath& chosen() const { return chosen_; }
    // Power cycle: nothing is chosen and a chain in progress is dropped.
    void reset();

    // Command chaining of a decipher: a piece with bit 10 of the class is kept, and the data of
    // the whole chain comes back with the last piece (complete = true).
    bytes collect(const bytes& piece, bool last, bool& complete);
    void dropChain();

    // PKCS #1 v1.5 decipher with the chosen key. 6A88 when no key is chosen or its file is gone,
    // 6700 for a cryptogram that is not as long as the modulus, 6A80 when it does not decipher.
    // The caller checks the user PIN first.
    bytes decipher(const IsoFileSystem& files, const bytes& cryptogram) const;

    // Keys whose file the tree no longer has are dropped (before a save, after a load).
    void prune(const IsoFileSystem& files);

    // The state's key section: u8 'K'  u16 count, per key: u8 pathLength path(u16 each)
    // u16 length DER. Keys whose file is gone are left out; nothing is written for a card without
    // keys, so that its state stays as it was.
    void save(StateWriter& writer, const IsoFileSystem& files) const;
    // The number of keys save writes.
    std::size_t savedCount(const IsoFileSystem& files) const;
    // Reads the section when the state has one (true) and checks each key and its file.
    bool load(StateReader& reader, const IsoFileSystem& files);

private:
    std::map<IsoPath, bytes> keys_;
    IsoPath chosen_;
    bytes chain_;
};

}  // namespace zvsim
