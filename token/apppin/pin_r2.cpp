#include "token/apppin/pin_r2.h"

#include <algorithm>

#include "token/card_exchange.h"
#include "token/secret.h"

namespace vuvozez {

namespace {
const wchar_t kSource[] = L"../token/apppin/pin_r2.cpp";
// The PIN and its length byte must fit a one-byte Lc.
const std::size_t kMaxCommandPin = 254;

unsigned short loginStatus(unsigned short sw) { return (sw == 0x6982 || sw == 0x6416) ? 0x6300 : sw; }
unsigned short changeStatus(unsigned short sw) { return sw == 0x6416 ? 0x6300 : sw; }

bytes pinCommand(unsigned char ins, const bytes& pin) {
    if (pin.size() > kMaxCommandPin) ExternalRaise(0x6B00, kSource, __LINE__);
    bytes command = {
        0x00, ins, 0x00, 0x00, static_cast<unsigned char>(pin.size() + 1), static_cast<unsigned char>(pin.size())};
    const std::size_t header = command.size();
    command.resize(header + pin.size());
    std::copy(pin.begin(), pin.end(), command.begin() + header);
    return command;
}
}  // namespace

void CPinR2::NamesInitProc() {
    pathUser_ = {0x0001};
    pathAdmin_.clear();
    pathGlobal_.clear();
}

void CPinR2::select(const path_t& path) {
    if (path != pathUser()) ExternalRaise(0x6A82, kSource, __LINE__);
}

void CPinR2::login(const bytes& pin) {
    const SecretBytes command(pinCommand(0x20, pin));
    Exchange(applet_, command, 2, loginStatus);
}

void CPinR2::change(const bytes& newPin) {
    const SecretBytes command(pinCommand(0xD4, newPin));
    try {
        Exchange(applet_, command, 2, changeStatus);
    } catch (const CAException&) {
        logoutAfterChange();
        throw;
    }
    logoutAfterChange();
    loginAfterChange(newPin);
}

void CPinR2::logoutAfterChange() {
    try {
        logout();
    } catch (const CAException&) {
        // The card already answered the change; a refused logout does not undo it.
    }
}

void CPinR2::loginAfterChange(const bytes& newPin) {
    try {
        login(newPin);
    } catch (const CAException&) {
        // The change stands; a session that cannot log in again is refused by the card later.
    }
}

void CPinR2::logout() { Exchange(applet_, {0x00, 0xDC, 0x00, 0x00, 0x01, 0x00}, 2); }

}  // namespace vuvozez
