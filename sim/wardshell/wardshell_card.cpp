/*
 * Implements the Wardshell token and its test hooks. The constructor installs the Wardshell applet
 * under its AID but not as default, so after reset no applet is current until a SELECT by AID.
 * setSerial and setMemoryFree change the applet's options and file system directly. logicalFile
 * resolves paths below the base directory through DF names that wardshellName builds.
 */
#include "sim/wardshell/wardshell_card.h"

#include <algorithm>
#include <stdexcept>

namespace zvsim {

bytes wardshellName(const IsoPath& logicalPath) {
    bytes name(kWardshellNameLength, 0x00);
    // Stops after eight ids of a 16-byte name. Example: {1234, 0001} gives 34 12 01 00 followed by
    // twelve zeros.
    for (std::size_t i = 0; i < logicalPath.size() && 2 * i + 1 < name.size(); ++i) {
        name[2 * i] = static_cast<std::uint8_t>(logicalPath[i]);
        name[2 * i + 1] = static_cast<std::uint8_t>(logicalPath[i] >> 8);
    }
    return name;
}

WardshellCard::WardshellCard(WardshellModel model, WardshellCardOptions options) : Token(wardshellProfile(model).atr) {
    // The cast holds because install returns the applet just made here.
    applet_ = &static_cast<WardshellApplet&>(
        install(kWardshellAid, std::make_unique<WardshellApplet>(model, std::move(options)), false));
}

void WardshellCard::setSerial(const bytes& serial) {
    if (serial.empty() || serial.size() > 0xFF) throw std::invalid_argument("a serial of 1 to 255 bytes");
    applet_->options().serial = serial;
}

void WardshellCard::setMemoryFree(std::uint32_t free) {
    const std::uint32_t used = fileSystem().memoryUsed();
    // The total becomes used plus free, capped at UINT32_MAX instead of wrapping.
    fileSystem().setMemoryTotal(free > UINT32_MAX - used ? UINT32_MAX : used + free);
}

const IsoFile* WardshellCard::logicalFile(const IsoPath& absolutePath) const {
    const IsoPath& base = kWardshellBaseDirectory;
    // Paths that do not lie strictly below the base directory use the plain lookup.
    if (absolutePath.size() <= base.size() || !std::equal(base.begin(), base.end(), absolutePath.begin()))
        return file(absolutePath);
    const IsoFile* directory = file(base);
    if (!directory) return nullptr;
    const IsoPath logical(absolutePath.begin() + static_cast<std::ptrdiff_t>(base.size()), absolutePath.end());
    auto named = [&](const IsoPath& ids) -> const IsoFile* {
        const bytes name = wardshellName(ids);
        for (const auto& child : directory->children) {
            const bytes* held = fileSystem().nameOf(*child);
            // Only DFs whose stored name equals the built name match; children without a name are
            // skipped.
            if (child->isDf() && held && *held == name) return child.get();
        }
        return nullptr;
    };
    // First the whole logical path is tried as a DF name; failing that, all but the last id name
    // the DF and the last id is a FID inside it. Example: for logical ids 0001 0002, the name of
    // {0001, 0002} is tried, then the child 0002 of the DF named {0001}.
    if (const IsoFile* found = named(logical)) return found;
    if (logical.size() < 2) return nullptr;
    const IsoFile* folder = named(IsoPath(logical.begin(), logical.end() - 1));
    return folder ? folder->child(logical.back()) : nullptr;
}

}  // namespace zvsim
