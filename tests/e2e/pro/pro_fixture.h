#pragma once
// What the PRO byte-level end-to-end tests share: the four PRO models, a virtual PRO token on
// the family rig with the card's own hooks, card paths of containers, and the commands of a
// connect on a token where only the PRO applet answers.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "family_fixture.h"
#include "sim/pro/pro_card.h"

namespace e2e {

struct ProModelCase {
    const zvhost::ModelInfo& model;
    zvsim::ProModel card;
    const char* idPrefix;  // what the unique identifier starts with, '_' included
};

// PRO16, PRO32, PRO M4.20 and PRO M4.20b.
const std::vector<ProModelCase>& proModels();
const ProModelCase& proModel(zvsim::ProModel card);
std::string modelName(const ::testing::TestParamInfo<ProModelCase>& info);
void PrintTo(const ProModelCase& model, std::ostream* out);

// The user PIN reference of a non-FIPS PRO token: the access byte of protected container files.
constexpr std::uint8_t kUserPin = 0x01;
const std::string kDefaultPin = zvsim::kProDefaultUserPin;

// Absolute card paths: below the application directory 3F00/6666, and below the container
// root 3F00/6666/E00E/0B00.
zvsim::IsoPath applicationPath(std::initializer_list<std::uint16_t> below = {});
zvsim::IsoPath containerPath(std::initializer_list<std::uint16_t> below = {});

// What a connect sends to a token on which only the PRO applet answers: the DataStore probe,
// nothing for R2 (not its ATR), the PRO start-up dialogue, the Java, Zovev, Wardshell and GOST
// probes, the PRO dialogue again for the chosen applet, then the serial read. The commands as
// the host's APDU record carries them: a command with data has no Le byte.
std::vector<std::string> proConnectCommands(bool activateCommand = false);

// A virtual PRO token of one model and a registered session of the same model.
class ProRig : public FamilyRig {
public:
    explicit ProRig(zvsim::ProModel model = zvsim::ProModel::Pro32, zvsim::ProCardOptions options = {});

    // The token-side retry counter: bytes 0-1 of 3F00/6666/1000/0004, [tries left, tries maximum].
    bytes counterFile() const;
    // The card's own count of tries left for the user PIN.
    std::uint8_t cardTriesLeft() const;

    zvsim::ProCard& card;
};

}  // namespace e2e
