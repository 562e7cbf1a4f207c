/*
 * Implements GOST PIN handling. select() fills retry counts and login state from the status record
 * and uses fixed length limits. A successful login keeps the PIN in key slot 0 of the pack, and
 * change() sends that kept PIN as the old one, so a change needs a login in the same session.
 */
#include "token/apppin/pin_gost.h"

#include "token/appinfo/info_gost.h"
#include "token/card_exchange.h"
#include "token/secret.h"

namespace vuvozez {

namespace {
const wchar_t kSource[] = L"../token/apppin/pin_gost.cpp";

const unsigned long kSessionPinSlot = 0;

unsigned char triesFrom(unsigned char limit, unsigned char failed) {
    return failed < limit ? static_cast<unsigned char>(limit - failed) : 0;
}

// Statuses 01 01, 6E 01 and 6D 01 from logout are reported as 9000; any other status is passed
// through unchanged.
unsigned short logoutStatus(unsigned short sw) { return (sw == 0x0101 || sw == 0x6E01 || sw == 0x6D01) ? 0x9000 : sw; }
}  // namespace

void CPinGost::NamesInitProc() {
    pathUser_ = {0x0002};
    pathAdmin_ = {0x0001};
    pathGlobal_.clear();
}

bytes CPinGost::get_status() { return GostStatusRecord(applet_); }

void CPinGost::select(const path_t& path) {
    if (path.empty()) ExternalRaise(0x6A82, kSource, __LINE__);
    // User path 2 gives index 1, admin path 1 gives index 0.
    pinIndex_ = static_cast<unsigned short>(path.back() - 1);
    StatusReset();

    const bytes record = get_status();
    triesMax_ = record[11];
    // Failed tries come from byte 13 for the administrator path and byte 12 for any other path.
    // More failures than the limit give 0.
    triesLeft_ = triesFrom(record[11], path == pathAdmin() ? record[13] : record[12]);
    loginState_ = record[0] ? 0xFF : 0x00;
    minLength_ = kMinLength;
    maxLength_ = kMaxLength;
}

void CPinGost::login(const bytes& pin) {
    if (pin.size() > maxLength_) ExternalRaise(0x6B00, kSource, __LINE__);
    if (!applet_) ExternalRaise(0xFACE, kSource, __LINE__);
    IAppPack* pack = applet_->pack();
    // Cleared before sending, so a refused login leaves no PIN from an earlier session in the
    // slot.
    pack->keyClear();
    SecretBytes command(bytes{0x80, 0x10, 0x20, 0x00, static_cast<unsigned char>(pin.size() + 2),
                              static_cast<unsigned char>(pinIndex_), static_cast<unsigned char>(pin.size())});
    command.insert(command.end(), pin.begin(), pin.end());
    try {
        Exchange(applet_, command, 2);
    } catch (const CSCardException&) {
        // The card counted the try.
        if (triesLeft_ != 0) --triesLeft_;
        throw;
    }
    // Stored only after the card accepted the PIN.
    pack->keySet(kSessionPinSlot, pin);
    loginState_ = 0xFF;
    triesLeft_ = triesMax_;
}

void CPinGost::change(const bytes& newPin) {
    if (newPin.size() > maxLength_) ExternalRaise(0x6B00, kSource, __LINE__);
    if (!applet_) ExternalRaise(0xFACE, kSource, __LINE__);
    IAppPack* pack = applet_->pack();
    const SecretBytes oldPin = pack->keyGet(kSessionPinSlot);
    // The kept PIN is checked too, since its length shares the one-byte Lc.
    if (oldPin.size() > kMaxLength) ExternalRaise(0x6B00, kSource, __LINE__);
    // Lc covers the index, the two length bytes and both PINs. Example: old 6, new 8 gives Lc 17.
    SecretBytes command(bytes{0x80, 0x10, 0x10, 0x00, static_cast<unsigned char>(oldPin.size() + newPin.size() + 3),
                              static_cast<unsigned char>(pinIndex_), static_cast<unsigned char>(oldPin.size()),
                              static_cast<unsigned char>(newPin.size())});
    command.insert(command.end(), oldPin.begin(), oldPin.end());
    command.insert(command.end(), newPin.begin(), newPin.end());
    Exchange(applet_, command, 2);
    // The card holds the new PIN now: a second change must send it as the old one.
    pack->keySet(kSessionPinSlot, newPin);
}

void CPinGost::logout() {
    if (!applet_) ExternalRaise(0xFACE, kSource, __LINE__);
    loginState_ = 0x00;
    applet_->pack()->keyClear();
    // logoutStatus maps the logout's status before the error check.
    Exchange(applet_, {0x80, 0x15, 0x20, 0x00, 0x00}, 2, logoutStatus);
}

}  // namespace vuvozez
