#pragma once
// PIN component of the PRO applet family (CPinPro; CPinPro4 for the PRO 4.2 models).
// Login is an external authentication: the card's challenge encrypted under a key derived from
// the PIN, which never travels. The same derivation fills the session-key slots.

#include "token/apppin/pin_common.h"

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

// PRO 4.2 models: differs from CPinPro only in PIN change.
class CPinPro4 : public CPinPro {
public:
    explicit CPinPro4(IApplet* applet) : CPinPro(applet) {}
    void change(const bytes& newPin) override;
    // Sets the key of one FIPS PIN object through secure messaging.
    void FipsFinChange(const path_t& object, const bytes& key, int objectIndex);
};

}  // namespace vuvozez
