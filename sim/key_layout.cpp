/*
 * Lays a generated RSA key pair, or its certificate alone, into an ISO file system by the shared
 * directory layout. directoryAt walks the base path from the master file, making any missing
 * directory on the way. The first index free for both directory kinds is then chosen, and the key
 * pair is made. The certificate directory gets its attribute file and DER certificate. With a
 * private key, a key directory follows and the private key is registered in CardKeys under the key
 * file's path, which is either the directory itself or its object EF.
 */
#include "sim/key_layout.h"

#include <stdexcept>

namespace zvsim {

namespace {

constexpr std::uint8_t kCertificateClass = 0x01;
constexpr std::uint8_t kPrivateKeyClass = 0x03;
constexpr std::uint8_t kRsaAlgorithm = 0x05;
constexpr std::size_t kMostLabel = 64;
constexpr std::uint16_t kMostIndex = 0x0FFF;

void appendField(bytes& out, const bytes& value) {
    // One length byte before the value.
    out.push_back(static_cast<std::uint8_t>(value.size()));
    out.insert(out.end(), value.begin(), value.end());
}

IsoFile& directoryAt(IsoFileSystem& files, const IsoPath& path, std::uint8_t writeAccess) {
    // The path must start at the master file; each later element is a child identifier.
    if (path.empty() || path[0] != kMasterFile) throw std::invalid_argument("an absolute base path");
    IsoFile* directory = &files.root();
    for (std::size_t i = 1; i < path.size(); ++i) {
        IsoFile* next = directory->child(path[i]);
        // A missing directory is made, with writeAccess as its write reference.
        if (!next) next = &files.addDf(*directory, path[i], writeAccess);
        if (!next->isDf()) throw std::invalid_argument("the base path runs through an EF");
        directory = next;
    }
    return *directory;
}

IsoFile& addFile(IsoFileSystem& files, IsoFile& parent, std::uint16_t fid, const bytes& data, std::uint8_t readAccess,
                 std::uint8_t writeAccess) {
    // The file size is stored in 16 bits, so larger data is refused.
    if (data.size() > 0xFFFF) throw std::invalid_argument("a file of at most 65535 bytes");
    IsoFile& file = files.addEf(parent, fid, static_cast<std::uint16_t>(data.size()), readAccess, writeAccess);
    file.data = data;
    return file;
}

}  // namespace

bytes attributeFile(bool key, std::size_t modulusLength, const std::string& label, const bytes& id) {
    bytes out;
    if (key) {
        // Example: a 256-byte modulus gives 2048 bits, written as 08 00.
        const std::size_t bits = modulusLength * 8;
        out = {kRsaAlgorithm, static_cast<std::uint8_t>(bits >> 8), static_cast<std::uint8_t>(bits), 0x00, 0x00, 0x00};
    }
    appendField(out, {key ? kPrivateKeyClass : kCertificateClass});
    appendField(out,
                bytes(label.begin(), label.begin() + static_cast<std::ptrdiff_t>(std::min(label.size(), kMostLabel))));
    appendField(out, id);
    return out;
}

PlacedKeyPair layKeyPairInDirectories(IsoFileSystem& files, CardKeys& keys, const DirectoryKeyLayout& layout,
                                      const KeyPairRequest& request) {
    IsoFile& base = directoryAt(files, layout.base, layout.writeAccess);
    std::uint16_t index = 1;
    // Finds the first n from 1 with neither 1000|n nor 3000|n present. With 1001 and 3002 present,
    // n is 3. The largest n is 0FFF, the most the low twelve bits can hold.
    while (index <= kMostIndex && (base.child(kCertificateDirectories | index) || base.child(kKeyDirectories | index)))
        ++index;
    // All 4095 indices taken is reported as 6A84.
    if (index > kMostIndex) fail(sw::kNotEnoughMemory);

    // The key pair is generated only after a free index has been found.
    const MadeKeyPair made = makeKeyPair(request.bits, request.subject);
    const std::size_t modulusLength = made.modulus.size();
    PlacedKeyPair placed;
    placed.id = made.id;
    placed.certificateDer = made.certificate;
    placed.modulusLength = modulusLength;

    IsoFile& certificate = files.addDf(base, kCertificateDirectories | index, layout.writeAccess);
    addFile(files, certificate, kAttributeFile, attributeFile(false, modulusLength, request.subject, made.id), 0x00,
            layout.writeAccess);
    addFile(files, certificate, kObjectFile, made.certificate, 0x00, layout.writeAccess);
    placed.certificate = certificate.path();
    // Without a key the certificate directory stands as the container; with one, the key directory
    // replaces it below.
    placed.container = placed.certificate;
    if (!request.privateKey) return placed;

    IsoFile& key = files.addDf(base, kKeyDirectories | index, layout.writeAccess);
    addFile(files, key, kAttributeFile, attributeFile(true, modulusLength, request.subject, made.id), 0x00,
            layout.writeAccess);
    placed.container = key.path();
    if (layout.keyObjectFile) {
        // Never readable, never written: no PIN has the reference FF.
        IsoFile& object = files.addEf(key, kObjectFile, static_cast<std::uint16_t>(modulusLength), 0xFF, 0xFF);
        placed.keyFile = object.path();
    } else {
        placed.keyFile = key.path();
    }
    // The private key is stored under the path of the key file chosen above.
    keys.put(placed.keyFile, made.privateKey);
    return placed;
}

}  // namespace zvsim
