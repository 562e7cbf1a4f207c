#pragma once
// PIN component of the GOST applet family: the PIN travels in plain; retry counters and the login
// state come from the card's status record. The session's PIN is kept in key slot 0 for changes.

#include "token/apppin/pin_common.h"

namespace vuvozez {

class CPinGost : public CPinCommon {
public:
    static constexpr unsigned short kMinLength = 6;
    static constexpr unsigned short kMaxLength = 32;

    explicit CPinGost(IApplet* applet) : CPinCommon(applet) {}

    // Reads the status record: retry limit (byte 11), failed tries of the user (12) or the
    // administrator (13) PIN, a verified PIN (byte 0 non-zero).
    void select(const path_t& path) override;
    // Refuses a PIN longer than the selected object allows (0x6B00) before sending.
    void login(const bytes& pin) override;
    // Sends the kept PIN as the old one; afterwards the new PIN is the one kept.
    void change(const bytes& newPin) override;
    // 6E 01, 6D 01 and 01 01 count as success.
    void logout() override;
    int encoding() override { return ENCODING_MULTIBYTE; }

    bytes get_status();
    unsigned short pinIndex() const { return pinIndex_; }

protected:
    void NamesInitProc() override;

private:
    unsigned short pinIndex_ = 0;
};

}  // namespace vuvozez
