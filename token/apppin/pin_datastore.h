#pragma once
// PIN component of the DataStore applet family: three PIN objects whose retry counters, login
// state and length limits come from the card's status record; the PIN travels in plain.

#include "token/apppin/pin_common.h"

namespace vuvozez {

class CPinDataStore : public CPinCommon {
public:
    explicit CPinDataStore(IApplet* applet) : CPinCommon(applet) {}

    // Objects 1 to 3 (others: 0x6B00 before sending); reads the status record.
    void select(const path_t& path) override;
    // Refuses a PIN longer than the selected object allows (0x6B00) before sending.
    void login(const bytes& pin) override;
    void change(const bytes& newPin) override;
    void logout() override;
    int encoding() override { return ENCODING_MULTIBYTE; }

    bytes get_status();
    unsigned short pinIndex() const { return pinIndex_; }

protected:
    void NamesInitProc() override;

private:
    // The PIN command 80 10 P1 00 (n+2) i n PIN, with an empty Le when asked.
    bytes pinCommand(unsigned char p1, const bytes& pin, bool withLe) const;

    unsigned short pinIndex_ = 0;
};

}  // namespace vuvozez
