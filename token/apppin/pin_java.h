#pragma once
// PIN component of the Java applet family (CPinJava); the Zovev family (CPinZovev) is the same design
// with other instruction bytes. Login is a challenge-response under keys derived with PKCS #12 from
// the PIN and the salt file 000F; the same derivation fills the session-key slots 0 to 4. In FIPS
// mode two banks of five PIN objects are changed under secure messaging.

#include <vector>

#include "token/apppin/pin_common.h"
#include "token/secret.h"

namespace vuvozez {

// Instruction bytes of a family's PIN commands (CLA 80 for all).
struct CJavaPinCommands {
    unsigned char properties, challenge, verify, setKey, volatileUpdate;
};
extern const CJavaPinCommands kJavaPinCommands;

class CPinJava : public CPinCommon, public IUnfinishedChange {
public:
    explicit CPinJava(IApplet* applet) : CPinJava(applet, kJavaPinCommands) {}

    // Makes a PIN object current. For the user object it selects the object's directory and reads
    // the PIN properties (tries left 23, retry limit 06, verified flag 20); other objects send
    // nothing. An empty path raises 0x6A82 and changes nothing.
    void select(const path_t& path) override;
    // Challenge-response with the PIN; counts a try down in memory before the card's answer is examined.
    // In FIPS mode, a login to the user object finishes a change that this component left half-done.
    void login(const bytes& pin) override;
    // Sets the user PIN (the caller has logged in with the old one). In FIPS mode, a change that this
    // component left half-done is finished first, with the session keys of that login.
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
    // A FIPS change stopped after the user PIN object took the new PIN and not yet finished.
    bool changeUnfinished() const { return unfinished_.stage != CFipsProgress::Done; }
    CFipsProgress unfinishedChange() const override { return unfinished_; }
    void setUnfinishedChange(const CFipsProgress& progress) override { unfinished_ = progress; }

protected:
    CPinJava(IApplet* applet, const CJavaPinCommands& commands) : CPinCommon(applet), commands_(commands) {}
    void NamesInitProc() override;

private:
    typedef std::vector<SecretBytes> CKeySet;
    // The set-PIN-key command 80 ins 00 reference 1A 10 18 key.
    bytes setKeyCommand(unsigned char reference, const bytes& key) const;
    // The change marker after the card took a new PIN key: its failure does not undo the change.
    void markChange();
    void changeFips(const bytes& newPin);
    // Challenge, directory select and verify of a PIN object with its slot-0 key; no try counted.
    void verifyKey(unsigned char reference, const bytes& key);
    // The five keys of a PIN or secret and the salt, leaving the session keys as they are.
    CKeySet deriveKeys(const bytes& secret);
    // The session keys of the last login.
    CKeySet sessionKeys();
    // Carries a FIPS change on from unfinished_ with the new PIN's keys: logs in to the bank that
    // holds them, sets the objects left, and ends logged in to the user object on those keys.
    void finishFips(const CKeySet& keys);
    // Back to the session of the old PIN after a change that stopped before the user object took the
    // new one: its session keys and, when asked, a login to the user object with them.
    void restoreOldSession(const CKeySet& oldKeys, bool authenticate);
    // The user object made current again without a card command.
    void adoptUser();

    const CJavaPinCommands& commands_;
    path_t pathUser2_;
    path_t selectedPath_;
    path_t directoryPath_;
    unsigned char pinReference_ = 0;
    CFipsProgress unfinished_;
};

}  // namespace vuvozez
