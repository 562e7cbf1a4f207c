#pragma once
// The key components of the PRO applet family: CCryPro (PRO16, PRO32), CCryPro4 (PRO 4.2) and
// CCryPro4Fips (PRO 4.2 in FIPS mode), with their finders CPro4Finder and CPro4FipsFinder.
//
// Token layout (a card or a personalisation tool must follow it):
// - Base directory 3F00/6666/0220 (CPro4Finder) or 3F00/6666/5000/0220 (CPro4FipsFinder), always
//   addressed by absolute path. Each certificate and each key is a directory directly below it.
// - (id AND 0xF000) = 1000, a certificate: 0001 the attribute file (fields of a length byte and that
//   many bytes; the third field is the object's id), 0002 the DER certificate (readable without PIN).
// - (id AND 0xF000) = 3000, a private key: 0001 the attribute file with a 6-byte header before the
//   first field (id = third field); 0002 the private key object, which the card never lets anyone
//   read or write; the file size in its select answer is the modulus length in bytes (128 or 256).
// - Records: provider id 0x1001, attribute byte 3 = the user PIN's access byte (keys), attribute
//   byte 4 = 3, path base/id.
//
// Commands:
// - select of a key container: the key object path/0002 is selected and its size taken as key size.
// - decrypt: the key object path/0002 is selected, then PERFORM SECURITY OPERATION decipher
//   CLA 2A 80 86 Lc data 00 with data = 00 (padding indicator) followed by the cryptogram, cut into
//   pieces of at most 231 bytes sent with command chaining (CLA 10 on every piece but the last, 00
//   on the last). Every piece before the last answers 90 00; the last answers the plaintext with the
//   PKCS #1 v1.5 padding removed. In FIPS mode every piece travels under secure messaging
//   (CLA 0C or 1C), whose answer buffer of 257 bytes bounds the plaintext: at most 239 bytes fit
//   (the padded cryptogram, its MAC and the status word); a longer one fails (0x6281), never overruns.

#include "token/appcry/cry_common.h"
#include "token/secret.h"

namespace vuvozez {

// The base directories of the key objects.
path_t Pro4CryBase();
path_t Pro4FipsCryBase();

// The decipher commands for a cryptogram: the chained pieces, in order.
std::vector<bytes> ProDecipherCommands(const bytes& cryptogram);

class CPro4Finder : public CCryFinder {
public:
    explicit CPro4Finder(CAdapter adapter) : CPro4Finder(adapter, Pro4CryBase()) {}
    void getcerts() override;
    void getkeys() override;

protected:
    CPro4Finder(CAdapter adapter, path_t base) : CCryFinder(adapter), base_(std::move(base)) {}

private:
    path_t base_;
};

class CPro4FipsFinder : public CPro4Finder {
public:
    explicit CPro4FipsFinder(CAdapter adapter) : CPro4Finder(adapter, Pro4FipsCryBase()) {}
};

class CCryPro : public CCryContainers {
public:
    explicit CCryPro(IApplet* applet) : CCryContainers(applet) {}

    // Data not below the modulus (or, for a key without a certificate, not of the key size): 0x6281;
    // no private key: 0x6A82.
    bytes decrypt(const bytes& data) override;

protected:
    std::unique_ptr<CCryFinder> makeFinder() override;
    // The key size from the key object's file size; other than 128 or 256: 0x6283.
    void selectKey() override;
    // Sends one decipher piece and checks its status; returns the answer with SW1 SW2 (the last one
    // carries the plaintext, so it comes in a wiping buffer).
    virtual SecretBytes sendPiece(const bytes& command);
};

class CCryPro4 : public CCryPro {
public:
    explicit CCryPro4(IApplet* applet) : CCryPro(applet) {}
};

class CCryPro4Fips : public CCryPro4 {
public:
    explicit CCryPro4Fips(IApplet* applet) : CCryPro4(applet) {}

protected:
    std::unique_ptr<CCryFinder> makeFinder() override;
    SecretBytes sendPiece(const bytes& command) override;
};

}  // namespace vuvozez
