/*
 * Implements the PIN test fixture: the table of PRO model cases used to parameterise tests, a
 * transport that answers chosen commands in the card's place, and the rig that wires session to
 * recorder to overrides to virtual card. The rig's helpers read back what the recorder saw and the
 * card's own PIN state. commandsMatch compares recorded hex commands with patterns and, on a
 * mismatch, lists every line.
 */
#include "pin_fixture.h"

#include <algorithm>
#include <ostream>
#include <stdexcept>

namespace e2e::pin {

using zvhost::kModels;
using zvsim::ProModel;

const std::vector<ProModelCase>& proModels() {
  // Built on the first call and kept for the life of the program, so the rig's constructor and the
  // test instantiation can hold references into it.
  static const std::vector<ProModelCase> cases = {
      {kModels[1], ProModel::Pro16},
      {kModels[2], ProModel::Pro32},
      {kModels[3], ProModel::Pro42},
      {kModels[4], ProModel::Pro42b},
  };
  return cases;
}

std::string modelName(const ::testing::TestParamInfo<ProModelCase>& info) {
  return zvsim::proProfile(info.param.card).name;
}

void PrintTo(const ProModelCase& model, std::ostream* out) { *out << model.model.uiName; }

void OverridingTransport::answer(const std::string& hexPrefix, const std::string& hexAnswer, std::size_t times) {
  // The hex text is parsed once, when the rule is added, not on each transmit.
  rules_.push_back({zvsim::hex(hexPrefix), zvsim::hex(hexAnswer), times});
}

bytes OverridingTransport::transmit(const bytes& command) {
  for (Rule& rule : rules_) {
    // A rule with no uses left, or a prefix longer than the command, is skipped. The first
    // matching rule answers and spends one use: answer("00 82", "69 82") answers the next 00 82
    // command, and later ones reach the card.
    if (rule.left == 0 || command.size() < rule.prefix.size()) continue;
    if (!std::equal(rule.prefix.begin(), rule.prefix.end(), command.begin())) continue;
    --rule.left;
    return rule.answer;
  }
  return inner_.transmit(command);
}

// Members are built in declaration order (card, virtualCard, overrides, recorder, session), so
// each one wraps the one built before it.
PinRig::PinRig(ProModel model)
    : card(model),
      virtualCard(card),
      overrides(virtualCard),
      recorder(overrides),
      session(handleOf([model]() -> const zvhost::ModelInfo& {
        // The session's model info is found by scanning proModels for this card model.
        for (const ProModelCase& c : proModels())
          if (c.card == model) return c.model;
        throw std::invalid_argument("not a PRO model");
      }())) {}

std::uint32_t PinRig::connect() {
  std::uint32_t code = session.registerContext();
  // The session connects only if registration returned 0. The recorder is cleared either way, so
  // counts start after connect.
  if (code == 0) code = session.connect(recorder);
  recorder.clear();
  return code;
}

std::vector<std::string> PinRig::commands() const {
  std::vector<std::string> out;
  for (const zvhost::Exchange& exchange : recorder.exchanges()) out.push_back(zvsim::toHex(exchange.command));
  return out;
}

std::size_t PinRig::count(std::uint8_t cla, std::uint8_t ins) const {
  return static_cast<std::size_t>(
      std::count_if(recorder.exchanges().begin(), recorder.exchanges().end(), [&](const zvhost::Exchange& e) {
        return e.command.size() >= 2 && e.command[0] == cla && e.command[1] == ins;
      }));
}

bytes PinRig::counterFile() const {
  const std::optional<bytes> content = card.fileContent({0x3F00, 0x6666, 0x1000, 0x0004});
  // A missing file, or one shorter than two bytes, yields an empty result.
  if (!content || content->size() < 2) return {};
  return bytes(content->begin(), content->begin() + 2);
}

std::uint8_t PinRig::cardTriesLeft() const {
  for (const zvsim::PinObject& object : card.security().pins())
    if (object.reference == kUserPin) return object.triesLeft;
  // 0xFF means the card has no PIN object with the user reference.
  return 0xFF;
}

namespace {
bool matches(const std::string& actual, const std::string& pattern) {
  const bool open = pattern.size() >= 2 && pattern.compare(pattern.size() - 2, 2, " *") == 0;
  // Rendering the pattern through hex and toHex puts it in the same text form as the recorded
  // commands.
  const std::string fixed = zvsim::toHex(zvsim::hex(open ? pattern.substr(0, pattern.size() - 2) : pattern));
  if (!open) return actual == fixed;
  // "00 84 *" needs a longer actual with a space right after the fixed part.
  return actual.size() > fixed.size() && actual.compare(0, fixed.size(), fixed) == 0 && actual[fixed.size()] == ' ';
}
}  // namespace

::testing::AssertionResult commandsMatch(const std::vector<std::string>& actual,
                                         const std::vector<std::string>& patterns) {
  // The lists must have the same length before any line is compared.
  bool same = actual.size() == patterns.size();
  for (std::size_t i = 0; same && i < actual.size(); ++i) same = matches(actual[i], patterns[i]);
  if (same) return ::testing::AssertionSuccess();
  ::testing::AssertionResult failure = ::testing::AssertionFailure();
  failure << "sent " << actual.size() << " commands, expected " << patterns.size() << "\n";
  // Prints every index up to the longer list; " ! " marks lines that differ or are missing.
  for (std::size_t i = 0; i < std::max(actual.size(), patterns.size()); ++i) {
    const std::string sent = i < actual.size() ? actual[i] : "(nothing)";
    const std::string wanted = i < patterns.size() ? patterns[i] : "(nothing)";
    const bool ok = i < actual.size() && i < patterns.size() && matches(sent, wanted);
    failure << (ok ? "   " : " ! ") << i << ": " << sent;
    if (!ok) failure << "   wanted " << wanted;
    failure << "\n";
  }
  return failure;
}

}  // namespace e2e::pin
