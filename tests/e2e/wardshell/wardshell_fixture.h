#pragma once
// What the Wardshell byte-level end-to-end tests share: the three models with the Wardshell
// applet, a virtual Wardshell token on the family rig with the card's own hooks, logical paths
// of containers, and the commands of a connect and of a login.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "family_fixture.h"
#include "sim/wardshell/wardshell_card.h"

namespace e2e {

struct WardshellModelCase {
    const zvhost::ModelInfo& model;
    zvsim::WardshellModel card;
    const char* idPrefix;  // what the unique identifier starts with, '_' included
};

// Olvani Wardshell, Tarvisk and Tarvisk LT.
const std::vector<WardshellModelCase>& wardshellModels();
std::string modelName(const ::testing::TestParamInfo<WardshellModelCase>& info);
void PrintTo(const WardshellModelCase& model, std::ostream* out);

// The user PIN object of a fresh token, 3F00/0020: the access byte of protected container files.
constexpr std::uint8_t kWardshellUser = 0x20;
const std::string kWardshellPin = zvsim::kWardshellDefaultUserPin;

// Logical paths as the module's file system names them: below the base directory
// 3F00/3000/3002/5000, and below the container root E00E/0B00 in it.
zvsim::IsoPath basePath(std::initializer_list<std::uint16_t> below = {});
zvsim::IsoPath wardshellContainer(std::initializer_list<std::uint16_t> below = {});

// The applet's start-up dialogue (selection by AID, logout of reference 0, the record C000 read
// in chunks of 255 bytes), as the host's APDU record carries the commands.
std::vector<std::string> wardshellDialogue(std::size_t recordSize = 98);
// A connect to a token on which only the Wardshell applet answers: the DataStore, Java and Zovev
// probes, the Wardshell dialogue, the GOST probe, the dialogue again for the chosen applet, the
// token identifier.
std::vector<std::string> wardshellConnectCommands(std::size_t recordSize = 98);
// A login of the PIN object 3F00/00rr: its select, the security status, the challenge, the answer.
std::vector<std::string> wardshellLogin(std::uint8_t reference = kWardshellUser);

// Commands of the logical file system, as the host's APDU record carries them:
// select by path (3F00 included), select by DF name, the list of DFs, a named directory n
// (create and read access 00), a transparent file.
std::string selectPath(const zvsim::IsoPath& path);
std::string selectName(const zvsim::IsoPath& logical);
const std::string kListDirectories = "80 30 38 00 00";
std::string createNamedDirectory(std::uint8_t cardId, const zvsim::IsoPath& logical);
std::string createFile(std::uint16_t fid, std::uint16_t size, std::uint8_t read, std::uint8_t write);

// A virtual Wardshell token of one model and a registered session of the same model.
class WardshellRig : public FamilyRig {
public:
    explicit WardshellRig(zvsim::WardshellModel model = zvsim::WardshellModel::Wardshell,
                          zvsim::WardshellCardOptions options = {});

    // The card's file of a logical path (a named DF of the base directory or a file in one).
    const zvsim::IsoFile* logical(const zvsim::IsoPath& path) const { return card.logicalFile(path); }
    std::uint8_t cardTriesLeft() const { return card.pin(kWardshellUser)->triesLeft; }

    zvsim::WardshellCard& card;
};

}  // namespace e2e
