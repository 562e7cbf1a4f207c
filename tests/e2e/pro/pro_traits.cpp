// The PRO family in the family suite: its connect dialogue, its login, its card paths and the
// sizes and access bytes of its container files.
#include "java/java_fixture.h"
#include "pro_fixture.h"
#include "sim/pro/pro_crypto.h"

namespace e2e {

namespace {

bool generation4(const zvsim::VirtualCardRow& row) {
    const std::string model = row.model;
    return model == "PRO42" || model == "PRO42b";
}

zvsim::ProCard& proCard(zvsim::Token& token) { return dynamic_cast<zvsim::ProCard&>(token); }

bytes fileAccess(bool keyFile) {
    bytes access(7, kUserPin);  // read byte, then the write byte six times
    access[0] = keyFile ? kUserPin : 0x00;
    return access;
}

// The Java applet hosted by the PRO32 card: both answer, neither has folders on a blank card, so
// both are probed for folders and PRO, the first, is chosen.
std::vector<std::string> proJavaConnectCommands() {
    const std::vector<std::string> proDialogue = {"00 A4 08 00 02 66 66", "00 CA 01 83 00", "00 A4 00 00 00"};
    const JavaCommands& java = javaCommands(JavaAppletKind::Java);
    const std::vector<std::string> javaDialogue = java.dialogue();
    const std::string zovevSelect = javaCommands(JavaAppletKind::Zovev).selectApplet();
    std::vector<std::string> commands = {kDataStoreSelect};
    for (const auto* part : {&proDialogue, &javaDialogue}) commands.insert(commands.end(), part->begin(), part->end());
    commands.insert(commands.end(), {zovevSelect, kWardshellSelect, kGostSelect});
    commands.insert(commands.end(), proDialogue.begin(), proDialogue.end());
    commands.push_back("00 A4 08 00 06 66 66 E0 0E 0B 00");
    commands.insert(commands.end(), javaDialogue.begin(), javaDialogue.end());
    commands.push_back(java.selectRelative({0xE00E, 0x0B00}));
    commands.insert(commands.end(), proDialogue.begin(), proDialogue.end());
    commands.push_back("00 CA 01 81 00");  // the serial
    return commands;
}

FamilyTraits makeTraits() {
    FamilyTraits traits;
    traits.connectCommands = [](const zvsim::VirtualCardRow& row) {
        return std::string(row.applets) == "pro+java" ? proJavaConnectCommands() : proConnectCommands();
    };
    traits.appletDialogue = {"00 A4 08 00 02 66 66", "00 CA 01 83 00", "00 A4 00 00 00"};
    traits.readIdentifier = {"00 CA 01 81 00"};
    // Login status, the counters, the challenge, the salt, the authentication in 6666, the counters again.
    traits.login = {
        "00 CA 01 84 00",
        "00 A4 08 00 06 66 66 10 00 00 04",
        "00 B0 00 00 02",
        "00 84 00 00 08",
        "00 A4 08 00 06 66 66 10 00 00 04",
        "00 B0 00 00 14",
        "00 A4 08 00 02 66 66",
        "00 82 00 81 08 *",
        "00 A4 08 00 06 66 66 10 00 00 04",
        "00 B0 00 00 02",
    };
    traits.containerApplet = [](zvsim::Token& token) -> zvsim::IsoApplet& { return proCard(token).applet(); };
    traits.userPin = kUserPin;
    traits.setSerial = [](zvsim::Token& token, const bytes& serial) { proCard(token).setSerial(serial); };
    traits.tokenCounter = [](const zvsim::Token& token) {
        const auto& card = dynamic_cast<const zvsim::ProCard&>(token);
        const std::optional<bytes> content = card.fileContent({0x3F00, 0x6666, 0x1000, 0x0004});
        return content && content->size() >= 2 ? bytes(content->begin(), content->begin() + 2) : bytes{};
    };
    traits.userKey = [](const zvsim::VirtualCardRow&, const std::string& pin) { return zvsim::procrypto::md5Key(pin); };
    traits.keyChange = [](const zvsim::VirtualCardRow& row, const bytes& newKey) {
        return zvsim::toHex(zvsim::hex(generation4(row) ? "90 24 00 81 18" : "00 24 01 81 18")) + " " +
               zvsim::toHex(newKey);
    };
    traits.keyChangeInstructions = {{0x00, 0x24}, {0x90, 0x24}};
    traits.authenticateClass = 0x00;
    traits.authenticateInstruction = 0x82;
    traits.containerLevels = {applicationPath({0xE00E}), containerPath()};
    traits.containerRoot = containerPath();
    traits.folderAccess = bytes(8, 0x00);
    traits.setFileAccess(&fileAccess);
    return traits;
}

}  // namespace

const FamilyTraits& proTraits() {
    static const FamilyTraits traits = makeTraits();
    return traits;
}

}  // namespace e2e
