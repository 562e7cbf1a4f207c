// The R2 family in the family suite: no applet dialogue, the configuration record for the
// identifier, the plain PIN, a fixed tries count, and the card's file tree.
#include "gost/gost_fixture.h"
#include "sim/r2/r2_card.h"

namespace e2e {

namespace {

zvsim::R2Card& r2Card(zvsim::Token& token) { return dynamic_cast<zvsim::R2Card&>(token); }

// The first byte is the read byte, 01 for a key file and 00 otherwise; the second byte is 01 for
// both.
bytes fileAccess(bool keyFile) { return {static_cast<std::uint8_t>(keyFile ? 0x01 : 0x00), 0x01}; }

FamilyTraits makeTraits() {
    FamilyTraits traits;
    // The same list for every R2 row: the other families' probes, the GOST select, then the
    // configuration record that carries the identifier.
    traits.connectCommands = [](const zvsim::VirtualCardRow&) {
        return std::vector<std::string>{"00 A4 04 00 08 A0 00 00 04 48 00 03 01",  // DataStore; R2 sends nothing
                                        "00 A4 04 00 07 A0 00 00 03 12 02 02",
                                        "00 A4 04 00 08 A0 00 00 04 48 00 04 01",
                                        "00 A4 04 00 0C A0 00 00 01 64 4B 41 5A 45 4E 00 01",
                                        gost::kSelect,
                                        "00 DA 00 00 01 00"};
    };
    traits.appletDialogue = {};
    traits.readIdentifier = {"00 DA 00 00 01 00"};
    traits.login = {"00 20 00 00 09 08 " + hexOf(zvsim::kR2DefaultUserPin)};
    traits.containerApplet = [](zvsim::Token& token) -> zvsim::IsoApplet& { return r2Card(token).applet(); };
    traits.userPin = zvsim::R2Applet::kUserPin;
    traits.setSerial = [](zvsim::Token& token, const bytes& serial) { r2Card(token).setSerial(serial); };
    // R2 has no counter, so the empty value is what the family suite compares against.
    traits.tokenCounter = [](const zvsim::Token&) { return bytes{}; };
    // The key is the PIN text's bytes as they are, with no hashing.
    traits.userKey = [](const zvsim::VirtualCardRow&, const std::string& text) {
        return bytes(text.begin(), text.end());
    };
    // Lc is the key length plus its length byte: a 9-byte key such as "new-pin-2" gives "00 D4 00
    // 00 0A 09" followed by the key.
    traits.keyChange = [](const zvsim::VirtualCardRow&, const bytes& newKey) {
        return zvsim::toHex({0x00, 0xD4, 0x00, 0x00, static_cast<std::uint8_t>(newKey.size() + 1),
                             static_cast<std::uint8_t>(newKey.size())}) +
               " " + zvsim::toHex(newKey);
    };
    traits.keyChangeInstructions = {{0x00, 0xD4}};
    traits.authenticateClass = 0x00;
    traits.authenticateInstruction = 0x20;
    // The two directories above container folders; unlike PRO there is no 6666 level below 3F00.
    traits.containerLevels = {{0x3F00, 0xE00E}, {0x3F00, 0xE00E, 0x0B00}};
    traits.containerRoot = {0x3F00, 0xE00E, 0x0B00};
    traits.createClass = 0x00;
    traits.createInstruction = 0xE0;
    traits.pinInPlain = true;
    // The module reports the R2 PIN status as a constant: 255 tries left.
    traits.reportedTries = [](std::uint32_t) { return 0xFFu; };
    traits.folderAccess = {0x00};
    traits.setFileAccess(&fileAccess);
    return traits;
}

}  // namespace

const FamilyTraits& r2Traits() {
    static const FamilyTraits traits = makeTraits();
    return traits;
}

}  // namespace e2e
