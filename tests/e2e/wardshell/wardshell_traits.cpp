// The Wardshell family in the family suite: its connect dialogue, its challenge-response login,
// the PIN change inside its secure channel, its logical container paths and the sizes and access
// bytes of its container files.
#include "sim/wardshell/wardshell_crypto.h"
#include "wardshell_fixture.h"

namespace e2e {

namespace {

zvsim::WardshellCard& wardshellCard(zvsim::Token& token) { return dynamic_cast<zvsim::WardshellCard&>(token); }

// The access pairs of a container file: read, update, then the update reference twice more.
bytes fileAccess(bool keyFile) {
    const std::uint8_t read = keyFile ? kWardshellUser : 0x00;
    return {0x00, read, 0x00, kWardshellUser, 0x00, kWardshellUser, 0x00, kWardshellUser};
}

FamilyTraits makeTraits() {
    FamilyTraits traits;
    traits.connectCommands = [](const zvsim::VirtualCardRow&) { return wardshellConnectCommands(); };
    traits.appletDialogue = wardshellDialogue();
    traits.readIdentifier = {"80 CB 01 14 00"};
    // The suite replays a login on a freshly selected applet, whose PIN component first reads the
    // user PIN object's reference from the PIN directory.
    traits.login = wardshellLogin();
    traits.login.insert(traits.login.begin(), "80 A4 08 0C 06 3F 00 30 00 30 02");
    traits.containerApplet = [](zvsim::Token& token) -> zvsim::IsoApplet& { return wardshellCard(token).applet(); };
    traits.userPin = kWardshellUser;
    traits.setSerial = [](zvsim::Token& token, const bytes& serial) { wardshellCard(token).setSerial(serial); };
    traits.tokenCounter = [](const zvsim::Token&) { return bytes{}; };  // the PIN object counts itself
    traits.userKey = [](const zvsim::VirtualCardRow&, const std::string& pin) {
        return zvsim::wardcrypto::pinKey(bytes(pin.begin(), pin.end()));
    };
    // The new PIN travels encrypted in the secure channel; the family's own tests open it.
    traits.keyChange = [](const zvsim::VirtualCardRow&, const bytes&) { return std::string("8C 24 00 00 *"); };
    traits.keyChangeInstructions = {{0x8C, 0x24}};
    traits.authenticateClass = 0x80;
    traits.authenticateInstruction = 0x20;
    // The refusal of a blocked PIN takes the module's count below zero: it wraps to 255.
    traits.blockedTriesReported = 0xFF;
    traits.containerLevels = {basePath({0xE00E}), wardshellContainer()};
    traits.containerRoot = wardshellContainer();
    traits.folderAccess = {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF};
    traits.setFileAccess(&fileAccess);
    traits.findFile = [](const zvsim::Token& token, const zvsim::IsoPath& path) {
        return dynamic_cast<const zvsim::WardshellCard&>(token).logicalFile(path);
    };
    return traits;
}

}  // namespace

const FamilyTraits& wardshellTraits() {
    static const FamilyTraits traits = makeTraits();
    return traits;
}

}  // namespace e2e
