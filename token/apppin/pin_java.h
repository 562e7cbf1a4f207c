#pragma once
// PIN component of the Java applet family (CPinJava); the Zovev family (CPinZovev) is the same design
// with other instruction bytes. Login is a challenge-response under keys derived with PKCS #12 from
// the PIN and the salt file 000F; the same derivation fills the session-key slots 0 to 4. In FIPS
// mode two banks of five PIN objects are changed under secure messaging.

#include "token/apppin/pin_common.h"

namespace vuvozez {

// Instruction bytes of a family's PIN commands (CLA 80 for all).
struct CJavaPinCommands {
    unsigned char properties, challenge, verify, setKey, volatileUpdate;
};
extern const CJavaPinCommands kJavaPinCommands;

class CPinJava : public CPinCommon {
public:
    explicit CPinJava(IApplet* applet) : CPinJava(applet, kJavaPinCommands) {}

    // Makes a PIN object current. For the user object it selects the object's directory and reads
    // the PIN properties (tries left 23, retry limit 06, verified flag 20); other objects send
    // nothing. An empty path raises 0x6A82 and changes nothing.
    void select(const path_t& path) override;
    // Challenge-response with the PIN; counts a try down in memory before the card's answer is examined.
    void login(const bytes& pin) override;
    // Sets the user PIN (the caller has logged in with the old one).
    void change(const bytes& newPin) override;
    void logout() override;
    int encoding() override { return ENCODING_UTF8; }

    // 001A in FIPS mode, empty otherwise.
    virtual path_t pathUser2();

    // The card's 8-byte challenge.
    bytes challengeGet();
    // The 20 bytes at offset 0 of file 000F.
    bytes saltGet();
    // Clears the session keys and fills slots 0 to 4 from a PIN and the salt.
    void keyGen(const bytes& pin);
    // The applet's change-marker command; raises on failure.
    void volatile_update();
    // Sets the key of one PIN object through secure messaging.
    void FipsFinChange(unsigned char reference, const bytes& key);

    const path_t& selectedPath() const { return selectedPath_; }
    const path_t& directoryPath() const { return directoryPath_; }
    unsigned char pinReference() const { return pinReference_; }

protected:
    CPinJava(IApplet* applet, const CJavaPinCommands& commands) : CPinCommon(applet), commands_(commands) {}
    void NamesInitProc() override;

private:
    // The set-PIN-key command 80 ins 00 reference 1A 10 18 key.
    bytes setKeyCommand(unsigned char reference, const bytes& key) const;
    // The change marker after the card took a new PIN key: its failure does not undo the change.
    void markChange();
    void changeFips(const bytes& newPin);

    const CJavaPinCommands& commands_;
    path_t pathUser2_;
    path_t selectedPath_;
    path_t directoryPath_;
    unsigned char pinReference_ = 0;
};

}  // namespace vuvozez
