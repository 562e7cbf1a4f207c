// The DataStore family in the family suite (alone, beside GOST, or beside the PRO profile): its
// connect dialogue, its plain PIN commands, folders from its code map, and the card's objects
// seen as the container files the module keeps in them.
#include "datastore/datastore_fixture.h"
#include "gost/gost_fixture.h"

namespace e2e {

namespace {

bytes fileAccess(bool keyFile) { return {static_cast<std::uint8_t>(keyFile ? 0x01 : 0x00)}; }

FamilyTraits makeTraits() {
    const std::string pin = zvsim::kDataStoreDefaultUserPin;
    FamilyTraits traits;
    traits.connectCommands = &appletTokenConnectCommands;
    traits.appletDialogue = {datastore::kSelect};
    traits.readIdentifier = {datastore::kStatus};
    traits.login = {datastore::kStatus, datastore::login(pin)};
    traits.containerApplet = [](zvsim::Token&) -> zvsim::IsoApplet& {
        throw std::logic_error("the DataStore applet keeps objects, not an ISO file tree");
    };
    traits.userPin = zvsim::DataStoreApplet::kUserPin;
    traits.setSerial = [](zvsim::Token& token, const bytes& serial) { dataStoreOf(token).options().serial = serial; };
    traits.tokenCounter = [](const zvsim::Token&) { return bytes{}; };
    traits.userKey = [](const zvsim::VirtualCardRow&, const std::string& text) {
        return bytes(text.begin(), text.end());
    };
    traits.keyChange = [](const zvsim::VirtualCardRow&, const bytes& newKey) {
        return datastore::change(std::string(newKey.begin(), newKey.end()));
    };
    traits.keyChangeInstructions = {{0x80, 0x10}};
    traits.authenticateClass = 0x80;
    traits.authenticateInstruction = 0x10;
    // A blank token lacks even the root object.
    traits.containerLevels = {{0x3F00}, {0x3F00, 0xE00E}, {0x3F00, 0xE00E, 0x0B00}};
    traits.containerRoot = {0x3F00, 0xE00E, 0x0B00};
    traits.createCommand = "80 20 50 00 04 01";  // commit as a new object
    traits.pinInPlain = true;
    traits.folderAccess = {0x00};
    traits.chunkSize = 240;
    traits.folders[0] = 0xCC01;
    traits.folders[1] = 0xCC02;
    traits.setFileAccess(&fileAccess);
    traits.cardFile = [](zvsim::Token& token, const zvsim::IsoPath& path) { return dataStoreCardFile(token, path); };
    traits.userVerified = [](zvsim::Token& token) {
        return dataStoreOf(token).security().verified(zvsim::DataStoreApplet::kUserPin);
    };
    traits.cardTriesLeft = [](zvsim::Token& token) {
        return dataStoreOf(token).security().pin(zvsim::DataStoreApplet::kUserPin)->triesLeft;
    };
    traits.userPinKey = [](zvsim::Token& token) {
        return dataStoreOf(token).security().pin(zvsim::DataStoreApplet::kUserPin)->key;
    };
    return traits;
}

}  // namespace

const FamilyTraits& dataStoreTraits() {
    static const FamilyTraits traits = makeTraits();
    return traits;
}

}  // namespace e2e
