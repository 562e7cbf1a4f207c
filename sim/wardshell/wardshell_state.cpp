/*
 * Turns a WardshellCard into a sealed state blob and rebuilds a card from one. Both functions walk
 * the same fixed field order, so any field added to one must be added to the other at the same
 * place. Loading reads and checks every field, builds the card from the options, and then reads
 * the file tree and keys into it. Names, memory total and PINs are installed only after the whole
 * stream has been read.
 */
#include "sim/wardshell/wardshell_state.h"

namespace zvsim {

namespace {

// Given to both the writer and the reader, so the reader rejects a blob written under any other
// tag.
const char kMagic[] = "ZVWARDSH";
// Limits the number of IDs in a saved DF name path; loading rejects a path of zero IDs or of more
// than this many.
constexpr std::size_t kMostNamePath = 16;

}  // namespace

bytes saveWardshellCardState(const WardshellCard& card) {
    const WardshellApplet& applet = card.applet();
    const WardshellCardOptions& options = applet.options();
    StateWriter writer(kMagic, kWardshellStateVersion);
    writer.u8(static_cast<std::uint8_t>(applet.model()));
    // The byte holds the inverse of baseDirectory: 0x01 means no base directory. Loading rejects
    // any other bit.
    writer.u8(options.baseDirectory ? 0x00 : 0x01);
    writer.u8(options.userPin);
    writer.shortString(options.serial);
    writer.u32(card.fileSystem().memoryTotal());
    writer.u16(static_cast<std::uint16_t>(options.answerChunk));
    writer.u8(options.channel.lengthForm);
    // randomLength is written as one byte, so a value above 255 fails here instead of being
    // silently cut down.
    if (options.channel.randomLength > 0xFF) throw StateError("R too long to save");
    writer.u8(static_cast<std::uint8_t>(options.channel.randomLength));
    writer.shortString(options.channel.prime);
    writer.shortString(options.channel.generator);
    writer.pins(applet.security());
    writer.fileTree(card.fileSystem().root());
    const auto names = card.fileSystem().names();
    writer.u16(static_cast<std::uint16_t>(names.size()));
    for (const auto& [path, name] : names) {
        // Each entry is a one-byte ID count, the IDs as u16 each, then the name bytes. Loading
        // reads exactly kWardshellNameLength name bytes back.
        writer.u8(static_cast<std::uint8_t>(path.size()));
        for (std::uint16_t id : path) writer.u16(id);
        writer.raw(name);
    }
    applet.keys().save(writer, card.fileSystem());
    return writer.seal();
}

std::unique_ptr<WardshellCard> loadWardshellCardState(const bytes& state) {
    StateReader reader(state, kMagic, kWardshellStateVersion, "not a Wardshell token state");
    WardshellModel model;
    if (!wardshellModelFromCode(reader.u8(), model)) throw StateError("unknown model");
    WardshellCardOptions options;
    const std::uint8_t flags = reader.u8();
    if (flags & ~0x01) throw StateError("unknown flags");
    options.baseDirectory = !(flags & 0x01);
    options.userPin = reader.u8();
    options.serial = reader.shortString();
    if (options.serial.empty()) throw StateError("no serial");
    const std::uint32_t totalMemory = reader.u32();
    options.answerChunk = reader.u16();
    // Only chunk sizes from 1 to 256 are accepted.
    if (options.answerChunk == 0 || options.answerChunk > 256) throw StateError("answer chunk out of range");
    options.channel.lengthForm = reader.u8();
    if (options.channel.lengthForm != 0 && options.channel.lengthForm != 0x81 && options.channel.lengthForm != 0x82)
        throw StateError("unknown length form");
    options.channel.randomLength = reader.u8();
    options.channel.prime = reader.shortString();
    options.channel.generator = reader.shortString();
    // An empty prime keeps the channel's default group. A given prime must be at least 40 bytes
    // long and odd, which shows in the low bit of its last big-endian byte.
    if (!options.channel.prime.empty() && (options.channel.prime.size() < 40 || !(options.channel.prime.back() & 1)))
        throw StateError("not a usable prime");
    std::vector<PinObject> pins = reader.pins();

    // The card is made before its tree is read: the tree is checked against its file system's rules.
    auto card = std::make_unique<WardshellCard>(model, options);
    std::unique_ptr<IsoFile> root = reader.fileTree(card->fileSystem());
    card->fileSystem().replaceTree(std::move(root));
    std::vector<std::pair<IsoPath, bytes>> names;
    const std::uint16_t nameCount = reader.u16();
    for (std::uint16_t i = 0; i < nameCount; ++i) {
        const std::uint8_t length = reader.u8();
        if (length == 0 || length > kMostNamePath) throw StateError("wrong DF name path length");
        IsoPath path;
        for (std::uint8_t j = 0; j < length; ++j) path.push_back(reader.u16());
        names.emplace_back(std::move(path), reader.raw(kWardshellNameLength));
    }
    card->applet().keys().load(reader, card->fileSystem());
    // This check runs before names and PINs are installed, so a blob with extra bytes is rejected
    // even when everything before them is valid.
    if (!reader.atEnd()) throw StateError("trailing bytes in the state");
    try {
        card->fileSystem().replaceNames(names);
    } catch (const std::invalid_argument& error) {
        throw StateError(error.what());
    }
    card->fileSystem().setMemoryTotal(totalMemory);
    // The PIN objects are checked against the restored directories before the security state takes
    // them over.
    checkPinDirectories(pins, card->fileSystem());
    card->security().replacePins(std::move(pins));
    return card;
}

}  // namespace zvsim
