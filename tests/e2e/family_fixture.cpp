/*
 * Shared machinery for the family end-to-end tests: it picks each virtual card row's family traits
 * and host model, and builds a FamilyRig that stacks the token, its virtual card, an intercepting
 * transport and a recorder under one host session. Tests script answers or transport failures on
 * the interceptor, drive the session, and then compare the recorder's hex commands against
 * patterns with commandsMatch. The trait accessors further down use a family's own hooks when it
 * has them and otherwise fall back to its container applet's ISO file tree and security state.
 */
#include "family_fixture.h"

#include <algorithm>
#include <cctype>
#include <sstream>
#include <stdexcept>

namespace e2e {

// Each family's traits, by the family name of its registry rows.
const FamilyTraits& proTraits();
const FamilyTraits& javaTraits();
const FamilyTraits& zovevTraits();
const FamilyTraits& wardshellTraits();
const FamilyTraits& gostTraits();
const FamilyTraits& dataStoreTraits();
const FamilyTraits& r2Traits();

// Finds a row's traits by comparing its family name with each table entry in turn; an unlisted
// family throws rather than returning default traits.
const FamilyTraits& traitsOf(const zvsim::VirtualCardRow& row) {
    static const struct {
        const char* family;
        const FamilyTraits& (*traits)();
    } families[] = {
        {"PRO", &proTraits},     {"Java", &javaTraits},
        {"Zovev", &zovevTraits}, {"Wardshell", &wardshellTraits},
        {"GOST", &gostTraits},   {"DataStore", &dataStoreTraits},
        {"R2", &r2Traits},
    };
    for (const auto& entry : families)
        if (std::string(row.family) == entry.family) return entry.traits();
    throw std::invalid_argument(std::string("no end-to-end traits for the family ") + row.family);
}

// Resolves the host model through the row's handle function name, so a row whose handle function
// the host does not know fails loudly here.
const zvhost::ModelInfo& modelOf(const zvsim::VirtualCardRow& row) {
    const zvhost::ModelInfo* model = zvhost::findModel(row.handleFunction);
    if (!model) throw std::invalid_argument(std::string("no host model for ") + row.handleFunction);
    return *model;
}

// Builds a test name: the model keeps only its alphanumerics, and every other character of the
// applets becomes an underscore. For example, applets "gost+datastore" yield the suffix
// "_gost_datastore".
std::string rowName(const ::testing::TestParamInfo<zvsim::VirtualCardRow>& info) {
    std::string name;
    for (const char* c = info.param.model; *c; ++c)
        if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
    name += '_';
    for (const char* c = info.param.applets; *c; ++c) name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
    return name;
}

// Returns a copy of the path with the identifiers appended: below({3F00, E00E, 0B00}, {CC01})
// gives the four-level path, and the input is left as it is.
zvsim::IsoPath below(const zvsim::IsoPath& path, std::initializer_list<std::uint16_t> ids) {
    zvsim::IsoPath result = path;
    result.insert(result.end(), ids.begin(), ids.end());
    return result;
}

std::vector<std::string> commandsOf(const std::vector<zvhost::Exchange>& exchanges) {
    std::vector<std::string> commands;
    for (const zvhost::Exchange& exchange : exchanges) commands.push_back(zvsim::toHex(exchange.command));
    return commands;
}

namespace {

// A pattern ending in " *" matches any command that starts with the rest and continues past it.
// For example, "80 20 40 00 F4 *" matches "80 20 40 00 F4 00 ..." but not "80 20 40 00 F4" itself,
// because a space must follow the prefix.
bool matchesPattern(const std::string& actual, const std::string& pattern) {
    const std::string wildcard = " *";
    if (pattern.size() >= wildcard.size() && pattern.compare(pattern.size() - 2, 2, wildcard) == 0) {
        const std::string prefix = pattern.substr(0, pattern.size() - 2);
        return actual.size() > prefix.size() && actual.compare(0, prefix.size(), prefix) == 0 &&
               actual[prefix.size()] == ' ';
    }
    return actual == pattern;
}

}  // namespace

::testing::AssertionResult commandsMatch(const std::vector<std::string>& actual,
                                         const std::vector<std::string>& patterns) {
    // The lists must have the same length before any pattern is checked, and the loop stops at the
    // first mismatch.
    bool same = actual.size() == patterns.size();
    for (std::size_t i = 0; same && i < actual.size(); ++i) same = matchesPattern(actual[i], patterns[i]);
    if (same) return ::testing::AssertionSuccess();
    std::ostringstream out;
    out << "sent " << actual.size() << " commands, expected " << patterns.size() << '\n';
    // The failure message lists every position up to the longer list, marks mismatches with "!",
    // and shows "(nothing)" where one list has run out.
    for (std::size_t i = 0; i < std::max(actual.size(), patterns.size()); ++i) {
        const std::string sent = i < actual.size() ? actual[i] : "(nothing)";
        const std::string wanted = i < patterns.size() ? patterns[i] : "(nothing)";
        const bool ok = i < actual.size() && i < patterns.size() && matchesPattern(sent, wanted);
        out << (ok ? "   " : " ! ") << i << ": sent   " << sent << '\n';
        if (!ok) out << "    " << std::string(std::to_string(i).size(), ' ') << "  wanted " << wanted << '\n';
    }
    return ::testing::AssertionFailure() << out.str();
}

// Rules are kept in the order they are added, and transmit tries them in that order, so an earlier
// rule wins over a later one for the same command.
InterceptingTransport& InterceptingTransport::answer(Match match, bytes answer, std::size_t skip, std::size_t times) {
    Rule rule;
    rule.match = std::move(match);
    rule.answer = std::move(answer);
    rule.skip = skip;
    rule.times = times;
    rules_.push_back(std::move(rule));
    return *this;
}

InterceptingTransport& InterceptingTransport::answer(const std::string& hexPrefix, const std::string& hexAnswer,
                                                     std::size_t times) {
    return answer(startsWith(hexPrefix), zvsim::hex(hexAnswer), 0, times);
}

InterceptingTransport& InterceptingTransport::fail(Match match, std::uint32_t code, std::size_t skip,
                                                   std::size_t times) {
    Rule rule;
    rule.match = std::move(match);
    rule.fails = true;
    rule.code = code;
    rule.skip = skip;
    rule.times = times;
    rules_.push_back(std::move(rule));
    return *this;
}

// Every matching rule counts the command in seen, even when it then lets the command through. With
// skip 1 and times 2, the first match passes on, the second and third are answered, and later
// matches pass on. A times of 0 answers every match after the skipped ones. A rule outside its
// window falls through to the next rule, and if no rule claims the command it reaches the virtual
// card.
bytes InterceptingTransport::transmit(const bytes& command) {
    for (Rule& rule : rules_) {
        if (!rule.match(command)) continue;
        const std::size_t index = rule.seen++;
        if (index < rule.skip || (rule.times != 0 && index >= rule.skip + rule.times)) continue;
        ++claimed_;
        // A failing rule throws a transport error carrying its code instead of returning an
        // answer; claimed_ is counted either way.
        if (rule.fails) throw zvhost::TransportError("intercepted: transmission fails", rule.code);
        return rule.answer;
    }
    return inner_.transmit(command);
}

// Converts the hex prefix once and compares raw bytes, so commands shorter than the prefix never
// match.
InterceptingTransport::Match startsWith(const std::string& hexPrefix) {
    const bytes prefix = zvsim::hex(hexPrefix);
    return [prefix](const bytes& command) {
        return command.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), command.begin());
    };
}

// Each layer wraps the one before it: the virtual card serves the token, the interceptor sits in
// front of the virtual card, and the recorder in front of the interceptor. The session is later
// handed the recorder, so the recorder sees every command, including those the interceptor
// answers.
FamilyRig::FamilyRig(const zvsim::VirtualCardRow& row, std::unique_ptr<zvsim::Token> token)
    : row(row),
      token(std::move(token)),
      virtualCard(*this->token),
      interceptor(virtualCard),
      recorder(interceptor),
      session(handleOf(modelOf(row))) {}

// Connect is attempted only after the context registers with code 0. The recorder is cleared in
// both cases, so a test's checks see only the commands sent after the connect.
std::uint32_t FamilyRig::connect(bool passExchangeContext) {
    std::uint32_t code = session.registerContext();
    if (code == 0) code = session.connect(recorder, passExchangeContext);
    recorder.clear();
    return code;
}

// Each step runs only if the previous one returned 0, and the recorder is cleared afterwards so
// the caller sees just its own commands. On failure the code of the first failing step is
// returned.
std::uint32_t FamilyRig::openNewFile(const std::string& folder, std::uint32_t fileNumber) {
    // Container files are created and written behind the user PIN.
    std::uint32_t code = session.login(row.defaultUserPin);
    if (code == 0) code = session.openFolder(folder, true);
    if (code == 0) code = session.openFile(fileNumber, true);
    recorder.clear();
    return code;
}

// Counts recorded commands by their first two bytes, class and instruction; commands shorter than
// two bytes never count.
std::size_t FamilyRig::count(std::uint8_t cla, std::uint8_t ins) const {
    return static_cast<std::size_t>(
        std::count_if(recorder.exchanges().begin(), recorder.exchanges().end(), [&](const zvhost::Exchange& exchange) {
            return exchange.command.size() >= 2 && exchange.command[0] == cla && exchange.command[1] == ins;
        }));
}

// Operations paired with the code each one is expected to return. Every operation expects
// SUPERR_FAILURE except "same media", which expects SUPERR_NO_MEDIA.
std::vector<HostOperation> hostOperations(const std::string& folder, const std::string& userPin) {
    using namespace zvhost;
    return {
        {"open folder", [folder](Session& s) { return s.openFolder(folder); }, SUPERR_FAILURE},
        {"open file", [](Session& s) { return s.openFile(3); }, SUPERR_FAILURE},
        {"open file with create", [](Session& s) { return s.openFile(5, true); }, SUPERR_FAILURE},
        {"read",
         [](Session& s) {
             bytes data;
             return s.read(0, 600, data);
         },
         SUPERR_FAILURE},
        {"write", [](Session& s) { return s.write(0, testPattern(600)); }, SUPERR_FAILURE},
        {"length",
         [](Session& s) {
             std::uint64_t size;
             return s.length(size);
         },
         SUPERR_FAILURE},
        {"resize", [](Session& s) { return s.chsize(5000); }, SUPERR_FAILURE},
        {"unlink", [](Session& s) { return s.unlink(3); }, SUPERR_FAILURE},
        {"login", [userPin](Session& s) { return s.login(userPin); }, SUPERR_FAILURE},
        {"restore", [](Session& s) { return s.restore(); }, SUPERR_FAILURE},
        {"duplicate",
         [](Session& s) {
             std::unique_ptr<Session> copy;
             return s.dup(copy);
         },
         SUPERR_FAILURE},
        {"same media", [](Session& s) { return s.sameMedia(); }, SUPERR_NO_MEDIA},
    };
}

// A deterministic pseudo-random byte stream: the same size and seed always give the same bytes.
// Each byte is bits 16 to 23 of the state after one linear congruential step.
bytes testPattern(std::size_t size, std::uint32_t seed) {
    bytes data(size);
    std::uint32_t state = seed * 2654435761u + 1;
    for (std::uint8_t& byte : data) {
        state = state * 1103515245u + 12345u;
        byte = static_cast<std::uint8_t>(state >> 16);
    }
    return data;
}

// A family's cardFile hook wins, then findFile, then the container applet's file tree. DataStore
// supplies cardFile because its containerApplet hook throws.
std::optional<FamilyTraits::CardFile> cardFileOf(const FamilyTraits& traits, zvsim::Token& token,
                                                 const zvsim::IsoPath& path) {
    if (traits.cardFile) return traits.cardFile(token, path);
    const zvsim::IsoFile* file =
        traits.findFile ? traits.findFile(token, path) : traits.containerApplet(token).fileSystem().find(path);
    if (!file) return std::nullopt;
    FamilyTraits::CardFile view;
    view.directory = file->isDf();
    view.data = file->data;
    view.access = file->access;
    view.children = file->children.size();
    return view;
}

bool userVerifiedOf(const FamilyTraits& traits, zvsim::Token& token) {
    if (traits.userVerified) return traits.userVerified(token);
    return traits.containerApplet(token).security().verified(traits.userPin);
}

std::uint8_t cardTriesLeftOf(const FamilyTraits& traits, zvsim::Token& token) {
    if (traits.cardTriesLeft) return traits.cardTriesLeft(token);
    return traits.containerApplet(token).security().pin(traits.userPin)->triesLeft;
}

bytes userPinKeyOf(const FamilyTraits& traits, zvsim::Token& token) {
    if (traits.userPinKey) return traits.userPinKey(token);
    return traits.containerApplet(token).security().pin(traits.userPin)->key;
}

std::uint32_t reportedTriesOf(const FamilyTraits& traits, std::uint32_t left) {
    return traits.reportedTries ? traits.reportedTries(left) : left;
}

// Renders the folder identifier as four uppercase hex digits, high nibble first; for example,
// 0xCC01 gives "CC01".
std::string folderName(const FamilyTraits& traits, std::size_t i) {
    static const char digits[] = "0123456789ABCDEF";
    std::string name;
    for (int shift = 12; shift >= 0; shift -= 4) name += digits[(traits.folders[i] >> shift) & 0x0F];
    return name;
}

// With no create command, creates are counted by class and instruction. Otherwise they are counted
// by byte prefix; for DataStore, "80 20 50 00 04 01" counts only commits as a new object, not
// commits into an existing object.
std::size_t directoryCreates(const FamilyTraits& traits, const FamilyRig& rig) {
    if (traits.createCommand.empty()) return rig.count(traits.createClass, traits.createInstruction);
    const auto matches = startsWith(traits.createCommand);
    return static_cast<std::size_t>(
        std::count_if(rig.recorder.exchanges().begin(), rig.recorder.exchanges().end(),
                      [&](const zvhost::Exchange& exchange) { return matches(exchange.command); }));
}

bytes answerOf(const std::string& hexData, std::uint16_t statusWord) {
    return zvsim::respond(zvsim::hex(hexData), statusWord);
}

}  // namespace e2e

namespace zvsim {
// Google Test prints a parameter through PrintTo, so a failing row is shown by its model alone.
void PrintTo(const VirtualCardRow& row, std::ostream* out) { *out << row.model; }
}  // namespace zvsim
