#pragma once
// PIN component of the R2 applet family: one user PIN, sent in plain; fixed status values.

#include "token/apppin/pin_common.h"

namespace vuvozez {

class CPinR2 : public CPinCommon {
public:
    // Lengths 4 to 16, counters unknown (FF), login state unknown (10).
    static constexpr std::uint64_t kInfo = 0x0010FFFF00100004ULL;

    explicit CPinR2(IApplet* applet) : CPinCommon(applet) {}

    // Only the user PIN exists (others: 0x6A82); sends nothing.
    void select(const path_t& path) override;
    // 69 82 and 64 16 from the card count as a wrong PIN.
    void login(const bytes& pin) override;
    // The change command's answer decides; the logout sent after it, and the login with the new PIN
    // that follows a successful change (so that the session stays logged in), do not.
    void change(const bytes& newPin) override;
    void logout() override;
    std::uint64_t info() override { return kInfo; }
    int encoding() override { return ENCODING_MULTIBYTE; }

protected:
    void NamesInitProc() override;

private:
    // The logout that follows every change; its failure is dropped.
    void logoutAfterChange();
    // The login with the new PIN after a successful change and its logout; its failure is dropped.
    void loginAfterChange(const bytes& newPin);
};

}  // namespace vuvozez
