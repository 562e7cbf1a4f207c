#pragma once
// The key component of the Wardshell applet family. It keeps no container list: keys and
// certificates are found by their file ids each time.
//
// Layout: 3F00/3000/3002 holds the private key objects (ids 02xx) and, for a key object k, the key
// file ((k AND 00BF) OR 0040) + 1 whose file size is the key size; 3F00/3000/3001 holds the
// certificate objects (ids 84xx with bit 0x40 set) and, for a key object k, its certificate file
// (k AND 00BF) OR 8400. A certificate file holds the certificate's length at bytes 125 and 126
// (high byte first) and the DER certificate from byte 127 on.

#include "token/appcry/cry_common.h"

namespace vuvozez {

// The certificate of a certificate file; a file shorter than its stated length raises 0x6281.
bytes WardshellCertificateFromFile(const bytes& file);

// The decipher command 00 2A 80 0C, extended: item 82 with the data, Le 00 00.
bytes WardshellDecipherCommand(const bytes& data);
// The value of the first BER-TLV item 80 of a decipher answer (data without SW1 SW2); a malformed
// answer or one without item 80 fails without a code.
bytes WardshellDecipherResult(const bytes& data);

class CCryWardshell : public CCryCommon {
public:
    explicit CCryWardshell(IApplet* applet) : CCryCommon(applet) {}

    // Builds current from the key object (02xx) or certificate object (84xx) at path; any other
    // last id, or an empty path, raises 0x6A82. A key object whose certificate file is missing
    // raises 0x6A82 too: the key's modulus comes from its certificate.
    void select(path_t path) override;
    // The paths of all key objects, then of all certificate objects.
    std::vector<path_t> list(unsigned short kind) override;
    // RSA decryption with the current key, sent through the applet's command chaining.
    bytes decrypt(const bytes& data) override;
};

}  // namespace vuvozez
