#pragma once
// The virtual Wardshell token: a token with a Wardshell model's reference ATR whose applet is
// selected by its AID. Tests reach the card's state through the hooks below.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "sim/token.h"
#include "sim/wardshell/wardshell_applet.h"

namespace zvsim {

class WardshellCard : public Token {
public:
    explicit WardshellCard(WardshellModel model, WardshellCardOptions options = {});

    WardshellModel model() const { return applet_->model(); }
    WardshellApplet& applet() { return *applet_; }
    const WardshellApplet& applet() const { return *applet_; }
    WardshellFileSystem& fileSystem() { return applet_->fileSystem(); }
    const WardshellFileSystem& fileSystem() const { return applet_->fileSystem(); }
    SecurityState& security() { return applet_->security(); }
    const SecurityState& security() const { return applet_->security(); }

    // --- test hooks ---
    void setSerial(const bytes& serial);
    const bytes& serial() const { return applet_->options().serial; }
    std::uint32_t memoryFree() const { return fileSystem().memoryFree(); }
    // Makes exactly this much memory free (the total becomes used + free).
    void setMemoryFree(std::uint32_t free);
    // Files by absolute path (beginning with 3F00); nothing when there is no such file.
    const IsoFile* file(const IsoPath& absolutePath) const { return fileSystem().find(absolutePath); }
    // The card DF in the base directory whose DF name is this logical path, or a file in it: the
    // path as the module's logical file system names it (3F00 3000 3002 5000 then the logical ids).
    const IsoFile* logicalFile(const IsoPath& absolutePath) const;
    const PinObject* pin(std::uint8_t reference) const { return security().pin(reference); }

private:
    WardshellApplet* applet_;
};

// The 16-byte DF name of a logical path: each id low byte first, zero-padded.
bytes wardshellName(const IsoPath& logicalPath);

}  // namespace zvsim
