/*
 * Reads certificate and key objects from the token's file system, pairs them by object id into
 * containers, and serves as the base of the key components that expose those containers. A
 * family's CCryFinder fills certs_ and keys_ in getcerts and getkeys. CryFindCertificates and
 * CryFindKeys read such objects from directories whose ids carry a kind in their top four bits.
 * CCryContainers::initialise runs getcerts, getkeys and unite once and keeps the containers.
 * select then makes one container current, and CryCheckCiphertext tests input against it using the
 * modulus that extractPublicKeyFromCert takes from a certificate.
 */
#include "token/appcry/cry_common.h"

#include "token/appfs/fs_common.h"
#include "token/bertlv.h"

namespace vuvozez {

namespace {

const wchar_t kSource[] = L"../token/appcry/cry_common.cpp";

// File ids inside an object directory, and the top-nibble kinds that mark certificate and key
// directories.
const unsigned short kAttributeFile = 0x0001;
const unsigned short kCertificateFile = 0x0002;
const unsigned short kCertificateKind = 0x1000;
const unsigned short kKeyKind = 0x3000;
const unsigned char kObjectAttribute4 = 3;

// Finds the first child with the given tag, searching past the sibling after when it is given, so
// that repeated calls walk siblings of the same tag. A missing child raises 0x6281.
CBERTLV requireChild(const CBERTLV& parent, unsigned int tag, const CBERTLV* after = nullptr) {
    const std::optional<CBERTLV> child = parent.getChild(tag, after);
    if (!child) ExternalRaise(0x6281, kSource, __LINE__);
    return *child;
}

path_t childPath(const path_t& base, unsigned short id) {
    path_t path = base;
    path.push_back(id);
    return path;
}

// The directory ids of one kind directly below base, in list order.
std::vector<unsigned short> objectDirectories(CAdapter adapter, const path_t& base, unsigned short kind) {
    // Selects base before listing, since list is given no path. The mask keeps the top four bits,
    // so 0x3005 counts as a key directory and 0x1002 as a certificate directory.
    adapter.fs->select(base);
    std::vector<unsigned short> ids;
    for (unsigned short id : adapter.fs->list(2))
        if ((id & 0xF000) == kind) ids.push_back(id);
    return ids;
}

// FileRead takes no path, so the select has to come first.
bytes readFile(CAdapter adapter, const path_t& path) {
    adapter.fs->select(path);
    return FileRead(adapter);
}

}  // namespace

namespace {

// A container of a key: the key's fields and key-size zero bytes; no certificate yet.
CCryptoInfo keyContainer(const CCryptoInfo& key) {
    // Certificate and modulus stay empty, so CryCheckCiphertext uses the key-size test unless
    // unite fills them for a pair.
    CCryptoInfo container;
    container.providerId = key.providerId;
    container.keySize = key.keySize;
    container.attr3 = key.attr3;
    container.attr4 = key.attr4;
    container.id = key.id;
    container.path = key.path;
    container.keyBuffer = CryKeyBuffer(key.keySize);
    return container;
}

// The certificate a key pairs with: the first of its id that no earlier key took, else the first of
// its id; certs.size() when none has its id.
std::size_t pairedCertificate(const CCryptoInfo& key, const std::vector<CCryptoInfo>& certs,
                              const std::vector<bool>& certUsed) {
    // Keys with ids A, A and certificates A1, A2 pair key 0 with A1 and key 1 with A2. With only
    // A1, both keys get A1.
    std::size_t first = certs.size();
    for (std::size_t c = 0; c < certs.size(); ++c) {
        if (key.id != certs[c].id) continue;
        if (!certUsed[c]) return c;
        if (first == certs.size()) first = c;
    }
    return first;
}

}  // namespace

// A key pairs with one certificate, so that each container path names one container; the other
// certificates of its id are listed alone, under their own paths.
void CCryFinder::unite() {
    std::vector<bool> keyUsed(keys_.size(), false);
    std::vector<bool> certUsed(certs_.size(), false);
    for (std::size_t k = 0; k < keys_.size(); ++k) {
        const std::size_t c = pairedCertificate(keys_[k], certs_, certUsed);
        // A key with no certificate of its id is left for the lone-key pass below.
        if (c == certs_.size()) continue;
        keyUsed[k] = certUsed[c] = true;
        CCryptoInfo pair = keyContainer(keys_[k]);
        pair.certificate = certs_[c].certificate;
        // The pair keeps the key's path, attributes and key buffer, and takes the certificate's
        // bytes and modulus. A certificate that does not parse raises here.
        pair.modulus = extractPublicKeyFromCert(pair.certificate);
        containers_.push_back(pair);
    }
    for (std::size_t k = 0; k < keys_.size(); ++k)
        if (!keyUsed[k]) containers_.push_back(keyContainer(keys_[k]));
    for (std::size_t c = 0; c < certs_.size(); ++c) {
        if (certUsed[c]) continue;
        CCryptoInfo cert;
        cert.providerId = certs_[c].providerId;
        cert.attr4 = certs_[c].attr4;
        cert.id = certs_[c].id;
        cert.certificate = certs_[c].certificate;
        cert.path = certs_[c].path;
        cert.modulus = extractPublicKeyFromCert(cert.certificate);
        // A lone certificate's size comes from its modulus, so a 256-byte modulus gives keySize
        // 256. No key buffer is set, and attr3 is 0.
        cert.keySize = static_cast<unsigned short>(cert.modulus.size());
        cert.attr3 = 0;
        containers_.push_back(cert);
    }
}

bytes extractPublicKeyFromCert(const bytes& certificate) {
    const CBERTLV whole(certificate, 0, certificate.size());
    // Walks the Certificate SEQUENCE to tbsCertificate, then to its first SEQUENCE child, the
    // signature algorithm, because version and serial number carry other tags. Four more steps
    // reach subjectPublicKeyInfo.
    const CBERTLV cert = requireChild(whole, 0x30);
    const CBERTLV tbs = requireChild(cert, 0x30);
    // signature algorithm, issuer, validity, subject, subjectPublicKeyInfo
    CBERTLV item = requireChild(tbs, 0x30);
    for (int i = 0; i < 4; ++i) item = requireChild(tbs, 0x30, &item);
    // The first BIT STRING of subjectPublicKeyInfo, found past its algorithm SEQUENCE.
    const CBERTLV bitString = requireChild(item, 0x03);
    if (bitString.length() < 1) ExternalRaise(0x6281, kSource, __LINE__);
    // The key bytes behind the unused-bits count.
    const bytes key(bitString.data() + 1, bitString.data() + bitString.length());
    const CBERTLV keyStream(key, 0, key.size());
    // The key bytes hold an RSAPublicKey SEQUENCE whose first INTEGER is the modulus.
    const CBERTLV rsaKey = requireChild(keyStream, 0x30);
    const CBERTLV integer = requireChild(rsaKey, 0x02);
    bytes modulus = integer.value();
    if (modulus.empty()) ExternalRaise(0x6281, kSource, __LINE__);
    // A 257-byte INTEGER 00 C3 ... becomes the 256-byte modulus C3 ..., while 00 41 ... keeps its
    // zero because 0x41 has its top bit clear.
    if (modulus.size() >= 2 && modulus[0] == 0x00 && (modulus[1] & 0x80)) modulus.erase(modulus.begin());
    return modulus;
}

bool isValidDataForRSA(const bytes& modulus, const bytes& data) {
    // Compares from the most significant byte, and the first differing byte decides. Data equal to
    // the modulus returns false, and so does empty data.
    if (data.size() != modulus.size() || data.empty()) return false;
    for (std::size_t i = 0; i < data.size(); ++i)
        if (data[i] != modulus[i]) return data[i] < modulus[i];
    return false;
}

void CryCheckCiphertext(const CCryptoInfo& current, const bytes& data) {
    if (!current.modulus.empty()) {
        if (!isValidDataForRSA(current.modulus, data)) ExternalRaise(0x6281, kSource, __LINE__);
    } else if (current.keySize == 0 || data.size() != current.keySize) {
        ExternalRaise(0x6281, kSource, __LINE__);
    }
    if (current.keyBuffer.empty()) ExternalRaise(0x6A82, kSource, __LINE__);
}

bytes CryFieldTake(const bytes& fields) {
    // fields[0] is the field length. The empty test comes first, so size minus one cannot wrap,
    // and a file holding just 00 yields an empty field. For example, 03 AA BB CC 02 DD EE takes AA
    // BB CC.
    if (fields.empty() || fields.size() - 1 < fields[0]) ExternalRaise(0x6281, kSource, __LINE__);
    return bytes(fields.begin() + 1, fields.begin() + 1 + fields[0]);
}

bytes CryFieldSkip(const bytes& fields) {
    if (fields.empty() || fields.size() - 1 < fields[0]) ExternalRaise(0x6281, kSource, __LINE__);
    // The same example leaves 02 DD EE.
    return bytes(fields.begin() + 1 + fields[0], fields.end());
}

bytes CryAttributeId(const bytes& attributes, std::size_t header) {
    if (attributes.size() < header) ExternalRaise(0x6281, kSource, __LINE__);
    const bytes fields(attributes.begin() + header, attributes.end());
    // Drops the header bytes, skips two fields and takes the third. With header 0, the file 01 11
    // 01 22 02 33 44 yields 33 44.
    return CryFieldTake(CryFieldSkip(CryFieldSkip(fields)));
}

std::vector<CCryptoInfo> CryFindCertificates(CAdapter adapter, const path_t& base) {
    std::vector<CCryptoInfo> certs;
    // The id list is complete before the loop starts, so the selects done by readFile do not
    // disturb it.
    for (unsigned short id : objectDirectories(adapter, base, kCertificateKind)) {
        CCryptoInfo cert;
        cert.providerId = CRY_PROVIDER_ID;
        cert.attr4 = kObjectAttribute4;
        const path_t object = childPath(base, id);
        cert.certificate = readFile(adapter, childPath(object, kCertificateFile));
        // Certificate attribute files are read with no header bytes, while keys pass the family's
        // header.
        cert.id = CryAttributeId(readFile(adapter, childPath(object, kAttributeFile)), 0);
        cert.path = object;
        certs.push_back(cert);
    }
    return certs;
}

std::vector<CCryptoInfo> CryFindKeys(CAdapter adapter, const path_t& base, std::size_t header,
                                     unsigned char accessByte) {
    std::vector<CCryptoInfo> keys;
    for (unsigned short id : objectDirectories(adapter, base, kKeyKind)) {
        CCryptoInfo key;
        key.providerId = CRY_PROVIDER_ID;
        // keySize and keyBuffer are not set here; selectKey sets them when the container becomes
        // current.
        key.attr3 = accessByte;
        key.attr4 = kObjectAttribute4;
        const path_t object = childPath(base, id);
        key.id = CryAttributeId(readFile(adapter, childPath(object, kAttributeFile)), header);
        key.path = object;
        keys.push_back(key);
    }
    return keys;
}

bool CryIsKeyPath(const path_t& path) { return !path.empty() && (path.back() & 0xF000) == kKeyKind; }

CCryCommon::CCryCommon(IApplet* applet) : applet_(applet), adapter_(AppletToAdapter(applet)) {
    // The adapter names this component, not the default one it replaces. Key components never use
    // the label, which the applet may replace after this component: keep the stub, never a stale pointer.
    adapter_.crypto = this;
    adapter_.label = &IAppLabel::stub;
}

CProviderInfo CCryCommon::provider(unsigned short id) {
    if (id != providerId_) ExternalRaise(0xFACE, kSource, __LINE__);
    CProviderInfo info;
    info.id = providerId_;
    info.keySizes = keySizes_;
    info.attribute = providerAttribute_;
    return info;
}

void CCryContainers::initialise() {
    // Later calls return the containers found on the first run, even if the token has changed
    // since.
    if (initialised_) return;
    std::unique_ptr<CCryFinder> finder = makeFinder();
    finder->getcerts();
    finder->getkeys();
    finder->unite();
    containers_ = finder->containers();
    // The flag is set last, so if a finder step raises and control leaves, the flag stays clear
    // and the next call starts over with a new finder.
    initialised_ = true;
}

// The kind argument is not used, so every container's path is returned.
std::vector<path_t> CCryContainers::list(unsigned short) {
    initialise();
    std::vector<path_t> paths;
    for (const CCryptoInfo& container : containers_) paths.push_back(container.path);
    return paths;
}

void CCryContainers::select(path_t path) {
    initialise();
    if (path.empty()) ExternalRaise(0x6A82, kSource, __LINE__);
    // current_ is cleared before the search, so a failed select leaves no earlier container
    // current. When paths repeat, the first match wins.
    current_ = CCryptoInfo();
    bool found = false;
    for (const CCryptoInfo& container : containers_) {
        if (container.path == path) {
            current_ = container;
            found = true;
            break;
        }
    }
    if (!found) ExternalRaise(0x6A82, kSource, __LINE__);
    // Only key directories go on to selectKey, so a lone certificate keeps the size taken from its
    // modulus.
    if (CryIsKeyPath(path)) selectKey();
}

}  // namespace vuvozez
