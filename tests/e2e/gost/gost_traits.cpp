// The GOST family in the family suite: its connect dialogue, its plain PIN commands, and the
// card's objects seen as the container files the module keeps in them.
#include "datastore/datastore_fixture.h"
#include "gost/gost_fixture.h"

namespace e2e {

namespace {

// Gives the single access byte that the suite attaches to a container file: 0x01 when the file is
// a key file, 0x00 for any other file.
bytes fileAccess(bool keyFile) { return {static_cast<std::uint8_t>(keyFile ? 0x01 : 0x00)}; }

// Fills one FamilyTraits value with the GOST applet's commands, paths and card-side probes;
// gostTraits calls it only once.
FamilyTraits makeTraits() {
    const std::string pin = zvsim::kGostDefaultUserPin;
    FamilyTraits traits;
    traits.connectCommands = &appletTokenConnectCommands;
    traits.appletDialogue = {gost::kSelect, gost::kStatus};
    traits.readIdentifier = {gost::kStatus};
    traits.login = {gost::kStatus, gost::login(pin)};
    // Any test that asks this family for an ISO applet fails at once with std::logic_error instead
    // of running against a file tree that is not there.
    traits.containerApplet = [](zvsim::Token&) -> zvsim::IsoApplet& {
        throw std::logic_error("the GOST applet keeps objects, not an ISO file tree");
    };
    traits.userPin = zvsim::GostApplet::kUserPin;
    traits.setSerial = [](zvsim::Token& token, const bytes& serial) { gostOf(token).options().serial = serial; };
    // The family has no token counter here, so the trait always answers with an empty byte string.
    traits.tokenCounter = [](const zvsim::Token&) { return bytes{}; };
    // The user key is the PIN text taken byte for byte, so "1234" becomes 31 32 33 34. The card
    // row plays no part.
    traits.userKey = [](const zvsim::VirtualCardRow&, const std::string& text) {
        return bytes(text.begin(), text.end());
    };
    // The old PIN is always the default user PIN captured above. The new key's bytes are turned
    // back into text for gost::change, the inverse of userKey.
    traits.keyChange = [pin](const zvsim::VirtualCardRow&, const bytes& newKey) {
        return gost::change(pin, std::string(newKey.begin(), newKey.end()));
    };
    traits.keyChangeInstructions = {{0x80, 0x10}};
    traits.authenticateClass = 0x80;
    traits.authenticateInstruction = 0x10;
    // Two folder levels below 3F00 E00E; the deeper one is also the container root set on the next
    // line.
    traits.containerLevels = {{0x3F00, 0xE00E}, {0x3F00, 0xE00E, 0x0B00}};
    traits.containerRoot = {0x3F00, 0xE00E, 0x0B00};
    traits.createCommand = gost::kNewObject;
    traits.foldersOnCard = false;
    traits.pinInPlain = true;
    traits.folderAccess = {};
    traits.chunkSize = 65535;  // a whole file in one command
    traits.setFileAccess(&fileAccess);
    traits.cardFile = [](zvsim::Token& token, const zvsim::IsoPath& path) { return gostCardFile(token, path); };
    traits.userVerified = [](zvsim::Token& token) {
        return gostOf(token).security().verified(zvsim::GostApplet::kUserPin);
    };
    // Reads the counter straight from the simulated applet's security state, so the result does
    // not depend on any command sent by the module.
    traits.cardTriesLeft = [](zvsim::Token& token) {
        return gostOf(token).security().pin(zvsim::GostApplet::kUserPin)->triesLeft;
    };
    traits.userPinKey = [](zvsim::Token& token) {
        return gostOf(token).security().pin(zvsim::GostApplet::kUserPin)->key;
    };
    return traits;
}

}  // namespace

// The function-local static is built on the first call, with initialisation that is thread-safe
// under C++11. Every call then returns the same object.
const FamilyTraits& gostTraits() {
    static const FamilyTraits traits = makeTraits();
    return traits;
}

}  // namespace e2e
