/*
 * Turns a PRO card into the versioned state bytes and back. Saving writes the header fields in
 * their documented order, then the PIN objects, the file tree and the key section, and seals the
 * result with the digest. Loading reads the same order and checks each field as it goes. It builds
 * the card before reading the tree and the keys, because both are read against that card's file
 * system, and it installs the PINs last.
 */
#include "sim/pro/pro_state.h"

namespace zvsim {

namespace {

const char kMagic[] = "ZVPROSIM";

}  // namespace

bytes saveProCardState(const ProCard& card) {
    const ProApplet& applet = card.applet();
    const ProCardOptions& options = applet.options();
    StateWriter writer(kMagic, kProStateVersion);
    writer.u8(static_cast<std::uint8_t>(applet.model()));
    writer.u8(options.fips ? 0x01 : 0x00);
    writer.u8(options.modeByte);
    writer.u8(static_cast<std::uint8_t>(options.listingPageEntries));
    writer.shortString(options.serial);
    writer.u32(card.memoryTotal());
    writer.pins(applet.security());
    writer.fileTree(applet.fileSystem().root());
    applet.keys().save(writer, applet.fileSystem());
    return writer.seal();
}

std::unique_ptr<ProCard> loadProCardState(const bytes& state) {
    StateReader reader(state, kMagic, kProStateVersion, "not a PRO token state");
    ProModel model;
    if (!proModelFromCode(reader.u8(), model)) throw StateError("unknown model");
    ProCardOptions options;
    const std::uint8_t flags = reader.u8();
    // Any set bit other than bit 0 is refused, so unknown flags are never silently dropped.
    if (flags & ~0x01) throw StateError("unknown flags");
    options.fips = flags & 0x01;
    options.modeByte = reader.u8();
    options.listingPageEntries = reader.u8();
    // A value of zero, or one above kProMostListingEntries, is refused.
    if (options.listingPageEntries == 0 || options.listingPageEntries > kProMostListingEntries)
        throw StateError("listing page entries out of range");
    options.serial = reader.shortString();
    if (options.serial.size() != kProSerialLength) throw StateError("wrong serial length");
    const std::uint32_t totalMemory = reader.u32();
    std::vector<PinObject> pins = reader.pins();

    // The card is made before its tree is read: the tree is checked against its file system's rules.
    auto card = std::make_unique<ProCard>(model, options);
    std::unique_ptr<IsoFile> root = reader.fileTree(card->fileSystem());
    card->fileSystem().replaceTree(std::move(root));
    // The keys follow the tree in the state and are read against the file system that now holds
    // the restored tree.
    card->applet().keys().load(reader, card->fileSystem());
    if (!reader.atEnd()) throw StateError("trailing bytes in the state");
    card->setMemoryTotal(totalMemory);
    // This check runs after replaceTree, so the PIN directories are matched against the restored
    // files and not against the new card's default tree.
    checkPinDirectories(pins, card->fileSystem());
    card->security().replacePins(std::move(pins));
    return card;
}

void saveProCardFile(const ProCard& card, const std::string& path) { saveStateFile(saveProCardState(card), path); }

std::unique_ptr<ProCard> loadProCardFile(const std::string& path) { return loadStateFileWith(path, loadProCardState); }

}  // namespace zvsim
