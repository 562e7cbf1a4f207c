#pragma once
// What every end-to-end test of a family shares: a virtual token from the registry wired to a
// session of the module through one scripted-answer transport (rules answer chosen commands in
// the card's place or fail them; everything else goes to the card) and a recorder, comparisons
// of recorded commands, test data, and the per-family traits the family suite reads.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "host/host_models.h"
#include "host/session.h"
#include "host/transport.h"
#include "module_fixture.h"
#include "sim/iso_applet.h"
#include "sim/registry.h"

namespace e2e {

using zvhost::bytes;

// Commands as hexadecimal text, the way the tests compare them.
std::vector<std::string> commandsOf(const std::vector<zvhost::Exchange>& exchanges);
// Compares commands with patterns: hexadecimal bytes, where a trailing " *" matches any rest
// (the random bytes of a change marker or of a challenge's answer).
::testing::AssertionResult commandsMatch(const std::vector<std::string>& actual,
                                         const std::vector<std::string>& patterns);

// Between the module and a card: rules claim matching commands and answer them in the card's
// place (or fail the transmission); everything else goes to the card.
class InterceptingTransport : public zvhost::ITransport {
public:
    using Match = std::function<bool(const bytes& command)>;
    explicit InterceptingTransport(zvhost::ITransport& inner) : inner_(inner) {}

    // Claims the matching commands after the first `skip` of them, `times` of them (0: all).
    InterceptingTransport& answer(Match match, bytes answer, std::size_t skip = 0, std::size_t times = 0);
    // Hexadecimal shorthand: the next `times` commands that begin with the prefix get the answer.
    InterceptingTransport& answer(const std::string& hexPrefix, const std::string& hexAnswer, std::size_t times = 1);
    InterceptingTransport& fail(Match match, std::uint32_t code = 0, std::size_t skip = 0, std::size_t times = 0);
    void clear() { rules_.clear(); }
    std::size_t claimed() const { return claimed_; }

    bytes transmit(const bytes& command) override;
    bytes atr() const override { return inner_.atr(); }

private:
    struct Rule {
        Match match;
        bytes answer;
        bool fails = false;
        std::uint32_t code = 0;
        std::size_t skip = 0;
        std::size_t times = 0;
        std::size_t seen = 0;
    };
    zvhost::ITransport& inner_;
    std::vector<Rule> rules_;
    std::size_t claimed_ = 0;
};

// Commands that begin with these hexadecimal bytes.
InterceptingTransport::Match startsWith(const std::string& hexPrefix);

// A virtual token and a registered session of the model it answers:
// session -> recorder -> interceptor -> card.
class FamilyRig {
public:
    FamilyRig(const zvsim::VirtualCardRow& row, std::unique_ptr<zvsim::Token> token);
    explicit FamilyRig(const zvsim::VirtualCardRow& row) : FamilyRig(row, row.fresh({})) {}
    FamilyRig(const FamilyRig&) = delete;
    FamilyRig& operator=(const FamilyRig&) = delete;

    // Connects and forgets the exchanges of the connect.
    std::uint32_t connect(bool passExchangeContext = true);
    // Logs in with the fresh card's user PIN, opens (creating) a folder and a file in it, and
    // forgets the exchanges.
    std::uint32_t openNewFile(const std::string& folder, std::uint32_t fileNumber);

    std::vector<std::string> commands() const { return commandsOf(recorder.exchanges()); }
    // Commands with this CLA and INS since the recorder was last cleared.
    std::size_t count(std::uint8_t cla, std::uint8_t ins) const;
    std::size_t apdus() const { return recorder.apduCount(); }

    const zvsim::VirtualCardRow& row;
    std::unique_ptr<zvsim::Token> token;
    zvhost::VirtualTokenTransport virtualCard;
    InterceptingTransport interceptor;
    zvhost::RecordingTransport recorder;
    zvhost::Session session;
};

// The host's model of a registry row.
const zvhost::ModelInfo& modelOf(const zvsim::VirtualCardRow& row);
// Row names for parameterised tests: the card-side model name, letters and digits only.
std::string rowName(const ::testing::TestParamInfo<zvsim::VirtualCardRow>& info);

// size distinct-looking bytes (no period of 255 or 256), so that a chunk written or read at
// the wrong offset shows.
bytes testPattern(std::size_t size, std::uint32_t seed = 1);

// Card answers: data followed by the status word.
bytes answerOf(const std::string& hexData, std::uint16_t statusWord = 0x9000);

// The host operations that talk to the token once a folder and a file in it are open, with the
// code each answers when the token's transmissions fail (the family suite and the PRO tests run
// them against a failing token).
struct HostOperation {
    const char* name;
    std::function<std::uint32_t(zvhost::Session&)> run;
    std::uint32_t failedCode;
};
std::vector<HostOperation> hostOperations(const std::string& folder, const std::string& userPin);

// What the family suite expects of a family where families differ. Each family fills one in
// (tests/e2e/<family>/<family>_traits.cpp) and names it in familyTraits().
struct FamilyTraits {
    // The commands a connect sends to a fresh card of the model, as the host's APDU record
    // carries them (patterns for commandsMatch).
    std::function<std::vector<std::string>(const zvsim::VirtualCardRow&)> connectCommands;
    // What a restore or a duplicate sends while no PIN is stored: the applet selection.
    std::vector<std::string> appletDialogue;
    // What reads the token identifier (a same-media check, a restore that replays a login).
    std::vector<std::string> readIdentifier;
    // A login of the fresh card's user PIN whose counters stay full.
    std::vector<std::string> login;

    // The applet that holds the containers, and its user PIN reference.
    std::function<zvsim::IsoApplet&(zvsim::Token&)> containerApplet;
    std::uint8_t userPin = 0;
    // Replaces the token identifier (another token in the reader).
    std::function<void(zvsim::Token&, const bytes&)> setSerial;
    // The token-side retry counter of the user PIN, [tries left, tries maximum]; empty where the
    // family keeps none.
    std::function<bytes(const zvsim::Token&)> tokenCounter;
    // The key a PIN text derives for the user PIN object, as the card stores it.
    std::function<bytes(const zvsim::VirtualCardRow&, const std::string&)> userKey;
    // The command that sets the user PIN's new key (a pattern for commandsMatch where the command
    // travels protected), and the (CLA, INS) pairs that change a key.
    std::function<std::string(const zvsim::VirtualCardRow&, const bytes& newKey)> keyChange;
    std::vector<std::pair<std::uint8_t, std::uint8_t>> keyChangeInstructions;
    // How many key-changing commands one PIN change sends; unset: one. keyChange may then be a
    // pattern (a trailing " *") for the protected command that sets the user PIN's key.
    std::function<std::size_t(const zvsim::VirtualCardRow&)> keyChangeCommands;
    // The command that proves the PIN to the card.
    std::uint8_t authenticateClass = 0x00, authenticateInstruction = 0x82;

    // Card paths: the directories a blank token lacks until its first folder (outermost first),
    // and the container root the folders live in.
    std::vector<zvsim::IsoPath> containerLevels;
    zvsim::IsoPath containerRoot;
    std::uint8_t createClass = 0x00, createInstruction = 0xE0;
    bytes folderAccess;  // access bytes of a created folder
    // Container files 1 to 7: their identifiers, sizes and which of them hold keys (read behind the
    // user PIN) are the same on every family; the access bytes that say so are the family's, set
    // through setFileAccess.
    struct ContainerFile {
        std::uint16_t fid;
        std::uint16_t size;
        bool keyFile;
        bytes access;
    };
    ContainerFile files[7] = {
        {0xF001, 64, true, {}}, {0xF002, 80, true, {}},   {0xF003, 4096, false, {}}, {0xF004, 64, true, {}},
        {0xF005, 80, true, {}}, {0xF006, 296, false, {}}, {0xF007, 8, false, {}},
    };
    void setFileAccess(const std::function<bytes(bool keyFile)>& accessOf) {
        for (ContainerFile& file : files) file.access = accessOf(file.keyFile);
    }
    // The most bytes one read or write command of the family moves: a transfer longer than this
    // goes in several chunks.
    std::size_t chunkSize = 255;
    // Where the card keeps the file of a path (the paths above name files as the module's file
    // system does); unset: the card path is the path itself.
    std::function<const zvsim::IsoFile*(const zvsim::Token&, const zvsim::IsoPath&)> findFile;

    // The two container folders the scenarios use (a DataStore token holds only the identifiers of
    // its code map).
    std::uint16_t folders[2] = {0xA1B2, 0xC0DE};
    // A command prefix (hexadecimal) that creates one directory level, where CLA and INS do not
    // tell it (createClass and createInstruction otherwise).
    std::string createCommand;
    // Folders exist on the card only once a file below them does: creating them sends nothing.
    bool foldersOnCard = true;
    // The PIN itself travels to the card (no challenge-response).
    bool pinInPlain = false;
    // The tries left the module reports when the card has `left`; unset, `left` itself.
    std::function<std::uint32_t(std::uint32_t left)> reportedTries;
    // The tries left the host is told when the card refuses a blocked PIN; unset, reportedTries(0).
    std::optional<std::uint32_t> blockedTriesReported;

    // Families whose card keeps objects instead of an ISO file tree show the suite their card's
    // state through these; unset, the suite reads containerApplet's file system and PINs.
    struct CardFile {
        bool directory = false;
        bytes data;
        bytes access;  // for object cards: the private flag
        std::size_t children = 0;
    };
    std::function<std::optional<CardFile>(zvsim::Token&, const zvsim::IsoPath&)> cardFile;
    std::function<bool(zvsim::Token&)> userVerified;
    std::function<std::uint8_t(zvsim::Token&)> cardTriesLeft;
    std::function<bytes(zvsim::Token&)> userPinKey;
};

const FamilyTraits& traitsOf(const zvsim::VirtualCardRow& row);

// The card's state as the suite checks it, through the traits' views or containerApplet.
std::optional<FamilyTraits::CardFile> cardFileOf(const FamilyTraits& traits, zvsim::Token& token,
                                                 const zvsim::IsoPath& path);
bool userVerifiedOf(const FamilyTraits& traits, zvsim::Token& token);
std::uint8_t cardTriesLeftOf(const FamilyTraits& traits, zvsim::Token& token);
bytes userPinKeyOf(const FamilyTraits& traits, zvsim::Token& token);
std::uint32_t reportedTriesOf(const FamilyTraits& traits, std::uint32_t left);
// Folder i of the traits as the host names it ("A1B2").
std::string folderName(const FamilyTraits& traits, std::size_t i);
// The commands since the recorder was cleared that create one directory level.
std::size_t directoryCreates(const FamilyTraits& traits, const FamilyRig& rig);

// Paths below the container root.
zvsim::IsoPath below(const zvsim::IsoPath& path, std::initializer_list<std::uint16_t> ids);

}  // namespace e2e

namespace zvsim {
void PrintTo(const VirtualCardRow& row, std::ostream* out);
}  // namespace zvsim
