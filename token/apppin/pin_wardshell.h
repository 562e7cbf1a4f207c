#pragma once
// PIN component of the Wardshell applet family. The PIN objects are files under the master file
// whose file control parameters carry the retry counters; login is a challenge-response under a
// key derived by SHA-1 from the PIN, and the PIN change travels inside the Diffie-Hellman channel.

#include <string>

#include "token/apppin/pin_common.h"

namespace vuvozez {

class CPinWardshell : public CPinCommon {
public:
    // The size of an authentication record given to login instead of a PIN.
    static constexpr std::size_t kRecordSize = 132;

    explicit CPinWardshell(IApplet* applet);

    // Selects a PIN object, reads its tries left and maximum from item 85 of its control parameters
    // and the login state from the security status. An empty path raises 0x6A82 before any APDU.
    void select(const path_t& path) override;
    // A PIN, or a 132-byte authentication record whose kind is 0x20, 0x23, 0x24 or 0x25 (key
    // authentication, PIN login or both). Every success rests on the card's answer.
    void login(const bytes& pin) override;
    // Sends the new PIN (7-bit text without zero bytes) inside the protected channel.
    void change(const bytes& newPin) override;
    void logout() override;
    int encoding() override { return ENCODING_MULTIBYTE; }

    // The card's 8-byte challenge.
    bytes challengeGet();

    static bool isZeroes(const unsigned char* buffer, long count);
    static bool isZeroes(const wchar_t* buffer, long count);

    const path_t& selectedPath() const { return selectedPath_; }
    const path_t& directoryPath() const { return directoryPath_; }
    unsigned short pinReference() const { return pinReference_; }

protected:
    void NamesInitProc() override;

private:
    // Challenge-response with the PIN bytes on the selected object.
    void loginPin(const bytes& pin);
    // External authentication with a two-key triple-DES key against object 3F00/0023.
    void loginKey(const bytes& keyReference, const bytes& key);
    // Runs the parts of an authentication record.
    void loginRecord(const bytes& record, std::uint32_t kind);
    // Sends a login command: a refusal counts a try down in memory, success marks the object verified
    // with its tries back at the maximum.
    void sendLogin(const bytes& command);

    path_t selectedPath_;
    path_t directoryPath_;
    unsigned short pinReference_ = 0;
};

}  // namespace vuvozez
