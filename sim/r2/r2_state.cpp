/*
 * Saves R2 token state and reads it back in the same field order. Loading checks the serial
 * length, the memory range and the PIN set before it makes the card. It reads the tree after the
 * card exists, because the tree is read against that card's file system. It installs the PINs
 * last, after the memory and directory checks.
 */
#include "sim/r2/r2_state.h"

namespace zvsim {

namespace {
const char kMagic[] = "ZVR2TSIM";
constexpr std::uint16_t kVersion = 1;
}  // namespace

bytes saveR2CardState(const R2Card& card) {
    const R2Applet& applet = card.applet();
    StateWriter writer(kMagic, kVersion);
    writer.shortString(applet.options().serial);
    writer.u32(applet.fileSystem().memoryTotal());
    writer.u8(applet.options().color);
    writer.pins(applet.security());
    writer.fileTree(applet.fileSystem().root());
    return writer.seal();
}

std::unique_ptr<R2Card> loadR2CardState(const bytes& state) {
    StateReader reader(state, kMagic, kVersion, "not an R2 token state");
    R2CardOptions options;
    options.serial = reader.shortString();
    if (options.serial.size() != kR2SerialLength) throw StateError("wrong serial length");
    options.totalMemory = reader.u32();
    // This matches the R2Applet constructor's limit, so a bad state throws StateError rather than
    // the constructor's invalid_argument.
    if (options.totalMemory > 0xFFFF) throw StateError("memory out of range");
    options.color = reader.u8();
    std::vector<PinObject> pins = reader.pins();
    // The state must hold exactly one PIN, with reference 01 and a key of at most 16 bytes.
    if (pins.size() != 1 || pins[0].reference != R2Applet::kUserPin || pins[0].key.size() > R2Applet::kMaxPinLength)
        throw StateError("an R2 token has one user PIN");

    auto card = std::make_unique<R2Card>(options);
    R2Applet& applet = card->applet();
    std::unique_ptr<IsoFile> root = reader.fileTree(applet.fileSystem());
    if (!reader.atEnd()) throw StateError("trailing bytes in the state");
    applet.fileSystem().replaceTree(std::move(root));
    // This check follows replaceTree so that the used memory counts the restored files.
    if (applet.fileSystem().memoryUsed() > applet.fileSystem().memoryTotal())
        throw StateError("files exceed the memory");
    checkPinDirectories(pins, applet.fileSystem());
    applet.security().replacePins(std::move(pins));
    return card;
}

}  // namespace zvsim
