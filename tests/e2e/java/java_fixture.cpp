/*
 * Builds the hexadecimal APDU text that the Java and Zovev end-to-end tests expect the host to
 * send, with the helpers those tests share. Each JavaCommands keeps a reference to its applet's
 * dialect and fills its class and instruction bytes into fixed command layouts. javaCommands hands
 * out one shared instance per applet kind. javaConnectCommands chains dialogues and fixed SELECTs
 * in probe order to model a whole connect. JavaRig adds typed access to a FamilyRig whose token
 * must be a JavaCard.
 */
#include "java_fixture.h"

#include <cstdio>
#include <stdexcept>

namespace e2e {

namespace {

// Writes exactly two uppercase hex digits; the three-byte buffer holds them plus the terminator,
// so 0x0A gives "0A".
std::string hexByte(std::uint8_t value) {
    char text[3];
    std::snprintf(text, sizeof text, "%02X", value);
    return text;
}

// High byte first, so 0x3F00 becomes "3F 00", the same order the card paths use.
std::string hexWord(std::uint16_t value) {
    return hexByte(static_cast<std::uint8_t>(value >> 8)) + " " + hexByte(static_cast<std::uint8_t>(value));
}

std::string pair(std::uint8_t cla, std::uint8_t ins) { return hexByte(cla) + " " + hexByte(ins); }

}  // namespace

const char* const kDataStoreSelect = "00 A4 04 00 08 A0 00 00 04 48 00 03 01";
const char* const kWardshellSelect = "00 A4 04 00 0C A0 00 00 01 64 4B 41 5A 45 4E 00 01";
const char* const kGostSelect = "00 A4 04 00 0A A0 00 00 04 48 01 01 01 06 02";

JavaCommands::JavaCommands(JavaAppletKind kind) : dialect(zvsim::javaDialect(kind)) {}

std::string JavaCommands::selectApplet() const {
    // Lc is the AID length in one byte, followed by the AID itself.
    return "00 A4 04 00 " + hexByte(static_cast<std::uint8_t>(dialect.aid.size())) + " " + zvsim::toHex(dialect.aid);
}

std::string JavaCommands::selectPath(std::initializer_list<std::uint16_t> ids) const {
    const std::string head = pair(dialect.selectClass, dialect.selectInstruction);
    // With no ids the command takes P1 00 and an empty body, which selects the master file.
    if (ids.size() == 0) return head + " 00 04 00";
    // Lc counts two bytes per id: for {0x6666, 0x5000} it is 04.
    std::string command = head + " 08 04 " + hexByte(static_cast<std::uint8_t>(2 * ids.size()));
    for (std::uint16_t id : ids) command += " " + hexWord(id);
    return command;
}

std::string JavaCommands::selectRelative(std::initializer_list<std::uint16_t> ids) const {
    // The application directory is always put in front, so selectRelative({}) selects 6666/5000
    // and {0x000A} sends three ids with Lc 06.
    std::vector<std::uint16_t> path = {0x6666, 0x5000};
    path.insert(path.end(), ids.begin(), ids.end());
    std::string command = pair(dialect.selectClass, dialect.selectInstruction) + " 08 04 " +
                          hexByte(static_cast<std::uint8_t>(2 * path.size()));
    for (std::uint16_t id : path) command += " " + hexWord(id);
    return command;
}

std::string JavaCommands::read(std::uint16_t offset, std::uint8_t length) const {
    // Lc 04 covers the tag 0E, its length 02 and the two offset bytes; the requested length goes
    // last as Le.
    return "80 " + hexByte(dialect.readInstruction) + " 00 00 04 0E 02 " + hexWord(offset) + " " + hexByte(length);
}

std::string JavaCommands::writePrefix(std::uint16_t offset, std::uint8_t length) const {
    // The six extra bytes are 0E 02, the two offset bytes, the tag 10 and the length byte, so a
    // length of 8 gives Lc 0E; lengths above 249 wrap in this one byte.
    return "80 " + hexByte(dialect.writeInstruction) + " 00 00 " + hexByte(static_cast<std::uint8_t>(length + 6)) +
           " 0E 02 " + hexWord(offset) + " 10 " + hexByte(length);
}

std::string JavaCommands::createFile(std::uint16_t fid, std::uint16_t size, std::uint8_t read,
                                     std::uint8_t write) const {
    const std::string w = hexByte(write);
    // The byte after 01 01 is 02 for a file, where createDirectory puts 01; the read right comes
    // first, then the write right four times.
    return "80 " + hexByte(dialect.createInstruction) + " 01 00 12 01 01 02 02 02 " + hexWord(fid) + " 03 02 " +
           hexWord(size) + " 04 05 " + hexByte(read) + " " + w + " " + w + " " + w + " " + w;
}

std::string JavaCommands::createDirectory(std::uint16_t fid, std::uint8_t write) const {
    const std::string w = hexByte(write);
    return "80 " + hexByte(dialect.createInstruction) + " 01 00 12 01 01 01 02 02 " + hexWord(fid) +
           " 03 02 00 00 04 05 " + w + " " + w + " " + w + " " + w + " " + w;
}

std::string JavaCommands::remove(std::uint16_t fid) const {
    return pair(dialect.deleteClass, dialect.deleteInstruction) + " 00 00 02 " + hexWord(fid);
}

std::string JavaCommands::list(bool directories, std::uint16_t index) const {
    // P1 01 lists directories and 02 lists files; the trailing CD is the expected answer length.
    return "80 " + hexByte(dialect.listInstruction) + (directories ? " 01" : " 02") + " 00 04 09 02 " + hexWord(index) +
           " CD";
}

// Lc 12 covers the tag 10, its length 10 and the sixteen bytes that the wildcard matches.
std::string JavaCommands::marker() const { return "80 " + hexByte(dialect.markerInstruction) + " 00 00 12 10 10 *"; }

std::string JavaCommands::getData(std::uint8_t tag) const {
    return pair(dialect.getDataClass, dialect.getDataInstruction) + " 01 " + hexByte(tag) + " 00";
}

std::string JavaCommands::properties() const {
    return "80 " + hexByte(dialect.propertiesInstruction) + " 00 11 05 10 03 23 06 20";
}

std::string JavaCommands::challenge() const { return "80 " + hexByte(dialect.challengeInstruction) + " 00 00 08"; }

std::string JavaCommands::verify(std::uint8_t reference) const {
    return "80 " + hexByte(dialect.verifyInstruction) + " 00 " + hexByte(reference) + " 0A 10 08 *";
}

std::string JavaCommands::setKey(std::uint8_t reference, const bytes& key) const {
    return "80 " + hexByte(dialect.setKeyInstruction) + " 00 " + hexByte(reference) + " 1A 10 18 " + zvsim::toHex(key);
}

// Differs from challenge only in P1 01.
std::string JavaCommands::smChallenge() const { return "80 " + hexByte(dialect.challengeInstruction) + " 01 00 08"; }

std::string JavaCommands::protectedSetKey(std::uint8_t reference) const {
    // CLA 84 marks the protected form, so everything after the reference is left to the wildcard.
    return "84 " + hexByte(dialect.setKeyInstruction) + " 00 " + hexByte(reference) + " *";
}

std::vector<std::string> JavaCommands::dialogue() const {
    // Reads the first two bytes of 000A inside the application directory.
    return {selectApplet(), selectRelative({0x000A}), read(0, 2)};
}

std::vector<std::string> JavaCommands::login() const {
    // The salt is read from 000F, and the application directory is selected again before the
    // verify.
    return {selectRelative({}), properties(),       selectRelative({0x000F}),   read(0, 20),
            challenge(),        selectRelative({}), verify(zvsim::kJavaUserPin)};
}

const JavaCommands& javaCommands(JavaAppletKind kind) {
    // Function-local statics are built once, so the references returned stay valid; any kind other
    // than Java gets the Zovev instance.
    static const JavaCommands java(JavaAppletKind::Java);
    static const JavaCommands zovev(JavaAppletKind::Zovev);
    return kind == JavaAppletKind::Java ? java : zovev;
}

std::vector<std::string> javaConnectCommands(const std::vector<JavaAppletKind>& applets) {
    auto has = [&](JavaAppletKind kind) {
        for (JavaAppletKind each : applets)
            if (each == kind) return true;
        return false;
    };
    const JavaCommands& java = javaCommands(JavaAppletKind::Java);
    const JavaCommands& zovev = javaCommands(JavaAppletKind::Zovev);
    // Every connect starts with the data store SELECT. Java is then probed before Zovev: a present
    // applet gets its whole dialogue, a missing one only its SELECT.
    std::vector<std::string> commands = {kDataStoreSelect};
    std::vector<JavaAppletKind> candidates;
    for (const JavaCommands* applet : {&java, &zovev}) {
        if (has(applet->dialect.kind)) {
            const std::vector<std::string> dialogue = applet->dialogue();
            commands.insert(commands.end(), dialogue.begin(), dialogue.end());
            candidates.push_back(applet->dialect.kind);
        } else {
            commands.push_back(applet->selectApplet());
        }
    }
    commands.push_back(kWardshellSelect);
    commands.push_back(kGostSelect);
    // With both applets present, each one is probed again before a choice is made.
    if (candidates.size() > 1) {
        // Each candidate again, the container root (missing on a fresh token), no listing.
        for (JavaAppletKind kind : candidates) {
            const std::vector<std::string> dialogue = javaCommands(kind).dialogue();
            commands.insert(commands.end(), dialogue.begin(), dialogue.end());
            commands.push_back(javaCommands(kind).selectRelative({0xE00E, 0x0B00}));
        }
    }
    // The first candidate in probe order is used, so applets must name Java or Zovev at least
    // once.
    const JavaCommands& chosen = javaCommands(candidates.front());
    const std::vector<std::string> dialogue = chosen.dialogue();
    commands.insert(commands.end(), dialogue.begin(), dialogue.end());
    commands.push_back(chosen.getData(0x07));
    return commands;
}

zvsim::IsoPath javaApplicationPath(std::initializer_list<std::uint16_t> ids) {
    // below appends the ids after the application prefix.
    return below({0x3F00, 0x6666, 0x5000}, ids);
}

zvsim::IsoPath javaContainerPath(std::initializer_list<std::uint16_t> ids) {
    return below({0x3F00, 0x6666, 0x5000, 0xE00E, 0x0B00}, ids);
}

const zvsim::VirtualCardRow& javaRow(zvsim::JavaModel model, const std::string& applets) {
    const zvsim::VirtualCardRow* row = zvsim::findVirtualCard(zvsim::javaProfile(model).handleFunction, applets);
    // Throws when the registry has no row for this model and applet set, naming the set.
    if (!row) throw std::invalid_argument("no Java row for " + applets);
    return *row;
}

std::vector<zvsim::VirtualCardRow> javaRegistryRows() {
    std::vector<zvsim::VirtualCardRow> rows;
    for (const zvsim::VirtualCardRow& row : zvsim::virtualCards()) {
        const std::string family = row.family;
        // Only rows whose family is exactly "Java" or "Zovev" are kept.
        if (family == "Java" || family == "Zovev") rows.push_back(row);
    }
    return rows;
}

// The reference dynamic_cast throws std::bad_cast if the rig's token is not a JavaCard.
JavaRig::JavaRig(const zvsim::VirtualCardRow& row) : FamilyRig(row), card(dynamic_cast<zvsim::JavaCard&>(*token)) {}

std::uint8_t JavaRig::cardTriesLeft(std::uint8_t reference) const {
    const zvsim::PinObject* object = applet().security().pin(reference);
    // 0xFF when no PIN object exists under the reference, so it cannot be confused with a real
    // count.
    return object ? object->triesLeft : 0xFF;
}

}  // namespace e2e
