#pragma once
// The common part of the key components: the finder base that pairs keys with certificates into
// containers, the modulus of a certificate, the range check of RSA input, and the base classes of
// the key components.

#include <memory>

#include "token/vuvozez.h"

namespace vuvozez {

// The algorithm provider id that every key component and finder sets.
enum : unsigned short { CRY_PROVIDER_ID = 0x1001 };

// Collects the certificates and keys of a token and pairs them by id.
class CCryFinder {
public:
    explicit CCryFinder(CAdapter adapter) : adapter_(adapter) {}
    virtual ~CCryFinder() = default;

    // Fill certs_ and keys_ from the token.
    virtual void getcerts() = 0;
    virtual void getkeys() = 0;

    // Appends to the containers: key-certificate pairs (in key order), lone keys, lone certificates.
    // A key pairs with one certificate of its id (the first that no earlier key took, else the first),
    // so that no two containers share a path; its other certificates are lone ones. A certificate
    // that cannot be parsed raises 0x6281.
    void unite();
    std::vector<CCryptoInfo> containers() const { return containers_; }

protected:
    std::vector<CCryptoInfo> certs_;
    std::vector<CCryptoInfo> keys_;
    std::vector<CCryptoInfo> containers_;
    CAdapter adapter_;
};

// The RSA modulus of a DER X.509 certificate. The INTEGER's first byte is dropped only when it is the
// sign byte (00 before a byte whose top bit is set); a modulus whose top bit is clear stays whole.
// Anything that does not parse raises 0x6281.
bytes extractPublicKeyFromCert(const bytes& certificate);

// True when data and modulus have the same non-zero length and data is below modulus (unsigned,
// big-endian).
bool isValidDataForRSA(const bytes& modulus, const bytes& data);

// Checks a ciphertext against the current container before it goes to the card: with a certificate,
// the range check (0x6281); a key without one has no modulus, so the ciphertext must be exactly the
// key size (0x6281 otherwise) and the card checks the range. A container without a private key
// raises 0x6A82.
void CryCheckCiphertext(const CCryptoInfo& current, const bytes& data);

// The value of the first field of an attribute file (a length byte, then that many bytes); a missing
// or overlong field raises 0x6281.
bytes CryFieldTake(const bytes& fields);
// The attribute file without its first field; 0x6281 as CryFieldTake.
bytes CryFieldSkip(const bytes& fields);
// The object id of an attribute file: the third field, after header bytes that precede the first.
// A file shorter than the header, or a malformed field, raises 0x6281.
bytes CryAttributeId(const bytes& attributes, std::size_t header);

// The objects directly below base whose directory id has (id AND 0xF000) = kind, as the Java layout
// keeps them: base/id/0001 the attribute file (with header bytes before its fields), and for
// certificates base/id/0002 the DER certificate. Each record has the provider id, attribute byte 4 = 3,
// the id (third attribute field) and the path base/id; certificates carry their DER bytes, keys have
// attribute byte 3 = accessByte.
std::vector<CCryptoInfo> CryFindCertificates(CAdapter adapter, const path_t& base);
std::vector<CCryptoInfo> CryFindKeys(CAdapter adapter, const path_t& base, std::size_t header,
                                     unsigned char accessByte);

// Base of every key component: the owning applet, its components, the provider record and the
// current container. Encryption, creation and removal are not offered (0xFACE).
class CCryCommon : public IAppCrypto, public IAPDUDefinitions {
public:
    explicit CCryCommon(IApplet* applet);

    CCryptoInfo info() override { return current_; }
    // {0x1001, {128, 256}, 3} for id 0x1001; any other id raises 0xFACE.
    CProviderInfo provider(unsigned short id) override;

protected:
    IApplet* applet_;
    CAdapter adapter_;
    unsigned short providerId_ = CRY_PROVIDER_ID;
    std::vector<unsigned short> keySizes_ = {128, 256};
    unsigned char providerAttribute_ = 3;
    CCryptoInfo current_;
};

// A key component that reads the token once through a finder and keeps the containers found.
class CCryContainers : public CCryCommon {
public:
    explicit CCryContainers(IApplet* applet) : CCryCommon(applet) {}

    // Makes the container with that path current (0x6A82 for an empty path or no such container),
    // then lets the family read what the card says of a key container (selectKey).
    void select(path_t path) override;
    // The paths of all containers, in container order.
    std::vector<path_t> list(unsigned short kind) override;

protected:
    // A new finder over the component's adapter.
    virtual std::unique_ptr<CCryFinder> makeFinder() = 0;
    // Sets the key size and key buffer of current_ for a key container.
    virtual void selectKey() = 0;
    // Runs the finder once: getcerts, getkeys, unite, and keeps its containers.
    void initialise();

    std::vector<CCryptoInfo> containers_;
    bool initialised_ = false;
};

// Whether the last id of path names a key object in the Java layout ((id AND 0xF000) = 0x3000).
bool CryIsKeyPath(const path_t& path);

// key-size zero bytes (the marker that a private key exists).
inline bytes CryKeyBuffer(unsigned short keySize) { return bytes(keySize, 0); }

}  // namespace vuvozez
