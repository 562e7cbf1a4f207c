#pragma once
// The common base of the PIN components.

#include "token/vuvozez.h"

namespace vuvozez {

// The packed PIN status of IAppPin::info(): bits 0-15 minimum length, 16-31 maximum length,
// 32-39 tries left, 40-47 tries maximum, 48-55 login state (0x10 unknown, 0x00 out, 0xFF in).
inline std::uint64_t PinStatusPack(unsigned short minLength, unsigned short maxLength, unsigned char triesLeft,
                                   unsigned char triesMax, unsigned char loginState) {
    return std::uint64_t(minLength) | (std::uint64_t(maxLength) << 16) | (std::uint64_t(triesLeft) << 32) |
           (std::uint64_t(triesMax) << 40) | (std::uint64_t(loginState) << 48);
}

// Holds the applet and the user, administrator and global PIN object paths, which a family fills
// lazily in NamesInitProc on the first call of a path accessor, and the status of the selected PIN
// object that info() packs.
class CPinCommon : public IAppPin, public IAPDUDefinitions {
public:
    explicit CPinCommon(IApplet* applet) : applet_(applet) {}

    path_t pathUser() override;
    path_t pathAdmin() override;
    path_t pathGlobal() override;
    // The status fields packed by PinStatusPack.
    std::uint64_t info() override;

    IApplet* applet() const { return applet_; }

protected:
    // Runs NamesInitProc until it succeeds once: the flag is set only after NamesInitProc returned, so a failure is
    // raised again on the next call instead of leaving empty or default paths.
    void NamesInit();
    // Fills the path fields of the family.
    virtual void NamesInitProc() = 0;
    // Sets the status fields to "unknown" (lengths 0, counters FF, login state 10), as a select does
    // before it asks the card.
    void StatusReset();

    IApplet* applet_;
    path_t pathUser_;
    path_t pathAdmin_;
    path_t pathGlobal_;
    bool namesInitialised_ = false;
    unsigned short minLength_ = 0;
    unsigned short maxLength_ = 0;
    unsigned char triesLeft_ = 0xFF;
    unsigned char triesMax_ = 0xFF;
    // 0x10 = not yet determined, 0x00 = not verified, 0xFF = verified.
    unsigned char loginState_ = 0x10;
};

// How far a FIPS PIN change got once its second bank held the new PIN: the bank whose objects are
// still to be set (the user bank, then the second bank on keys of a discarded secret) and the first
// of them. Done: nothing left.
struct CFipsProgress {
    enum Stage { Done, FirstBank, SecondBank } stage = Done;
    unsigned index = 0;
};

// A refusal of the PIN or key itself (wrong or blocked), as the error components raise it.
inline bool PinRefused(const IException& refusal) { return refusal.code() == 0x6300 || refusal.code() == 0x6983; }

// A PIN component whose FIPS change can be left half-done when the token goes away. The record is
// plain progress, no secret: the context hands it from one applet instance to the next on the same
// token (restore, a new connect), and the next login with the new PIN finishes the change.
class IUnfinishedChange {
public:
    virtual ~IUnfinishedChange() = default;
    virtual CFipsProgress unfinishedChange() const = 0;
    virtual void setUnfinishedChange(const CFipsProgress& progress) = 0;
};

}  // namespace vuvozez
