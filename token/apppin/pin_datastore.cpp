/*
 * Implements DataStore PIN handling. select() picks object 1, 2 or 3 and fills the base status
 * from the card's status record. Login, change and logout send 80 10 with P1 10, 20 or 30.
 */
#include "token/apppin/pin_datastore.h"

#include <algorithm>

#include "token/appinfo/info_datastore.h"
#include "token/card_exchange.h"
#include "token/secret.h"

namespace vuvozez {

namespace {
const wchar_t kSource[] = L"../token/apppin/pin_datastore.cpp";
// The PIN, its index and length byte must fit a one-byte Lc.
const std::size_t kMaxCommandPin = 253;
}  // namespace

void CPinDataStore::NamesInitProc() {
    pathUser_ = {0x0001};
    pathAdmin_ = {0x0002};
    pathGlobal_ = {0x0003};
}

bytes CPinDataStore::get_status() { return DataStoreStatusRecord(applet_); }

void CPinDataStore::select(const path_t& path) {
    if (path.empty() || path.back() < 1 || path.back() > 3) ExternalRaise(0x6B00, kSource, __LINE__);
    // Paths 1 to 3 give card indexes 0 to 2.
    pinIndex_ = static_cast<unsigned short>(path.back() - 1);
    StatusReset();

    const bytes record = get_status();
    const std::size_t i = pinIndex_;
    // The record holds three bytes per field, one per object: login state at 7+i, failed tries at
    // 10+i, limit at 13+i, minimum length at 16+i, maximum length at 19+i. Example: object 2 reads
    // bytes 8, 11, 14, 17 and 20.
    const unsigned char failed = record[10 + i];
    triesMax_ = record[13 + i];
    // More failures than the limit give 0 tries, not a wrapped count.
    triesLeft_ = failed < triesMax_ ? static_cast<unsigned char>(triesMax_ - failed) : 0;
    loginState_ = record[7 + i];
    minLength_ = record[16 + i];
    maxLength_ = record[19 + i];
}

bytes CPinDataStore::pinCommand(unsigned char p1, const bytes& pin, bool withLe) const {
    // maxLength_ comes from select(); StatusReset sets it to 0, so before a successful select any
    // non-empty PIN is refused.
    if (pin.size() > maxLength_ || pin.size() > kMaxCommandPin) ExternalRaise(0x6B00, kSource, __LINE__);
    bytes command = {0x80,
                     0x10,
                     p1,
                     0x00,
                     static_cast<unsigned char>(pin.size() + 2),
                     static_cast<unsigned char>(pinIndex_),
                     static_cast<unsigned char>(pin.size())};
    const std::size_t header = command.size();
    // Zero-filled, so with withLe the final byte is an empty Le.
    command.resize(header + pin.size() + (withLe ? 1 : 0), 0x00);  // the PIN, then Le
    std::copy(pin.begin(), pin.end(), command.begin() + header);
    return command;
}

void CPinDataStore::login(const bytes& pin) {
    const SecretBytes command(pinCommand(0x10, pin, false));
    try {
        Exchange(applet_, command, 2);
    } catch (const CSCardException&) {
        // The card counted the try.
        if (triesLeft_ != 0) --triesLeft_;
        throw;
    }
    loginState_ = 0xFF;
    triesLeft_ = triesMax_;
}

void CPinDataStore::change(const bytes& newPin) {
    const SecretBytes command(pinCommand(0x20, newPin, true));
    Exchange(applet_, command, 2);
}

void CPinDataStore::logout() {
    // Set before the exchange, so the state reads out even if the logout command fails.
    loginState_ = 0x00;
    Exchange(applet_, {0x80, 0x10, 0x30, 0x00, 0x00}, 2);
}

}  // namespace vuvozez
