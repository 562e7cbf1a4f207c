/*
 * Writes a Java card into the versioned state format and reads it back. Saving writes the model,
 * the applet count, each applet's part, and then one key section for each applet that holds keys.
 * Loading reads every applet part first and rejects a repeated kind. It then makes the card from
 * those specs and the first applet's serial, restores each applet in order, and reads key sections
 * until the end. Any inconsistency throws StateError.
 */
#include "sim/java/java_state.h"

namespace zvsim {

namespace {

const char kMagic[] = "ZVJAVSIM";
constexpr std::uint8_t kFipsFlag = 0x01;
// Two, as there are two applet kinds and no kind may appear twice.
constexpr std::size_t kMostApplets = 2;

}  // namespace

void writeJavaApplet(StateWriter& writer, const JavaApplet& applet) {
    const JavaAppletOptions& options = applet.options();
    writer.u8(static_cast<std::uint8_t>(applet.dialect().kind));
    writer.u8(options.fips ? kFipsFlag : 0x00);
    writer.shortString(options.serial);
    writer.u8(options.color);
    writer.shortString(options.manufacturingDate);
    writer.shortString(options.version);
    writer.u32(applet.fileSystem().memoryTotal());
    writer.shortString(applet.changeMarker());
    writer.pins(applet.security());
    writer.fileTree(applet.fileSystem().root());
}

SavedJavaApplet readJavaApplet(StateReader& reader) {
    // The tree is read against the rules of the applets' file system (access lengths, reserved ids).
    const SecurityState noSession;
    const JavaFileSystem rules(0, noSession);
    SavedJavaApplet applet;
    const std::uint8_t kind = reader.u8();
    // Kinds are numbered from 0, with Zovev the highest, so any larger byte is unknown.
    if (kind > static_cast<std::uint8_t>(JavaAppletKind::Zovev)) throw StateError("unknown applet");
    applet.wanted.kind = static_cast<JavaAppletKind>(kind);
    const std::uint8_t flags = reader.u8();
    // A set bit other than bit 0 is rejected.
    if (flags & ~kFipsFlag) throw StateError("unknown flags");
    applet.wanted.fips = flags & kFipsFlag;
    applet.options.fips = applet.wanted.fips;
    applet.options.serial = reader.shortString();
    // The first applet's serial becomes the card's serial, so an empty one is refused.
    if (applet.options.serial.empty()) throw StateError("empty serial");
    applet.options.color = reader.u8();
    applet.options.manufacturingDate = reader.shortString();
    applet.options.version = reader.shortString();
    applet.options.totalMemory = reader.u32();
    applet.marker = reader.shortString();
    // The marker must be exactly kJavaChangeMarkerLength bytes long.
    if (applet.marker.size() != kJavaChangeMarkerLength) throw StateError("wrong change marker length");
    applet.pins = reader.pins();
    applet.tree = reader.fileTree(rules);
    return applet;
}

void restoreJavaApplet(JavaApplet& applet, SavedJavaApplet&& saved) {
    // Order matters: the tree goes in before the memory total is set, and checkPinDirectories
    // needs the new tree before the PIN objects replace the old ones.
    applet.options() = saved.options;
    applet.setChangeMarker(saved.marker);
    applet.fileSystem().replaceTree(std::move(saved.tree));
    applet.fileSystem().setMemoryTotal(saved.options.totalMemory);
    checkPinDirectories(saved.pins, applet.fileSystem());
    applet.security().replacePins(std::move(saved.pins));
}

bytes saveJavaCardState(const JavaCard& card) {
    StateWriter writer(kMagic, kJavaStateVersion);
    writer.u8(static_cast<std::uint8_t>(card.model()));
    writer.u8(static_cast<std::uint8_t>(card.applets().size()));
    for (const JavaApplet* applet : card.applets()) writeJavaApplet(writer, *applet);
    // Then, for each applet that holds keys: its index and its key section.
    for (std::size_t i = 0; i < card.applets().size(); ++i) {
        const JavaApplet& applet = *card.applets()[i];
        // An applet with nothing to save gets no section, so the load sees sections for only some
        // indices.
        if (applet.keys().savedCount(applet.fileSystem()) == 0) continue;
        writer.u8(static_cast<std::uint8_t>(i));
        applet.keys().save(writer, applet.fileSystem());
    }
    // seal closes the state with its digest.
    return writer.seal();
}

std::unique_ptr<JavaCard> loadJavaCardState(const bytes& state) {
    StateReader reader(state, kMagic, kJavaStateVersion, "not a Java token state");
    JavaModel model;
    if (!javaModelFromCode(reader.u8(), model)) throw StateError("unknown model");
    const std::uint8_t count = reader.u8();
    // A state with no applet, or with more than two, is refused.
    if (count == 0 || count > kMostApplets) throw StateError("wrong number of applets");

    // The card is made with the saved applets, then each takes its saved state.
    std::vector<SavedJavaApplet> saved;
    std::vector<JavaAppletSpec> specs;
    for (std::uint8_t i = 0; i < count; ++i) {
        saved.push_back(readJavaApplet(reader));
        // Each kind is checked against those already read, so the same kind twice fails.
        for (const JavaAppletSpec& other : specs)
            if (other.kind == saved.back().wanted.kind) throw StateError("the same applet twice");
        specs.push_back(saved.back().wanted);
    }

    // The card is made with the saved kinds and FIPS flags before any applet state is restored
    // into it.
    auto card = std::make_unique<JavaCard>(model, specs, saved.front().options.serial);
    for (std::uint8_t i = 0; i < count; ++i) restoreJavaApplet(*card->applets()[i], std::move(saved[i]));
    // Marks which applets already had a section: a second section for one applet, or an index past
    // the count, is refused.
    std::vector<bool> withKeys(count, false);
    while (!reader.atEnd()) {
        const std::uint8_t index = reader.u8();
        if (index >= count || withKeys[index]) throw StateError("wrong applet of a key section");
        withKeys[index] = true;
        JavaApplet& applet = *card->applets()[index];
        // load returning false means the key section ended early.
        if (!applet.keys().load(reader, applet.fileSystem())) throw StateError("state truncated");
    }
    return card;
}

}  // namespace zvsim
