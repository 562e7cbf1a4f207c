#pragma once
// PIN component of the PRO applet family (CPinPro; CPinPro4 for the PRO 4.2 models).
// Login is an external authentication: the card's challenge encrypted under a key derived from
// the PIN, which never travels. The same derivation fills the session-key slots.

#include <vector>

#include "token/apppin/pin_common.h"
#include "token/secret.h"

namespace vuvozez {

class CPinPro : public CPinCommon {
public:
    explicit CPinPro(IApplet* applet);

    // Makes a PIN object current: sends 00 CA 01 84 00 (login status), sets the length limits
    // 6 and 16 and, for the user object, reads the retry counters from the PIN information file.
    // An empty path raises 0x6A82 and changes nothing.
    void select(const path_t& path) override;
    int encoding() override { return ENCODING_UTF8; }
    void login(const bytes& pin) override;
    void change(const bytes& newPin) override;
    void logout() override;

    // The card's 8-byte challenge.
    bytes challengeGet();
    // The 20-byte salt of the PIN information file.
    bytes saltGet();
    // Fills the session-key slots 0, 1 and 3 from a PIN.
    void keyGen(const bytes& pin);

    virtual path_t pathEnc();
    virtual path_t pathSig();
    virtual path_t pathUser2();
    virtual path_t pathEnc2();
    virtual path_t pathSig2();

    // Offset of the retry counters in the PIN information file: 41 in FIPS mode, 0 otherwise.
    unsigned short offset_userpin();
    // The PIN information file of the current mode: 3F00/6666/1000/0004, or 3F00/6666/5000/000F in FIPS mode.
    path_t pathPinInfo();

    const path_t& selectedPath() const { return selectedPath_; }
    const path_t& directoryPath() const { return directoryPath_; }
    int pinReference() const { return pinReference_; }

protected:
    void NamesInitProc() override;

    path_t pathEnc_, pathSig_, pathUser2_, pathEnc2_, pathSig2_;
    path_t selectedPath_;
    path_t directoryPath_;
    int pinReference_ = 0;
};

// PRO 4.2 models: differs from CPinPro in PIN change, and in FIPS mode a login to the user object
// finishes a change that this component left half-done.
class CPinPro4 : public CPinPro, public IUnfinishedChange {
public:
    explicit CPinPro4(IApplet* applet) : CPinPro(applet) {}
    void login(const bytes& pin) override;
    // In FIPS mode, a change that this component left half-done is finished first, with the session
    // keys of the login that precedes the change.
    void change(const bytes& newPin) override;
    // Sets the key of one FIPS PIN object through secure messaging.
    void FipsFinChange(const path_t& object, const bytes& key, int objectIndex);
    // A FIPS change stopped after the user PIN object took the new PIN and not yet finished.
    bool changeUnfinished() const { return unfinished_.stage != CFipsProgress::Done; }
    CFipsProgress unfinishedChange() const override { return unfinished_; }
    void setUnfinishedChange(const CFipsProgress& progress) override { unfinished_ = progress; }

private:
    // The keys of one PIN for a bank of three objects: user (slot 1), encryption (slot 3), signature (slot 1).
    struct CBankKeys {
        SecretBytes user, enc;
    };
    void changeFips(const bytes& newPin);
    // The bank keys of a PIN or secret and the salt, leaving the session keys as they are.
    CBankKeys deriveKeys(const bytes& secret);
    // Challenge, directory select and external authentication of a PIN object; no counter kept.
    void authenticateKey(const path_t& object, const bytes& key);
    // Sets the objects of one group from progress.index on, counting each in progress.
    void setGroup(const path_t (&objects)[3], const CBankKeys& keys, CFipsProgress& progress);
    // Carries a FIPS change on from unfinished_ with the new PIN's keys: authenticates to the group
    // that holds them, sets the objects left, and ends authenticated to the user object on those keys.
    void finishFips(const CBankKeys& keys);
    // Back to the old PIN's session keys (slots 0, 1, 3) after a change that stopped before the user
    // object took the new one and, when asked, an authentication to the user object with them.
    void restoreOldSession(const std::vector<SecretBytes>& oldKeys, bool authenticate);
    // The user object made current again without a card command.
    void adoptUser();

    CFipsProgress unfinished_;
};

}  // namespace vuvozez
