// The Java and Zovev applets in the family suite: their connect dialogue on one- and two-applet
// tokens, their login, their card paths and the sizes and access bytes of their container files.
#include "java_fixture.h"
#include "sim/java/java_crypto.h"

namespace e2e {

namespace {

zvsim::JavaCard& javaCard(zvsim::Token& token) { return dynamic_cast<zvsim::JavaCard&>(token); }

bool fipsRow(const zvsim::VirtualCardRow& row) { return std::string(row.applets).find("-fips") != std::string::npos; }

std::vector<JavaAppletKind> appletsOf(const zvsim::VirtualCardRow& row) {
    const std::string applets = row.applets;
    std::vector<JavaAppletKind> kinds;
    if (applets.rfind("java", 0) == 0) kinds.push_back(JavaAppletKind::Java);
    if (applets.find("zovev") != std::string::npos) kinds.push_back(JavaAppletKind::Zovev);
    return kinds;
}

bytes fileAccess(bool keyFile) {
    bytes access(zvsim::kJavaAccessLength, zvsim::kJavaUserPin);  // read byte, then the write byte four times
    access[0] = keyFile ? zvsim::kJavaUserPin : 0x00;
    return access;
}

FamilyTraits makeTraits(JavaAppletKind kind) {
    const JavaCommands& commands = javaCommands(kind);
    FamilyTraits traits;
    traits.connectCommands = [](const zvsim::VirtualCardRow& row) { return javaConnectCommands(appletsOf(row)); };
    traits.appletDialogue = commands.dialogue();
    traits.readIdentifier = {commands.getData(0x07)};
    traits.login = commands.login();
    traits.containerApplet = [](zvsim::Token& token) -> zvsim::IsoApplet& { return javaCard(token).first(); };
    traits.userPin = zvsim::kJavaUserPin;
    traits.setSerial = [](zvsim::Token& token, const bytes& serial) { javaCard(token).setSerial(serial); };
    traits.tokenCounter = [](const zvsim::Token&) { return bytes{}; };
    // The key the card stores for object 11: PKCS #12 id 3 (a FIPS card: id 0, the first of its bank)
    // with the salt of a fresh token.
    traits.userKey = [](const zvsim::VirtualCardRow& row, const std::string& pin) {
        const std::unique_ptr<zvsim::Token> fresh = row.fresh({});
        return javaCard(*fresh).first().keyOf(zvsim::kJavaUserPin, pin);
    };
    traits.keyChange = [kind](const zvsim::VirtualCardRow& row, const bytes& newKey) {
        const JavaCommands& c = javaCommands(kind);
        return fipsRow(row) ? c.protectedSetKey(zvsim::kJavaUserPin) : c.setKey(zvsim::kJavaUserPin, newKey);
    };
    // A FIPS change sets the two banks: the second, the first, the second again.
    traits.keyChangeCommands = [](const zvsim::VirtualCardRow& row) -> std::size_t {
        return fipsRow(row) ? 3 * zvsim::kJavaBankSize : 1;
    };
    traits.keyChangeInstructions = {{0x80, commands.dialect.setKeyInstruction},
                                    {0x84, commands.dialect.setKeyInstruction}};
    traits.authenticateClass = 0x80;
    traits.authenticateInstruction = commands.dialect.verifyInstruction;
    traits.containerLevels = {javaApplicationPath({0xE00E}), javaContainerPath()};
    traits.containerRoot = javaContainerPath();
    traits.createClass = 0x80;
    traits.createInstruction = commands.dialect.createInstruction;
    traits.folderAccess = bytes(zvsim::kJavaAccessLength, 0x00);
    traits.chunkSize = 245;
    traits.setFileAccess(&fileAccess);
    return traits;
}

}  // namespace

const FamilyTraits& javaTraits() {
    static const FamilyTraits traits = makeTraits(JavaAppletKind::Java);
    return traits;
}

const FamilyTraits& zovevTraits() {
    static const FamilyTraits traits = makeTraits(JavaAppletKind::Zovev);
    return traits;
}

}  // namespace e2e
