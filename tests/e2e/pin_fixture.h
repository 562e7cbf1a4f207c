#pragma once
// What the PIN end-to-end tests share: the four PRO models, a virtual PRO token wired to a
// session of the module through a transport that can answer chosen commands in the card's place
// and one that records every exchange, and the card's own view of the PIN state.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "host/session.h"
#include "host/transport.h"
#include "module_fixture.h"
#include "sim/pro/pro_card.h"

namespace e2e::pin {

using zvhost::bytes;

struct ProModelCase {
  const zvhost::ModelInfo& model;
  zvsim::ProModel card;
};

// PRO16, PRO32, PRO M4.20 and PRO M4.20b.
const std::vector<ProModelCase>& proModels();
std::string modelName(const ::testing::TestParamInfo<ProModelCase>& info);
void PrintTo(const ProModelCase& model, std::ostream* out);

constexpr std::uint8_t kUserPin = 0x01;
const std::string kDefaultPin = zvsim::kProDefaultUserPin;

// Answers the commands that begin with a prefix in the card's place, the next `times` of them;
// everything else goes to the card.
class OverridingTransport : public zvhost::ITransport {
 public:
  explicit OverridingTransport(zvhost::ITransport& inner) : inner_(inner) {}
  void answer(const std::string& hexPrefix, const std::string& hexAnswer, std::size_t times = 1);
  bytes transmit(const bytes& command) override;
  bytes atr() const override { return inner_.atr(); }

 private:
  struct Rule {
    bytes prefix;
    bytes answer;
    std::size_t left;
  };
  zvhost::ITransport& inner_;
  std::vector<Rule> rules_;
};

// A virtual PRO token and a registered session of the same model:
// session -> recorder -> overrides -> card.
class PinRig {
 public:
  explicit PinRig(zvsim::ProModel model = zvsim::ProModel::Pro32);
  PinRig(const PinRig&) = delete;
  PinRig& operator=(const PinRig&) = delete;

  // Connects and forgets the exchanges of the connect.
  std::uint32_t connect();

  std::vector<std::string> commands() const;
  // Commands with this CLA and INS since the recorder was last cleared.
  std::size_t count(std::uint8_t cla, std::uint8_t ins) const;
  std::size_t apdus() const { return recorder.apduCount(); }

  // The token-side retry counter: bytes 0-1 of 3F00/6666/1000/0004, [tries left, tries maximum].
  bytes counterFile() const;
  // The card's own count of tries left for the user PIN.
  std::uint8_t cardTriesLeft() const;

  zvsim::ProCard card;
  zvhost::VirtualTokenTransport virtualCard;
  OverridingTransport overrides;
  zvhost::RecordingTransport recorder;
  zvhost::Session session;
};

// Compares recorded commands with patterns in hexadecimal; a pattern ending in " *" matches any
// rest (the random answer to a challenge).
::testing::AssertionResult commandsMatch(const std::vector<std::string>& actual,
                                         const std::vector<std::string>& patterns);

}  // namespace e2e::pin
