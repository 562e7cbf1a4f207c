/*
 * Builds the pieces the PRO end-to-end tests share: a table pairing host model entries with
 * simulated card models and identifier prefixes, lookups and naming hooks over that table for
 * parameterised tests, and builders for card paths under fixed directory prefixes. It also builds
 * the expected APDU sequence of a connect, and a rig that puts a simulated PRO card behind the
 * family rig. ProRig hands ownership of the card to FamilyRig, then keeps a reference typed as
 * ProCard to that same object, so counterFile and cardTriesLeft can read card state directly
 * instead of through the host.
 */
#include "pro_fixture.h"

#include <stdexcept>

namespace e2e {

using zvhost::kModels;
using zvsim::ProModel;

const std::vector<ProModelCase>& proModels() {
    // A function-local static is built once, on the first call, and returned by reference, so a
    // ProModelCase reference taken from it stays valid for the rest of the run. Pro42 and Pro42b
    // share one identifier prefix.
    static const std::vector<ProModelCase> cases = {
        {kModels[1], ProModel::Pro16, "ZORVIK_PRO16_"},
        {kModels[2], ProModel::Pro32, "ZORVIK_PRO32_"},
        {kModels[3], ProModel::Pro42, "ZORVIK_PRO_"},
        {kModels[4], ProModel::Pro42b, "ZORVIK_PRO_"},
    };
    return cases;
}

const ProModelCase& proModel(ProModel card) {
    // Linear search over the four entries; any model not in the table throws.
    for (const ProModelCase& c : proModels())
        if (c.card == card) return c;
    throw std::invalid_argument("not a PRO model");
}

std::string modelName(const ::testing::TestParamInfo<ProModelCase>& info) {
    // Names each instance of a parameterised test after the card profile rather than its index.
    return zvsim::proProfile(info.param.card).name;
}

// Lets gtest print a case by its UI name instead of dumping the struct's bytes.
void PrintTo(const ProModelCase& model, std::ostream* out) { *out << model.model.uiName; }

zvsim::IsoPath applicationPath(std::initializer_list<std::uint16_t> ids) { return below({0x3F00, 0x6666}, ids); }

zvsim::IsoPath containerPath(std::initializer_list<std::uint16_t> ids) {
    // For example, containerPath({0xA1B2, 0xF003}) is 3F00/6666/E00E/0B00/A1B2/F003, the path the
    // read/write test selects.
    return below({0x3F00, 0x6666, 0xE00E, 0x0B00}, ids);
}

std::vector<std::string> proConnectCommands(bool activateCommand) {
    std::vector<std::string> proDialogue = {
        "00 A4 08 00 02 66 66",  // select 3F00/6666
        "00 CA 01 83 00",        // GET DATA 01 83
        "00 A4 00 00 00",        // select 3F00
    };
    // The activate command goes into the dialogue itself, so it shows up in both copies of the
    // dialogue below.
    if (activateCommand) proDialogue.push_back("80 10 00 00");
    std::vector<std::string> commands = {"00 A4 04 00 08 A0 00 00 04 48 00 03 01"};  // DataStore
    commands.insert(commands.end(), proDialogue.begin(), proDialogue.end());
    commands.insert(commands.end(), {
                                        "00 A4 04 00 07 A0 00 00 03 12 02 02",                 // Java
                                        "00 A4 04 00 08 A0 00 00 04 48 00 04 01",              // Zovev
                                        "00 A4 04 00 0C A0 00 00 01 64 4B 41 5A 45 4E 00 01",  // Wardshell
                                        "00 A4 04 00 0A A0 00 00 04 48 01 01 01 06 02",        // GOST
                                    });
    // The PRO dialogue is repeated once the applet has been chosen; the expected list keeps both
    // copies in order.
    commands.insert(commands.end(), proDialogue.begin(), proDialogue.end());
    commands.push_back("00 CA 01 81 00");  // the serial
    return commands;
}

// FamilyRig is constructed first and takes ownership of the new ProCard. Only after that does card
// bind to the object behind token, which is why the downcast is valid.
ProRig::ProRig(ProModel model, zvsim::ProCardOptions options)
    : FamilyRig(*zvsim::findVirtualCard(zvsim::proProfile(model).handleFunction),
                std::make_unique<zvsim::ProCard>(model, std::move(options))),
      card(static_cast<zvsim::ProCard&>(*token)) {}

bytes ProRig::counterFile() const {
    const std::optional<bytes> content = card.fileContent({0x3F00, 0x6666, 0x1000, 0x0004});
    // A missing file or one shorter than two bytes yields an empty result instead of a partial
    // counter.
    if (!content || content->size() < 2) return {};
    return bytes(content->begin(), content->begin() + 2);
}

std::uint8_t ProRig::cardTriesLeft() const {
    const zvsim::PinObject* object = card.security().pin(kUserPin);
    // 0xFF stands for "no PIN object", so it cannot be confused with a PIN that has zero tries
    // left.
    return object ? object->triesLeft : 0xFF;
}

}  // namespace e2e
