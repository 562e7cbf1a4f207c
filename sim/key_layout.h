#pragma once
// The key and certificate layout that the PRO, Java and Zovev cards share: below a base directory,
// one directory per certificate (identifier 1xxx) and one per private key (3xxx). A certificate
// directory holds the attribute file 0001 and the DER certificate 0002; a key directory holds the
// attribute file 0001 and, on a PRO card, the key object 0002, an EF that nobody reads or writes
// and whose size is the modulus length (on Java and Zovev the key belongs to the directory).
//
// Attribute files are fields, each a length byte and its bytes: the object class (01 certificate,
// 03 private key), a label (the subject, at most 64 bytes), the pairing id (SHA-1 of the modulus).
// A key's attribute file begins with a 6-byte header: 05 (RSA), the modulus bits (two bytes), 00 00 00.
#include <cstdint>

#include "sim/card_keys.h"

namespace zvsim {

constexpr std::uint16_t kCertificateDirectories = 0x1000;
constexpr std::uint16_t kKeyDirectories = 0x3000;
constexpr std::uint16_t kAttributeFile = 0x0001;
constexpr std::uint16_t kObjectFile = 0x0002;

struct DirectoryKeyLayout {
    IsoPath base;                // absolute; missing directories are made
    std::uint8_t writeAccess;    // the PIN reference that may change the files
    bool keyObjectFile = false;  // the key is the EF 0002 of its directory (PRO)
};

// Lays the pair (or the certificate alone) in the first index n free for both 1000+n and 3000+n.
// Throws SwException 6A84 when the card's memory is short.
PlacedKeyPair layKeyPairInDirectories(IsoFileSystem& files, CardKeys& keys, const DirectoryKeyLayout& layout,
                                      const KeyPairRequest& request);

// The attribute file of a certificate (key = false) or a private key of that many modulus bytes.
bytes attributeFile(bool key, std::size_t modulusLength, const std::string& label, const bytes& id);

}  // namespace zvsim
