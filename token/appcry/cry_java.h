#pragma once
// The key components of the Java applet family (CCryJava, CJavaFinder); the Zovev family
// (CCryZovev, CZovevFinder) is the same design with other instruction bytes.
//
// Layout: below 3F00/6666/5000/0220 one directory per object; (id AND 0xF000) = 1000 a certificate
// (0001 attribute file, 0002 the DER certificate), 3000 a private key (0001 attribute file with a
// 6-byte header). An attribute file is a run of fields (length byte, bytes); the third is the id.

#include "token/appcry/cry_common.h"

namespace vuvozez {

// Instruction bytes of a family's key commands (CLA 80).
struct CJavaCryCommands {
    unsigned char keyInfoIns;   // 80 ins 00 31 03 10 01 1A 00
    unsigned char decipherIns;  // 80 ins 03 31 00 Lh Ll 10 FF Dh Dl data 04 00
};
extern const CJavaCryCommands kJavaCryCommands;
extern const CJavaCryCommands kZovevCryCommands;

// The base directory of the key objects.
path_t JavaCryBase();

// The decipher command: one item 10 with the length coded FF Dh Dl, extended Lc and Le 04 00.
bytes JavaDecipherCommand(unsigned char ins, const bytes& data);
// The value of the first item 10 of a decipher answer (data without SW1 SW2). An item running past
// the data raises 0x6281; an answer without item 10 fails without a code.
bytes JavaDecipherResult(const bytes& data);

class CJavaFinder : public CCryFinder, public IAPDUDefinitions {
public:
    explicit CJavaFinder(CAdapter adapter) : CCryFinder(adapter) {}
    void getcerts() override;
    void getkeys() override;
};

class CZovevFinder : public CJavaFinder {
public:
    explicit CZovevFinder(CAdapter adapter) : CJavaFinder(adapter) {}
};

class CCryJava : public CCryContainers {
public:
    explicit CCryJava(IApplet* applet) : CCryJava(applet, kJavaCryCommands) {}

    // RSA decryption with the current key on the card, under secure messaging on a FIPS token.
    // Data not below the modulus (or, for a key without a certificate, not of the key size): 0x6281;
    // no private key: 0x6A82.
    bytes decrypt(const bytes& data) override;

protected:
    CCryJava(IApplet* applet, const CJavaCryCommands& commands) : CCryContainers(applet), commands_(commands) {}
    std::unique_ptr<CCryFinder> makeFinder() override;
    // Selects the key directory and asks the card for the key's size.
    void selectKey() override;

private:
    const CJavaCryCommands& commands_;
};

class CCryZovev : public CCryJava {
public:
    explicit CCryZovev(IApplet* applet) : CCryJava(applet, kZovevCryCommands) {}

protected:
    std::unique_ptr<CCryFinder> makeFinder() override;
};

}  // namespace vuvozez
