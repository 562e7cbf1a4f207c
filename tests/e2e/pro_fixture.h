#pragma once
// What the PRO end-to-end tests share: the four PRO models, a virtual PRO token wired to a
// session of the module through a transport that can substitute card answers and one that
// records every exchange, card paths of containers, and comparisons of recorded commands.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host/session.h"
#include "host/transport.h"
#include "module_fixture.h"
#include "sim/pro/pro_card.h"

namespace e2e {

using zvhost::bytes;

struct ProModelCase {
  const zvhost::ModelInfo& model;
  zvsim::ProModel card;
  const char* idPrefix;  // what the unique identifier starts with, '_' included
};

// PRO16, PRO32, PRO M4.20 and PRO M4.20b.
const std::vector<ProModelCase>& proModels();
const ProModelCase& proModel(zvsim::ProModel card);

// The user PIN reference of a non-FIPS PRO token: the access byte of protected container files.
constexpr std::uint8_t kUserPin = 0x01;

// Absolute card paths: below the application directory 3F00/6666, and below the container
// root 3F00/6666/E00E/0B00.
zvsim::IsoPath applicationPath(std::initializer_list<std::uint16_t> below = {});
zvsim::IsoPath containerPath(std::initializer_list<std::uint16_t> below = {});

// Commands as hexadecimal text, the way the tests compare them.
std::vector<std::string> commandsOf(const std::vector<zvhost::Exchange>& exchanges);
// Compares commands with patterns: hexadecimal bytes, where a trailing " *" matches any rest
// (for the random bytes of the change marker).
::testing::AssertionResult commandsMatch(const std::vector<std::string>& actual,
                                         const std::vector<std::string>& patterns);

// What a connect sends to a token on which only the PRO applet answers: the DataStore probe,
// nothing for R2 (not its ATR), the PRO start-up dialogue, the Java, Zovev, Wardshell and GOST
// probes, the PRO dialogue again for the chosen applet, then the serial read. The commands as
// the host's APDU record carries them: a command with data has no Le byte.
std::vector<std::string> proConnectCommands(bool activateCommand = false);

// Between the module and a card: rules claim matching commands and answer them in the card's
// place (or fail the transmission); everything else goes to the card.
class InterceptingTransport : public zvhost::ITransport {
 public:
  using Match = std::function<bool(const bytes& command)>;
  explicit InterceptingTransport(zvhost::ITransport& inner) : inner_(inner) {}

  // Claims the matching commands after the first `skip` of them, `times` of them (0: all).
  InterceptingTransport& answer(Match match, bytes answer, std::size_t skip = 0, std::size_t times = 0);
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

// A virtual PRO token of one model and a registered session of the same model, connected
// through interceptor and recorder: session -> recorder -> interceptor -> card.
class ProRig {
 public:
  explicit ProRig(zvsim::ProModel model = zvsim::ProModel::Pro32, zvsim::ProCardOptions options = {});
  ProRig(const ProRig&) = delete;
  ProRig& operator=(const ProRig&) = delete;

  // Connects and forgets the exchanges of the connect.
  std::uint32_t connect(bool passExchangeContext = true);
  // Opens (creating) a folder and a file in it; the card is put into the state "user PIN
  // verified" first (through the card's own hook: the module's PIN login is not used here) so
  // that protected files can be written. Forgets the exchanges.
  std::uint32_t openNewFile(const std::string& folder, std::uint32_t fileNumber);

  std::vector<std::string> commands() const { return commandsOf(recorder.exchanges()); }
  std::size_t count(std::uint8_t cla, std::uint8_t ins) const;

  zvsim::ProCard card;
  zvhost::VirtualTokenTransport virtualCard;
  InterceptingTransport interceptor;
  zvhost::RecordingTransport recorder;
  zvhost::Session session;
};

// size distinct-looking bytes (no period of 255 or 256), so that a chunk written or read at
// the wrong offset shows.
bytes testPattern(std::size_t size, std::uint32_t seed = 1);

// Card answers: data followed by the status word.
bytes answerOf(const std::string& hexData, std::uint16_t statusWord = 0x9000);

}  // namespace e2e
