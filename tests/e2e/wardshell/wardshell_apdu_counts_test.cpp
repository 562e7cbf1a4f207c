// The commands, and so the card round trips, that the main host operations cost on a Wardshell
// token: a connect, a new container folder, file 3 created in it, a 4096-byte write and read, the
// login and a PIN change. Each sequence is held to its exact bytes and its count printed.
#include <gtest/gtest.h>

#include <cstdio>
#include <iostream>

#include "wardshell_fixture.h"

using namespace zvhost;
using namespace e2e;

namespace {

const zvsim::IsoPath kBase = zvsim::kWardshellBaseDirectory;
const zvsim::IsoPath kFolder = {0xE00E, 0x0B00, 0xA1B2};

// select of a logical directory that is not there: the base, then its name and its parent's.
std::vector<std::string> missing(const zvsim::IsoPath& logical) {
    std::vector<std::string> commands = {selectPath(kBase), selectName(logical)};
    if (logical.size() > 1) commands.push_back(selectName(zvsim::IsoPath(logical.begin(), logical.end() - 1)));
    return commands;
}

// select of an existing logical directory: the base, its name, the card DF.
std::vector<std::string> present(const zvsim::IsoPath& logical, std::uint16_t cardId) {
    return {selectPath(kBase), selectName(logical), selectPath(below(kBase, {cardId}))};
}

void append(std::vector<std::string>& to, const std::vector<std::string>& part) {
    to.insert(to.end(), part.begin(), part.end());
}

// The container root E00E/0B00 and the folder A1B2 made on a token whose base directory is empty:
// each level probed, then created as a named DF of the base under the first free card id.
std::vector<std::string> newFolderCommands() {
    std::vector<std::string> commands = missing({0xE00E, 0x0B00, 0xA1B2});  // open: not there
    append(commands, missing({0xE00E, 0x0B00, 0xA1B2}));                    // the longest existing prefix
    append(commands, missing({0xE00E, 0x0B00}));
    append(commands, {selectPath(kBase), selectName({0xE00E})});
    commands.push_back(selectPath(kBase));  // the base directory itself
    // E00E: the base selected, the probe, the list of card ids, the creation under 0001.
    append(commands, {selectPath(kBase), selectPath(kBase), selectName({0xE00E}), selectPath(kBase), kListDirectories,
                      createNamedDirectory(1, {0xE00E})});
    // 0B00 in E00E: the probe finds E00E but no 0B00 in it.
    append(commands, present({0xE00E}, 1));
    append(commands, {selectPath(kBase), selectName({0xE00E, 0x0B00}), selectName({0xE00E}),
                      selectPath(below(kBase, {0x0001, 0x0B00})), selectPath(kBase), kListDirectories,
                      createNamedDirectory(2, {0xE00E, 0x0B00})});
    append(commands, present({0xE00E, 0x0B00}, 2));
    append(commands, {selectPath(kBase), selectName(kFolder), selectName({0xE00E, 0x0B00}),
                      selectPath(below(kBase, {0x0002, 0xA1B2})), selectPath(kBase), kListDirectories,
                      createNamedDirectory(3, kFolder)});
    return commands;
}

std::vector<std::string> selectFile3() {
    return {selectPath(kBase), selectName({0xE00E, 0x0B00, 0xA1B2, 0xF003}), selectName(kFolder),
            selectPath(below(kBase, {0x0003, 0xF003}))};
}

// The first file of a session also reads the user PIN reference from the PIN directory, once:
// the file's access bytes name it.
std::vector<std::string> newFile3Commands() {
    std::vector<std::string> commands = selectFile3();  // not there
    commands.push_back("80 A4 08 0C 06 3F 00 30 00 30 02");
    append(commands, present(kFolder, 3));  // the folder path exists
    append(commands, present(kFolder, 3));  // the directory to create in
    append(commands, selectFile3());        // the probe
    append(commands, present(kFolder, 3));  // the folder again
    commands.push_back(createFile(0xF003, 4096, 0x00, kWardshellUser));
    return commands;
}

std::vector<std::string> transferCommands(const char* claIns) {
    std::vector<std::string> commands = selectFile3();
    for (std::size_t offset = 0; offset < 4096; offset += 255) {
        char text[32];
        std::snprintf(text, sizeof text, "%s %02X %02X %02X", claIns, static_cast<unsigned>(offset >> 8),
                      static_cast<unsigned>(offset & 0xFF),
                      static_cast<unsigned>(offset + 255 <= 4096 ? 255 : 4096 - offset));
        commands.push_back(std::string(text) + (claIns[3] == 'D' ? " *" : ""));
    }
    return commands;
}

// The user PIN object selected again, then one key agreement: the parameters (256 bytes and the
// rest through GET RESPONSE), the host value, the protected command, the close.
std::vector<std::string> changeCommands() {
    return {"80 A4 08 0C 04 3F 00 00 20", "80 CE 00 00 00", "80 48 00 80 00", "00 C0 00 00 *", "80 86 00 00 80 *",
            "8C 24 00 00 1D 87 11 01 *",  "80 86 FF FF"};
}

TEST(WardshellApduCounts, ConnectFolderFileTransfersLoginAndChange) {
    for (const WardshellModelCase& model : wardshellModels()) {
        SCOPED_TRACE(model.model.uiName);
        WardshellRig rig(model.card);
        ASSERT_EQ(rig.session.registerContext(), SUPERR_SUCCESS);
        struct Measure {
            const char* name;
            std::size_t count;
        };
        std::vector<Measure> measures;
        auto measure = [&](const char* name, const std::vector<std::string>& expected) {
            EXPECT_TRUE(commandsMatch(rig.commands(), expected)) << name;
            measures.push_back({name, rig.recorder.apduCount()});
            rig.recorder.clear();
        };

        ASSERT_EQ(describeCode(rig.session.connect(rig.recorder)), describeCode(SUPERR_SUCCESS));
        measure("connect", wardshellConnectCommands());
        ASSERT_EQ(describeCode(rig.session.openFolder("A1B2", true)), describeCode(SUPERR_SUCCESS));
        measure("new folder", newFolderCommands());
        ASSERT_EQ(describeCode(rig.session.openFile(3, true)), describeCode(SUPERR_SUCCESS));
        measure("file 3 created in it", newFile3Commands());
        ASSERT_EQ(describeCode(rig.session.login(kWardshellPin)), describeCode(SUPERR_SUCCESS));
        measure("login", wardshellLogin());

        const bytes data = testPattern(4096);
        ASSERT_EQ(describeCode(rig.session.write(0, data)), describeCode(SUPERR_SUCCESS));
        measure("4096-byte write", transferCommands("00 D6"));
        bytes read;
        ASSERT_EQ(describeCode(rig.session.read(0, 4096, read)), describeCode(SUPERR_SUCCESS));
        EXPECT_EQ(read, data);
        measure("4096-byte read", transferCommands("00 B0"));
        ASSERT_EQ(describeCode(rig.session.passwdChange("24681357")), describeCode(SUPERR_SUCCESS));
        measure("PIN change", changeCommands());

        const std::size_t expected[] = {13, 38, 19, 4, 21, 21, 7};
        ASSERT_EQ(measures.size(), std::size(expected));
        for (std::size_t i = 0; i < measures.size(); ++i) {
            std::cout << "[ APDUs    ] " << model.model.uiName << ": " << measures[i].name << ": " << measures[i].count
                      << '\n';
            EXPECT_EQ(measures[i].count, expected[i]) << measures[i].name;
        }
    }
}

}  // namespace
