/*
 * Drives the PIN objects of this applet family over card commands. NamesInitProc takes the user
 * PIN's identifier from the access item of one file's control parameters and fixes the admin and
 * global paths. select records the chosen path, splits it into directory and PIN reference, and
 * reloads the retry counters and login state, which sendLogin and logout then keep up to date in
 * memory. login either runs a challenge-response with the PIN bytes or, for a 132-byte record of a
 * known kind, a key authentication, a PIN login, or both in that order. change sends the new PIN
 * through the applet's pack component instead of the plain exchange.
 */
#include "token/apppin/pin_wardshell.h"

#include <openssl/crypto.h>

#include <cstring>

#include "crypto/derive.h"
#include "token/card_exchange.h"
#include "token/conv.h"
#include "token/secret.h"
#include "token/tlv.h"

namespace vuvozez {

namespace {
const wchar_t kSource[] = L"../token/apppin/pin_wardshell.cpp";

// Kinds of a 132-byte authentication record, read from its first four bytes in host order; 0x24
// runs whichever of key and PIN the record holds, and 0x25 runs both.
enum : std::uint32_t { KIND_PIN = 0x20, KIND_KEY = 0x23, KIND_KEY_OR_PIN = 0x24, KIND_KEY_THEN_PIN = 0x25 };

// Record layout: the kind at offset 0, a 4-byte key reference at 4, a 16-byte key at 8, then 27
// four-byte characters of PIN text from 24, ending at 24 + 27 * 4 = 132.
const std::size_t kKeyReferenceOffset = 4;
const std::size_t kKeyOffset = 8;
const std::size_t kKeyBytes = 16;
const std::size_t kPinTextOffset = 24;
const std::size_t kPinTextChars = 27;

// The value of item tag inside the 62 template of a card answer (data and SW1 SW2). The PIN answers
// are flat items: a tag byte, a length byte (or FF and two bytes, high first), the value; a tag 00
// or FF ends a list. A missing or overrunning item is malformed (0x6281).
bytes fcpItem(const bytes& response, unsigned char tag) {
    // The last two bytes are SW1 SW2 and are kept out of the search, so a shorter answer cannot
    // hold a template.
    if (response.size() < 2) ExternalRaise(0x6281, kSource, __LINE__);
    const std::size_t end = response.size() - 2;
    const CTlvItem fcp = TlvFind(response, 0, end, 0x62);
    if (!fcp.found) ExternalRaise(0x6281, kSource, __LINE__);
    // The item is searched only inside the 62 template's value, so an item with the same tag
    // outside it is ignored.
    const CTlvItem item = TlvFind(response, fcp.begin, fcp.end(), tag);
    if (!item.found) ExternalRaise(0x6281, kSource, __LINE__);
    return TlvValue(response, item);
}

// Overwrites a PIN text when it goes out of scope.
struct WipedText {
    std::wstring text;
    ~WipedText() {
        // The characters are overwritten before the string's own destructor frees its buffer.
        if (!text.empty()) OPENSSL_cleanse(&text[0], text.size() * sizeof(wchar_t));
    }
};

// The PIN text of an authentication record: host-order 32-bit characters up to the first zero.
std::wstring recordPinText(const bytes& record) {
    std::wstring text;
    for (std::size_t i = 0; i < kPinTextChars; ++i) {
        std::uint32_t character = 0;
        // memcpy reads each character without needing alignment; the loop reads up to offset 131,
        // and login passes only kRecordSize-byte records here.
        std::memcpy(&character, record.data() + kPinTextOffset + 4 * i, 4);
        if (character == 0) break;
        text.push_back(static_cast<wchar_t>(character));
    }
    return text;
}
}  // namespace

CPinWardshell::CPinWardshell(IApplet* applet) : CPinCommon(applet) {}

// A count of zero or less gives true.
bool CPinWardshell::isZeroes(const unsigned char* buffer, long count) {
    for (long i = 0; i < count; ++i)
        if (buffer[i] != 0) return false;
    return true;
}

bool CPinWardshell::isZeroes(const wchar_t* buffer, long count) {
    for (long i = 0; i < count; ++i)
        if (buffer[i] != 0) return false;
    return true;
}

// The paths hold the master file before the exchange, so they have a defined value if the select
// or the parse below raises.
void CPinWardshell::NamesInitProc() {
    pathUser_ = {0x3F00};
    pathAdmin_ = {0x3F00};
    pathGlobal_ = {0x3F00};
    // Only the second byte of the access item (86) of the selected file is used: it becomes the
    // user PIN's identifier. The admin and global identifiers are fixed.
    const bytes response = Exchange(applet_, {0x80, 0xA4, 0x08, 0x0C, 0x06, 0x3F, 0x00, 0x30, 0x00, 0x30, 0x02, 0x00});
    const bytes access = fcpItem(response, 0x86);
    if (access.size() < 2) ExternalRaise(0x6281, kSource, __LINE__);
    pathUser_ = {0x3F00, access[1]};
    pathAdmin_ = {0x3F00, 0x0010};
    pathGlobal_ = {0x3F00, 0x0001};
}

void CPinWardshell::select(const path_t& path) {
    // The upper limit keeps 2 * size within the one-byte Lc (127 * 2 = 254); an empty path has no
    // last element to serve as the PIN reference.
    if (path.empty() || path.size() > 127) ExternalRaise(0x6A82, kSource, __LINE__);
    // The path, its directory and the reference are stored before any command, so they reflect the
    // request even when the card refuses the select.
    selectedPath_ = path;
    directoryPath_.assign(path.begin(), path.end() - 1);
    pinReference_ = path.back();
    StatusReset();

    // Each 16-bit identifier goes high byte first: e.g. {3F00, 0020} gives Lc 04, data 3F 00 00
    // 20, then Le 00.
    bytes command = {0x80, 0xA4, 0x08, 0x0C, static_cast<unsigned char>(2 * path.size())};
    for (unsigned short id : path) {
        command.push_back(static_cast<unsigned char>(id >> 8));
        command.push_back(static_cast<unsigned char>(id & 0xFF));
    }
    command.push_back(0x00);
    const bytes counters = fcpItem(Exchange(applet_, command), 0x85);
    if (counters.size() < 5) ExternalRaise(0x6281, kSource, __LINE__);
    // Byte 4 of item 85 packs both counters in nibbles: e.g. 0x35 gives 3 tries left of a maximum
    // of 5.
    triesLeft_ = counters[4] >> 4;
    triesMax_ = counters[4] & 0x0F;

    // The byte at offset 2 of each three-byte entry of the security status is compared with the
    // low byte of the PIN reference; any match marks the object logged in, otherwise its state
    // stays 00.
    const bytes status = ExchangeData(applet_, {0x80, 0xCE, 0x00, 0x00, 0x00}, 256);
    loginState_ = 0x00;
    const unsigned char reference = static_cast<unsigned char>(pinReference_ & 0xFF);
    for (std::size_t i = 2; i < status.size(); i += 3) {
        if (status[i] == reference) loginState_ = 0xFF;
    }
    // The length limits are fixed for this family, not read from the card.
    minLength_ = 4;
    maxLength_ = 16;
}

bytes CPinWardshell::challengeGet() {
    // Le 08 asks for eight bytes; the 10-byte buffer holds them plus SW1 SW2, and any other data
    // length is treated as malformed.
    const bytes challenge = ExchangeData(applet_, {0x00, 0x84, 0x00, 0x00, 0x08}, 10);
    if (challenge.size() != 8) ExternalRaise(0x6281, kSource, __LINE__);
    return challenge;
}

void CPinWardshell::loginPin(const bytes& pin) {
    // An empty PIN has no key; nothing is sent and no try is spent.
    if (pin.empty()) ExternalRaise(0x6300, kSource, __LINE__);
    const bytes challenge = challengeGet();
    // The 16-byte input is eight host random bytes followed by the card's eight-byte challenge;
    // the 16-byte answer computed from it with the PIN becomes the command data.
    SecretBytes input(16, 0);
    crypto_random(input.data(), 8);
    std::copy(challenge.begin(), challenge.end(), input.begin() + 8);
    SecretBytes answer(16, 0);
    crypto_olvani_response(pin.data(), static_cast<int>(pin.size()), input.data(), 16, answer.data(), 16);
    SecretBytes command(bytes{0x80, 0x20, 0x00, 0x00, 0x10});
    command.insert(command.end(), answer.begin(), answer.end());
    sendLogin(command);
}

void CPinWardshell::sendLogin(const bytes& command) {
    try {
        // Any IException raised by the exchange counts a try down before it is rethrown.
        Exchange(applet_, command, 2);
    } catch (const IException&) {
        // The card counted the attempt; the in-memory count follows it (wrapping below 0).
        --triesLeft_;
        throw;
    }
    // The counter is set back to the maximum read at select time, without asking the card again.
    loginState_ = 0xFF;
    triesLeft_ = triesMax_;
}

void CPinWardshell::loginKey(const bytes& keyReference, const bytes& key) {
    // This select replaces the stored path, reference and counters with those of object 3F00/0023.
    select({0x3F00, 0x0023});
    const bytes challenge = challengeGet();
    SecretBytes cryptogram(8, 0);
    crypto_zorvik_des3cbc_enc(challenge.data(), 8, key.data(), static_cast<int>(key.size()), cryptogram.data(), 8);
    // Lc 0x0C covers the four-byte key reference and the eight-byte cryptogram: 4 + 8 = 12.
    bytes command = {0x00, 0x22, 0x03, 0x00, 0x0C};
    command.insert(command.end(), keyReference.begin(), keyReference.end());
    command.insert(command.end(), cryptogram.begin(), cryptogram.end());
    command.push_back(0x00);
    sendLogin(command);
}

void CPinWardshell::loginRecord(const bytes& record, std::uint32_t kind) {
    // The key counts as present when any of the 20 bytes from the key reference through the key is
    // nonzero.
    const bool keyPresent = !isZeroes(record.data() + kKeyReferenceOffset, 20);
    WipedText pinText{recordPinText(record)};
    const std::wstring& text = pinText.text;
    const bool pinPresent = !text.empty();
    // e.g. kind 0x24 with a zero key area and the PIN text 1234 runs only the PIN step; kind 0x25
    // runs both whatever the record holds, key first.
    const bool doKey = kind == KIND_KEY || kind == KIND_KEY_THEN_PIN || (kind == KIND_KEY_OR_PIN && keyPresent);
    const bool doPin = kind == KIND_PIN || kind == KIND_KEY_THEN_PIN || (kind == KIND_KEY_OR_PIN && pinPresent);
    // A record that asks for nothing proves nothing.
    if (!doKey && !doPin) ExternalRaise(0x6300, kSource, __LINE__);
    if (doKey) {
        const bytes keyReference(record.begin() + kKeyReferenceOffset, record.begin() + kKeyOffset);
        const SecretBytes key(bytes(record.begin() + kKeyOffset, record.begin() + kKeyOffset + kKeyBytes));
        loginKey(keyReference, key);
    }
    if (doPin) {
        // Text that converts to no bytes is refused before any command is sent.
        const SecretBytes pin = IConvert::wstring_to_bytes(text, ENCODING_MULTIBYTE);
        if (pin.empty()) ExternalRaise(0x6300, kSource, __LINE__);
        // The PIN step selects object 3F00/0020 first, whatever was selected before.
        select({0x3F00, 0x0020});
        loginPin(pin);
    }
}

void CPinWardshell::login(const bytes& pin) {
    if (!applet_) ExternalRaise(0xFACE, kSource, __LINE__);
    // A selected global PIN object cannot be logged into.
    if (selectedPath_ == pathGlobal()) ExternalRaise(0xFACE, kSource, __LINE__);
    // A 132-byte input is read as a record only when its first four bytes, in host order, hold one
    // of the four kinds.
    if (pin.size() == kRecordSize) {
        std::uint32_t kind = 0;
        std::memcpy(&kind, pin.data(), sizeof kind);
        if (kind == KIND_PIN || kind == KIND_KEY || kind == KIND_KEY_OR_PIN || kind == KIND_KEY_THEN_PIN) {
            loginRecord(pin, kind);
            return;
        }
        // Any other 132 bytes are a PIN of that length.
    }
    loginPin(pin);
}

void CPinWardshell::logout() {
    // The state is cleared before the command, so it reads logged out even when the card refuses.
    loginState_ = 0x00;
    const unsigned char reference = static_cast<unsigned char>(pinReference_ & 0xFF);
    // The four data bytes are three zeros and the low byte of the PIN reference.
    Exchange(applet_, {0x80, 0x28, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, reference}, 2);
}

void CPinWardshell::change(const bytes& newPin) {
    if (!applet_) ExternalRaise(0xFACE, kSource, __LINE__);
    // The new PIN must hold 1 to 250 bytes, each 0x01 to 0x7F; anything else is refused before
    // anything is sent.
    if (newPin.empty() || newPin.size() > 250) ExternalRaise(0x6300, kSource, __LINE__);
    for (unsigned char c : newPin)
        if (c == 0x00 || c >= 0x80) ExternalRaise(0x6300, kSource, __LINE__);
    const unsigned char n = static_cast<unsigned char>(newPin.size());
    // The lengths nest: a 6-byte PIN gives Lc 11 (6 + 5) and a 62 template whose length 8 (6 + 2)
    // is written in the long form 81 xx, holding item 81 of length 6; 250 bytes keep Lc at 255.
    SecretBytes command(bytes{0x80, 0x24, 0x00, 0x00, static_cast<unsigned char>(n + 5), 0x62, 0x81,
                              static_cast<unsigned char>(n + 2), 0x81, n});
    command.insert(command.end(), newPin.begin(), newPin.end());
    bytes response;
    // The command goes through the applet's pack component, and the status word of the answer it
    // leaves is then checked by the error component.
    applet_->pack()->sm(command, response);
    IAppError* error = applet_->error();
    error->raiseSW(error->extractSW(response));
}

}  // namespace vuvozez
