// The commands, and so the card round trips, that the main host operations cost on a PRO
// token: a connect, a new container folder on a blank token, file 3 created in it, and a
// 4096-byte write and read. Each sequence is held to its exact bytes and its count printed.
#include <gtest/gtest.h>

#include <cstdio>
#include <iostream>

#include "pro_fixture.h"

using namespace zvhost;
using namespace e2e;
using zvsim::ProModel;

namespace {

bool generation4(ProModel model) { return model == ProModel::Pro42 || model == ProModel::Pro42b; }

std::string repeat(const std::string& byte, std::size_t times) {
    std::string text;
    for (std::size_t i = 0; i < times; ++i) text += " " + byte;
    return text;
}

// CREATE FILE of a directory with its access byte for creating and deleting in it.
std::string createDirectory(ProModel model, const std::string& fid, const std::string& access) {
    if (generation4(model))
        return "00 E0 00 00 1A 62 18 82 01 38 85 01 00 83 02 " + fid + " 81 02 00 00 86 08" + repeat(access, 8);
    return "00 E0 00 00 1E 6F 1C 82 03 38 00 00 85 03 00 00 00 83 02 " + fid + " 81 02 00 00 86 08" + repeat(access, 8);
}

// CREATE FILE of a transparent file: read byte once, write byte six times.
std::string createFile(ProModel model, const std::string& fid, const std::string& size, const std::string& read,
                       const std::string& write) {
    if (generation4(model))
        return "00 E0 00 00 19 62 17 82 01 01 85 01 00 83 02 " + fid + " 80 02 " + size + " 86 07 " + read +
               repeat(write, 6);
    return "00 E0 00 00 1D 6F 1B 82 03 01 00 00 85 03 00 00 00 83 02 " + fid + " 81 02 " + size + " 86 07 " + read +
           repeat(write, 6);
}

// After every create the change-marker file gets 16 fresh random bytes.
const std::vector<std::string> kChangeMarker = {"00 A4 08 00 04 66 66 00 01", "00 D6 00 00 10 *"};

std::vector<std::string> newFolderCommands(ProModel model) {
    std::vector<std::string> commands = {
        "00 A4 08 00 08 66 66 E0 0E 0B 00 A1 B2",  // the folder: not there
        "00 A4 08 00 08 66 66 E0 0E 0B 00 A1 B2",  // the longest existing prefix, from the whole path
        "00 A4 08 00 06 66 66 E0 0E 0B 00",
        "00 A4 08 00 04 66 66 E0 0E",
        "00 A4 08 00 02 66 66",  // the application directory
    };
    const struct {
        const char* parent;
        const char* fid;
    } levels[] = {{"00 A4 08 00 02 66 66", "E0 0E"},
                  {"00 A4 08 00 04 66 66 E0 0E", "0B 00"},
                  {"00 A4 08 00 06 66 66 E0 0E 0B 00", "A1 B2"}};
    for (const auto& level : levels) {
        commands.push_back(level.parent);
        commands.push_back(createDirectory(model, level.fid, "00"));
        commands.insert(commands.end(), kChangeMarker.begin(), kChangeMarker.end());
    }
    return commands;
}

std::vector<std::string> newFile3Commands(ProModel model) {
    std::vector<std::string> commands = {
        "00 A4 08 00 0A 66 66 E0 0E 0B 00 A1 B2 F0 03",  // not there
        "00 A4 08 00 08 66 66 E0 0E 0B 00 A1 B2",        // the folder path exists
        "00 A4 08 00 08 66 66 E0 0E 0B 00 A1 B2",        // the directory to create in
        createFile(model, "F0 03", "10 00", "00", "01"),
    };
    commands.insert(commands.end(), kChangeMarker.begin(), kChangeMarker.end());
    return commands;
}

std::vector<std::string> transferCommands(const char* claIns) {
    std::vector<std::string> commands = {"00 A4 08 00 0A 66 66 E0 0E 0B 00 A1 B2 F0 03"};
    for (std::size_t offset = 0; offset < 4096; offset += 255) {
        char text[32];
        std::snprintf(text, sizeof text, "%s %02X %02X %02X", claIns, static_cast<unsigned>(offset >> 8),
                      static_cast<unsigned>(offset & 0xFF),
                      static_cast<unsigned>(offset + 255 <= 4096 ? 255 : 4096 - offset));
        commands.push_back(std::string(text) + (claIns[3] == 'D' ? " *" : ""));
    }
    return commands;
}

TEST(ProApduCounts, ConnectNewFolderNewFileAndTransfersOf4096Bytes) {
    for (const ProModelCase& model : proModels()) {
        SCOPED_TRACE(model.model.uiName);
        ProRig rig(model.card);
        ASSERT_EQ(rig.session.registerContext(), SUPERR_SUCCESS);
        struct Measure {
            const char* name;
            std::size_t count;
        };
        std::vector<Measure> measures;

        ASSERT_EQ(describeCode(rig.session.connect(rig.recorder)), describeCode(SUPERR_SUCCESS));
        EXPECT_TRUE(commandsMatch(rig.commands(), proConnectCommands()));
        measures.push_back({"connect", rig.recorder.apduCount()});

        rig.recorder.clear();
        ASSERT_EQ(describeCode(rig.session.openFolder("A1B2", true)), describeCode(SUPERR_SUCCESS));
        EXPECT_TRUE(commandsMatch(rig.commands(), newFolderCommands(model.card)));
        measures.push_back({"new folder on a blank token", rig.recorder.apduCount()});

        rig.recorder.clear();
        ASSERT_EQ(describeCode(rig.session.openFile(3, true)), describeCode(SUPERR_SUCCESS));
        EXPECT_TRUE(commandsMatch(rig.commands(), newFile3Commands(model.card)));
        measures.push_back({"file 3 created in it", rig.recorder.apduCount()});

        // Writing needs the user PIN.
        ASSERT_EQ(describeCode(rig.session.login(zvsim::kProDefaultUserPin)), describeCode(SUPERR_SUCCESS));
        const bytes data = testPattern(4096);
        rig.recorder.clear();
        ASSERT_EQ(describeCode(rig.session.write(0, data)), describeCode(SUPERR_SUCCESS));
        EXPECT_TRUE(commandsMatch(rig.commands(), transferCommands("00 D6")));
        measures.push_back({"4096-byte write", rig.recorder.apduCount()});

        rig.recorder.clear();
        bytes read;
        ASSERT_EQ(describeCode(rig.session.read(0, 4096, read)), describeCode(SUPERR_SUCCESS));
        EXPECT_TRUE(commandsMatch(rig.commands(), transferCommands("00 B0")));
        EXPECT_EQ(read, data);
        measures.push_back({"4096-byte read", rig.recorder.apduCount()});

        const std::size_t expected[] = {12, 17, 6, 18, 18};
        for (std::size_t i = 0; i < measures.size(); ++i) {
            std::cout << "[ APDUs    ] " << model.model.uiName << ": " << measures[i].name << ": " << measures[i].count
                      << '\n';
            EXPECT_EQ(measures[i].count, expected[i]) << measures[i].name;
            if (model.card == ProModel::Pro32) {
                std::string key = std::string("apdus_") + measures[i].name;
                for (char& c : key)
                    if (c == ' ' || c == '-') c = '_';
                RecordProperty(key, static_cast<int>(measures[i].count));
            }
        }
    }
}

}  // namespace
