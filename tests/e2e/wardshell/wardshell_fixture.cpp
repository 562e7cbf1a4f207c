/*
 * Builds the exact command strings that the Wardshell end-to-end tests compare with the host's
 * APDU record, and the rig that puts a virtual Wardshell card on the family rig. Each builder
 * assembles raw bytes and renders them with zvsim::toHex, so the strings take the same form as the
 * recorded commands. A connect contains the start-up dialogue twice, so a change to
 * wardshellDialogue alters both copies.
 */
#include "wardshell_fixture.h"

#include <cstdio>

namespace e2e {

using zvhost::kModels;
using zvsim::WardshellModel;

// A function-local static, built on the first call and then handed out by reference; the
// parameterized suites read it through ValuesIn.
const std::vector<WardshellModelCase>& wardshellModels() {
    static const std::vector<WardshellModelCase> cases = {
        {kModels[7], WardshellModel::Wardshell, "OLVANI_WARDSHELL_"},
        {kModels[8], WardshellModel::Tarvisk, "TARVISK_"},
        {kModels[9], WardshellModel::TarviskLt, "TARVISK_LT_"},
    };
    return cases;
}

// Test names take their suffix from the card profile's name, not from the host model's UI name.
std::string modelName(const ::testing::TestParamInfo<WardshellModelCase>& info) {
    return zvsim::wardshellProfile(info.param.card).name;
}

// Found by argument-dependent lookup in e2e, so gtest prints a case by its UI name instead of raw
// bytes.
void PrintTo(const WardshellModelCase& model, std::ostream* out) { *out << model.model.uiName; }

zvsim::IsoPath basePath(std::initializer_list<std::uint16_t> ids) { return below(zvsim::kWardshellBaseDirectory, ids); }

zvsim::IsoPath wardshellContainer(std::initializer_list<std::uint16_t> ids) {
    // Ids go below the base directory and then E00E/0B00; for example, {0xA1B2} yields the base
    // followed by E00E, 0B00, A1B2.
    return below(below(zvsim::kWardshellBaseDirectory, {0xE00E, 0x0B00}), ids);
}

std::vector<std::string> wardshellDialogue(std::size_t recordSize) {
    std::vector<std::string> commands = {
        "00 A4 04 00 0C A0 00 00 01 64 4B 41 5A 45 4E 00 01",
        "80 28 00 00 04 00 00 00 00",        // logout of reference 0: no PIN object is selected yet
        "80 A4 08 0C 06 3F 00 30 00 C0 00",  // the record
    };
    // P1 P2 carry the offset big-endian and Le is the rest capped at 255. For 300 bytes this gives
    // "00 B0 00 00 FF" and then "00 B0 00 FF 2D" (offset 255, 45 left); the default of 98 gives a
    // single "00 B0 00 00 62".
    for (std::size_t offset = 0; offset < recordSize; offset += 255) {
        char text[32];
        std::snprintf(text, sizeof text, "00 B0 %02X %02X %02X", static_cast<unsigned>(offset >> 8),
                      static_cast<unsigned>(offset & 0xFF),
                      static_cast<unsigned>(recordSize - offset < 255 ? recordSize - offset : 255));
        commands.push_back(text);
    }
    return commands;
}

std::vector<std::string> wardshellConnectCommands(std::size_t recordSize) {
    const std::vector<std::string> dialogue = wardshellDialogue(recordSize);
    std::vector<std::string> commands = {
        "00 A4 04 00 08 A0 00 00 04 48 00 03 01",  // DataStore
        "00 A4 04 00 07 A0 00 00 03 12 02 02",     // Java
        "00 A4 04 00 08 A0 00 00 04 48 00 04 01",  // Zovev
    };
    commands.insert(commands.end(), dialogue.begin(), dialogue.end());
    commands.push_back("00 A4 04 00 0A A0 00 00 04 48 01 01 01 06 02");  // GOST
    // The second copy follows the GOST probe, so the record size counts twice in a connect.
    commands.insert(commands.end(), dialogue.begin(), dialogue.end());
    commands.push_back("80 CB 01 14 00");  // the token identifier
    return commands;
}

std::vector<std::string> wardshellLogin(std::uint8_t reference) {
    char select[40];
    // The reference is the last byte of the path 3F00/00rr; the default 0x20 gives "80 A4 08 0C 04
    // 3F 00 00 20".
    std::snprintf(select, sizeof select, "80 A4 08 0C 04 3F 00 00 %02X", reference);
    return {select, "80 CE 00 00 00", "00 84 00 00 08", "80 20 00 00 10 *"};
}

namespace {

std::string hexOf(const bytes& data) { return zvsim::toHex(data); }

bytes be16(std::uint16_t value) { return {static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)}; }

}  // namespace

std::string selectPath(const zvsim::IsoPath& path) {
    // Lc is twice the number of ids, and each id goes big-endian; {0x3F00, 0x3000, 0x3002} gives
    // Lc 06 and "3F 00 30 00 30 02".
    bytes command = {0x80, 0xA4, 0x08, 0x0C, static_cast<std::uint8_t>(2 * path.size())};
    for (std::uint16_t id : path) {
        const bytes part = be16(id);
        command.insert(command.end(), part.begin(), part.end());
    }
    return hexOf(command);
}

std::string selectName(const zvsim::IsoPath& logical) {
    // Lc stays at 0x10 whatever name wardshellName returns.
    bytes command = {0x80, 0xA4, 0x04, 0x0C, 0x10};
    const bytes name = zvsim::wardshellName(logical);
    command.insert(command.end(), name.begin(), name.end());
    return hexOf(command);
}

std::string createNamedDirectory(std::uint8_t cardId, const zvsim::IsoPath& logical) {
    bytes command = zvsim::hex("00 E0 38 00 2E 62 81 2B 8A 01 04 83 02 00");
    // The card id fills only the low byte of tag 83, so id 4 gives "83 02 00 04".
    command.push_back(cardId);
    command.insert(command.end(), {0x80, 0x02, 0x00, 0x00, 0x84, 0x10});
    const bytes name = zvsim::wardshellName(logical);
    command.insert(command.end(), name.begin(), name.end());
    const bytes access = zvsim::hex("86 0C 00 00 00 00 00 00 00 00 00 00 00 FF");
    command.insert(command.end(), access.begin(), access.end());
    return hexOf(command);
}

std::string createFile(std::uint16_t fid, std::uint16_t size, std::uint8_t read, std::uint8_t write) {
    bytes command = zvsim::hex("00 E0 01 00 18 62 81 15 8A 01 04 83 02");
    const bytes id = be16(fid), length = be16(size);
    command.insert(command.end(), id.begin(), id.end());
    command.insert(command.end(), {0x80, 0x02});
    command.insert(command.end(), length.begin(), length.end());
    // Tag 86 holds the read byte, then the write byte three times. createFile(0xF007, 600, 0,
    // 0x20) ends "83 02 F0 07 80 02 02 58 86 08 00 00 00 20 00 20 00 20".
    command.insert(command.end(), {0x86, 0x08, 0x00, read, 0x00, write, 0x00, write, 0x00, write});
    return hexOf(command);
}

// card is bound after the FamilyRig base has taken ownership of the token; the static_cast holds
// because that token is the WardshellCard built here.
WardshellRig::WardshellRig(WardshellModel model, zvsim::WardshellCardOptions options)
    : FamilyRig(*zvsim::findVirtualCard(zvsim::wardshellProfile(model).handleFunction),
                std::make_unique<zvsim::WardshellCard>(model, std::move(options))),
      card(static_cast<zvsim::WardshellCard&>(*token)) {}

}  // namespace e2e
