/*
 * Helpers shared by the PRO end-to-end tests: the model table and its lookup, absolute card paths,
 * recorded commands as hex text with a pattern comparison that reports every line, the expected
 * connect dialogue, a transport that answers or fails chosen commands in the card's place, and a
 * rig that wires one virtual card to a session. In the rig the session sends through the recorder,
 * which passes to the interceptor, which hands whatever no rule claims to the virtual card, so the
 * recorder also logs answers the interceptor substituted. connect and openNewFile clear the
 * recorder when they finish, so commands() and count() see only what later calls sent. Interceptor
 * rules are tried in the order they were added, each with its own counter.
 */
#include "pro_fixture.h"

#include <algorithm>
#include <sstream>

namespace e2e {

using zvhost::kModels;
using zvsim::ProModel;

const std::vector<ProModelCase>& proModels() {
  // Built once on first use; the references into kModels stay valid because kModels outlives every
  // caller.
  static const std::vector<ProModelCase> cases = {
      {kModels[1], ProModel::Pro16, "ZORVIK_PRO16_"},
      {kModels[2], ProModel::Pro32, "ZORVIK_PRO32_"},
      {kModels[3], ProModel::Pro42, "ZORVIK_PRO_"},
      {kModels[4], ProModel::Pro42b, "ZORVIK_PRO_"},
  };
  return cases;
}

// Linear search of the four cases; a model missing from the table throws std::invalid_argument,
// which also makes a ProRig of such a model fail in its constructor.
const ProModelCase& proModel(ProModel card) {
  for (const ProModelCase& c : proModels())
    if (c.card == card) return c;
  throw std::invalid_argument("not a PRO model");
}

zvsim::IsoPath applicationPath(std::initializer_list<std::uint16_t> below) {
  zvsim::IsoPath path{0x3F00, 0x6666};
  path.insert(path.end(), below.begin(), below.end());
  return path;
}

// For example containerPath({0xA1B2}) gives 3F00/6666/E00E/0B00/A1B2; with no argument it is the
// container root itself.
zvsim::IsoPath containerPath(std::initializer_list<std::uint16_t> below) {
  zvsim::IsoPath path{0x3F00, 0x6666, 0xE00E, 0x0B00};
  path.insert(path.end(), below.begin(), below.end());
  return path;
}

std::vector<std::string> commandsOf(const std::vector<zvhost::Exchange>& exchanges) {
  std::vector<std::string> commands;
  for (const zvhost::Exchange& exchange : exchanges) commands.push_back(zvsim::toHex(exchange.command));
  return commands;
}

namespace {

// Exact text comparison unless the pattern ends in " *". Then the command must start with the text
// before it and go on with a space, so "00 82 00 81 08 *" matches "00 82 00 81 08 1A 2B" but
// neither "00 82 00 81 08" (no rest) nor a command whose last byte merely begins with the prefix.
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
  // Counts must agree first; the loop stops at the first pattern that fails.
  bool same = actual.size() == patterns.size();
  for (std::size_t i = 0; same && i < actual.size(); ++i) same = matchesPattern(actual[i], patterns[i]);
  if (same) return ::testing::AssertionSuccess();
  std::ostringstream out;
  out << "sent " << actual.size() << " commands, expected " << patterns.size() << '\n';
  // The failure message lists every index up to the longer list, so a missing or extra command
  // shows as "(nothing)"; lines that match are indented, lines that differ are marked " ! " and
  // followed by the wanted text aligned under the sent text.
  for (std::size_t i = 0; i < std::max(actual.size(), patterns.size()); ++i) {
    const std::string sent = i < actual.size() ? actual[i] : "(nothing)";
    const std::string wanted = i < patterns.size() ? patterns[i] : "(nothing)";
    const bool ok = i < actual.size() && i < patterns.size() && matchesPattern(sent, wanted);
    out << (ok ? "   " : " ! ") << i << ": sent   " << sent << '\n';
    if (!ok) out << "    " << std::string(std::to_string(i).size(), ' ') << "  wanted " << wanted << '\n';
  }
  return ::testing::AssertionFailure() << out.str();
}

std::vector<std::string> proConnectCommands(bool activateCommand) {
  std::vector<std::string> proDialogue = {
      "00 A4 08 00 02 66 66",  // select 3F00/6666
      "00 CA 01 83 00",        // GET DATA 01 83
      "00 A4 00 00 00",        // select 3F00
  };
  // The activate command goes into both copies of the PRO dialogue, the probe and the one repeated
  // for the chosen applet.
  if (activateCommand) proDialogue.push_back("80 10 00 00");
  std::vector<std::string> commands = {"00 A4 04 00 08 A0 00 00 04 48 00 03 01"};  // DataStore
  commands.insert(commands.end(), proDialogue.begin(), proDialogue.end());
  commands.insert(commands.end(), {
                                      "00 A4 04 00 07 A0 00 00 03 12 02 02",              // Java
                                      "00 A4 04 00 08 A0 00 00 04 48 00 04 01",           // Zovev
                                      "00 A4 04 00 0C A0 00 00 01 64 4B 41 5A 45 4E 00 01",  // Wardshell
                                      "00 A4 04 00 0A A0 00 00 04 48 01 01 01 06 02",     // GOST
                                  });
  commands.insert(commands.end(), proDialogue.begin(), proDialogue.end());
  commands.push_back("00 CA 01 81 00");  // the serial
  return commands;
}

InterceptingTransport& InterceptingTransport::answer(Match match, bytes answer, std::size_t skip, std::size_t times) {
  Rule rule;
  rule.match = std::move(match);
  rule.answer = std::move(answer);
  rule.skip = skip;
  rule.times = times;
  rules_.push_back(std::move(rule));
  return *this;
}

InterceptingTransport& InterceptingTransport::fail(Match match, std::uint32_t code, std::size_t skip, std::size_t times) {
  Rule rule;
  rule.match = std::move(match);
  rule.fails = true;
  rule.code = code;
  rule.skip = skip;
  rule.times = times;
  rules_.push_back(std::move(rule));
  return *this;
}

// Every matching rule counts the command in seen, even when it does not claim it, but a rule after
// the one that claims is never reached and so does not count it. With skip 1 and times 2, the
// first match passes through, the second and third are claimed, and every later one passes through
// again. claimed_ counts failures as well as answers.
bytes InterceptingTransport::transmit(const bytes& command) {
  for (Rule& rule : rules_) {
    if (!rule.match(command)) continue;
    const std::size_t index = rule.seen++;
    if (index < rule.skip || (rule.times != 0 && index >= rule.skip + rule.times)) continue;
    ++claimed_;
    if (rule.fails) throw zvhost::TransportError("intercepted: transmission fails", rule.code);
    return rule.answer;
  }
  return inner_.transmit(command);
}

// The hex prefix is converted once and captured by value, so the Match outlives the string it was
// made from.
InterceptingTransport::Match startsWith(const std::string& hexPrefix) {
  const bytes prefix = zvsim::hex(hexPrefix);
  return [prefix](const bytes& command) {
    return command.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), command.begin());
  };
}

// Members are constructed in their declaration order, which is the order each needs the one before
// it: the card, its transport, the interceptor around that, the recorder around the interceptor,
// then the session. proModel throws here for a model outside the PRO table.
ProRig::ProRig(ProModel model, zvsim::ProCardOptions options)
    : card(model, std::move(options)),
      virtualCard(card),
      interceptor(virtualCard),
      recorder(interceptor),
      session(handleOf(proModel(model).model)) {}

// Returns the first nonzero code; connect is not tried when registering fails. The recorder is
// cleared whatever the outcome.
std::uint32_t ProRig::connect(bool passExchangeContext) {
  std::uint32_t code = session.registerContext();
  if (code == 0) code = session.connect(recorder, passExchangeContext);
  recorder.clear();
  return code;
}

// Stops at the first step that fails; both opens are asked to create what is missing.
std::uint32_t ProRig::openNewFile(const std::string& folder, std::uint32_t fileNumber) {
  // Container files are created and written behind the user PIN.
  std::uint32_t code = session.login(zvsim::kProDefaultUserPin);
  if (code == 0) code = session.openFolder(folder, true);
  if (code == 0) code = session.openFile(fileNumber, true);
  recorder.clear();
  return code;
}

// Counts only commands recorded since the last clear, matched on their first two bytes (class and
// instruction); shorter commands never count.
std::size_t ProRig::count(std::uint8_t cla, std::uint8_t ins) const {
  return static_cast<std::size_t>(
      std::count_if(recorder.exchanges().begin(), recorder.exchanges().end(), [&](const zvhost::Exchange& exchange) {
        return exchange.command.size() >= 2 && exchange.command[0] == cla && exchange.command[1] == ins;
      }));
}

// Each byte is bits 16 to 23 of a linear congruential state advanced once per byte, and the seed
// is mixed first so different seeds give different sequences; a size of 0 gives an empty result.
bytes testPattern(std::size_t size, std::uint32_t seed) {
  bytes data(size);
  std::uint32_t state = seed * 2654435761u + 1;
  for (std::uint8_t& byte : data) {
    state = state * 1103515245u + 12345u;
    byte = static_cast<std::uint8_t>(state >> 16);
  }
  return data;
}

bytes answerOf(const std::string& hexData, std::uint16_t statusWord) { return zvsim::respond(zvsim::hex(hexData), statusWord); }

}  // namespace e2e
