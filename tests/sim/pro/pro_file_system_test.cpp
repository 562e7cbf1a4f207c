// The PRO card's file system answers the module's commands in the forms the module parses:
// select with its FCI, the two create template forms, read and update within the file, delete,
// the 80 16 listing in pages, and memory that follows the files.
#include "tests/sim/pro/pro_card_fixture.h"

namespace zvsim::protest {
namespace {

const std::string kDirectoryFciClassic6666 =
    "6F 1C 82 03 38 00 00 85 03 00 00 00 83 02 66 66 81 02 00 00 86 08 00 00 00 00 00 00 00 00 90 00";

TEST(ProFileSystem, ClassicCardAnswersTheModulesCommands) {
    ProCard card(ProModel::Pro32);
    runScript(card,
              {
                  // Select the application directory, create the container root and a 256-byte file in it.
                  {"00 A4 08 00 02 66 66 00", kDirectoryFciClassic6666},
                  {createDf(ProModel::Pro32, 0xE00E, 0x00), "90 00"},
                  {"00 A4 08 00 04 66 66 E0 0E 00",
                   "6F 1C 82 03 38 00 00 85 03 00 00 00 83 02 E0 0E 81 02 00 00 86 08 00 00 00 00 00 00 00 00 90 00"},
                  {createEf(ProModel::Pro32, 0xF003, 0x0100, 0x00, 0x00), "90 00"},
                  // The created file is current: write and read it back.
                  {"00 D6 00 00 03 AA BB CC", "90 00"},
                  {"00 B0 00 00 04", "AA BB CC 00 90 00"},
                  {"00 A4 08 00 06 66 66 E0 0E F0 03 00",
                   "6F 1B 82 03 01 00 00 85 03 00 00 00 83 02 F0 03 81 02 01 00 86 07 00 00 00 00 00 00 00 90 00"},
                  // Bounds: the last bytes, past the end, at the end, beyond it.
                  {"00 B0 00 FE 02", "00 00 90 00"},
                  {"00 B0 00 FE 04", "00 00 62 82"},
                  {"00 B0 01 00 01", "62 82"},
                  {"00 B0 01 01 01", "6B 00"},
                  {"00 D6 00 FF 01 11", "90 00"},
                  {"00 D6 00 FF 02 11 22", "6A 84"},
                  {"00 D6 01 00 01 11", "6A 84"},
                  {"00 D6 01 01 01 11", "6B 00"},
                  {"00 B0 00 FE 02", "00 11 90 00"},
                  // The same identifier again in the same directory.
                  {createEf(ProModel::Pro32, 0xF003, 0x0010, 0x00, 0x00), "6A 89"},
                  // A directory that is not empty stays; an empty one goes, and a missing one answers 6A 82.
                  {"00 A4 08 00 02 66 66 00", kDirectoryFciClassic6666},
                  {"00 E4 00 00 02 E0 0E", "69 85"},
                  {"00 A4 08 00 04 66 66 E0 0E 00",
                   "6F 1C 82 03 38 00 00 85 03 00 00 00 83 02 E0 0E 81 02 00 00 86 08 00 00 00 00 00 00 00 00 90 00"},
                  {"00 E4 00 00 02 F0 03", "90 00"},
                  {"00 E4 00 00 02 F0 03", "6A 82"},
                  {"00 A4 08 00 06 66 66 E0 0E F0 03 00", "6A 82"},
                  {"00 B0 00 00 01", "69 86"},  // a DF is current, no EF
                  {"00 A4 08 00 02 66 66 00", kDirectoryFciClassic6666},
                  {"00 E4 00 00 02 E0 0E", "90 00"},
                  {"00 E4 00 00 01 E0", "67 00"},
                  {"00 E4 00 01 02 E0 0E", "6A 86"},
              });
}

TEST(ProFileSystem, SelectForms) {
    ProCard card(ProModel::Pro16);
    runScript(card,
              {
                  // The master file, with the administrator's access byte.
                  {"00 A4 00 00 00",
                   "6F 1C 82 03 38 00 00 85 03 00 00 00 83 02 3F 00 81 02 00 00 86 08 05 05 05 05 05 05 05 05 90 00"},
                  // A path without Le gets no FCI (case 3); with Le it does.
                  {"00 A4 08 00 04 66 66 00 01", "90 00"},
                  {"00 A4 08 00 04 66 66 00 01 00",
                   "6F 1B 82 03 01 00 00 85 03 00 00 00 83 02 00 01 81 02 00 10 86 07 00 00 00 00 00 00 00 90 00"},
                  // A child of the current DF (6666 after the EF 0001), and 3F00 by identifier.
                  {"00 A4 00 00 02 10 00 00",
                   "6F 1C 82 03 38 00 00 85 03 00 00 00 83 02 10 00 81 02 00 00 86 08 05 05 05 05 05 05 05 05 90 00"},
                  {"00 A4 00 0C 02 3F 00", "90 00"},
                  {"00 A4 08 0C 02 66 66", "90 00"},
                  // Failed selects: an EF in the middle of a path, a missing file, odd and empty paths,
                  // unknown P1 and P2. Each keeps the selection (the EF 0001 selected first).
                  {"00 A4 08 0C 04 66 66 00 01", "90 00"},
                  {"00 A4 08 00 06 66 66 00 01 00 02 00", "6A 82"},
                  {"00 A4 08 00 04 66 66 E0 0E 00", "6A 82"},
                  {"00 A4 08 00 03 66 66 00 00", "6A 87"},
                  {"00 A4 08 00 00", "6A 87"},
                  {"00 A4 02 00 02 66 66", "6A 86"},
                  {"00 A4 08 04 02 66 66", "6A 86"},
                  {"00 B0 00 00 02", "00 00 90 00"},
                  // An Le below the FCI length is answered with the exact length.
                  {"00 A4 08 00 02 66 66 10", "6C 1E"},
              });
}

// For every model, the module's reading of the select answer (its size tag by model) gives back
// what the create template stored, and the other size tag gives nothing.
TEST(ProFileSystem, SelectAnswersWhatTheTemplateStoredOnEveryModel) {
    for (ProModel model : kAllModels) {
        SCOPED_TRACE(proProfile(model).name);
        ProCard card(model);
        card.setVerified(0x01, true);
        ASSERT_EQ(ask(card, "00 A4 08 0C 02 66 66"), "90 00");
        ASSERT_EQ(ask(card, createDf(model, 0x0B00, 0x01)), "90 00");  // the new DF becomes current
        ASSERT_EQ(ask(card, createEf(model, 0xF001, 0x1234, 0x01, 0x01)), "90 00");
        ASSERT_EQ(ask(card, createEf(model, 0xF006, 0x0128, 0x00, 0x01)), "90 00");

        const ParsedFci directory = parseFci(card.transmit(hex(selectPath({0x6666, 0x0B00}))), sizeTag(model));
        EXPECT_EQ(directory.type, 2);
        EXPECT_EQ(directory.size, 0u);
        EXPECT_EQ(directory.read, 0);
        EXPECT_EQ(directory.write, 0x01);

        const bytes keyFile = card.transmit(hex(selectPath({0x6666, 0x0B00, 0xF001})));
        const ParsedFci key = parseFci(keyFile, sizeTag(model));
        EXPECT_EQ(key.type, 1);
        EXPECT_EQ(key.size, 0x1234u);
        EXPECT_EQ(key.read, 0x01);
        EXPECT_EQ(key.write, 0x01);
        EXPECT_EQ(parseFci(keyFile, generation4(model) ? 0x81 : 0x80).size, 0u);

        const ParsedFci name = parseFci(card.transmit(hex(selectPath({0x6666, 0x0B00, 0xF006}))), sizeTag(model));
        EXPECT_EQ(name.size, 0x128u);
        EXPECT_EQ(name.read, 0x00);
        EXPECT_EQ(name.write, 0x01);

        // The other generation's template is refused and creates nothing.
        const ProModel other = generation4(model) ? ProModel::Pro32 : ProModel::Pro42;
        const std::uint32_t used = card.memoryUsed();
        EXPECT_EQ(ask(card, createEf(other, 0xF002, 0x0050, 0x00, 0x01)), "6A 80");
        EXPECT_EQ(ask(card, createDf(other, 0x00AF, 0x00)), "6A 80");
        EXPECT_EQ(card.memoryUsed(), used);
    }
}

TEST(ProFileSystem, Generation4FciCarriesTheSizeUnder80) {
    ProCard card(ProModel::Pro42b);
    runScript(card, {
                        {"00 A4 08 00 04 66 66 00 01 00",
                         "6F 17 82 01 01 85 01 00 83 02 00 01 80 02 00 10 86 07 00 00 00 00 00 00 00 90 00"},
                        {"00 A4 08 00 02 66 66 00",
                         "6F 18 82 01 38 85 01 00 83 02 66 66 81 02 00 00 86 08 00 00 00 00 00 00 00 00 90 00"},
                    });
}

// Malformed or inadmissible create commands on a PRO32 in 6666: each is refused and creates nothing.
TEST(ProFileSystem, MalformedCreateCommandsCreateNothing) {
    const std::string zeros7 = "00 00 00 00 00 00 00";
    const std::vector<Step> cases = {
        {"00 E0 00 00 1D 6F 1C 82 03 01 00 00 85 03 00 00 00 83 02 01 01 81 02 00 10 86 07 " + zeros7, "6A 80"},
        {"00 E0 00 00 1D 6F 1B 82 03 01 00 00 85 03 00 00 00 83 02 01 01 81 02 00 10 86 08 " + zeros7, "6A 80"},
        {"00 E0 00 00 19 6F 17 82 03 01 00 00 85 03 00 00 00 81 02 00 10 86 07 " + zeros7, "6A 80"},
        {"00 E0 00 00 1C 6F 1A 82 03 01 00 00 85 03 00 00 00 83 02 01 01 81 02 00 10 86 06 00 00 00 00 00 00", "6A 80"},
        {"00 E0 00 00 1D 6F 1B 82 03 02 00 00 85 03 00 00 00 83 02 01 01 81 02 00 10 86 07 " + zeros7, "6A 80"},
        {"00 E0 00 00 1D 6F 1B 82 03 01 00 00 85 03 00 00 00 83 02 01 01 80 02 00 10 86 07 " + zeros7, "6A 80"},
        {"00 E0 00 00 1B 6F 19 82 01 01 85 03 00 00 00 83 02 01 01 81 02 00 10 86 07 " + zeros7, "6A 80"},
        {"00 E0 00 00 21 6F 1F 82 03 01 00 00 85 03 00 00 00 83 02 01 01 83 02 01 02 81 02 00 10 86 07 " + zeros7,
         "6A 80"},
        {"00 E0 00 00 1D 6F 1B 82 03 38 00 00 85 03 00 00 00 83 02 01 01 81 02 00 00 86 07 " + zeros7, "6A 80"},
        {"00 E0 00 00 03 6F 01 82", "6A 80"},
        {"00 E0 00 00 02 6F 00", "6A 80"},
        {"00 E0 00 00 01 6F", "6A 80"},
        {createEf(ProModel::Pro32, 0x3F00, 0x10, 0, 0), "6A 80"},
        {createEf(ProModel::Pro32, 0x0000, 0x10, 0, 0), "6A 80"},
        {createEf(ProModel::Pro32, 0xFFFF, 0x10, 0, 0), "6A 80"},
        {createDf(ProModel::Pro32, 0x3FFF, 0), "6A 80"},
        {createEf(ProModel::Pro32, 0x0001, 0x10, 0, 0), "6A 89"},  // the change marker is there
        {"00 E0 00 00", "67 00"},
        {"00 E0 01 00 " + createEf(ProModel::Pro32, 0x0101, 0x10, 0, 0).substr(12), "6A 86"},
    };
    ProCard card(ProModel::Pro32);
    ASSERT_EQ(ask(card, "00 A4 08 0C 02 66 66"), "90 00");
    const std::uint32_t used = card.memoryUsed();
    const std::size_t entries = card.file({0x3F00, 0x6666})->children.size();
    runScript(card, cases);
    EXPECT_EQ(card.memoryUsed(), used);
    EXPECT_EQ(card.file({0x3F00, 0x6666})->children.size(), entries);
    // The well-formed command of the first cases works.
    EXPECT_EQ(ask(card, createEf(ProModel::Pro32, 0x0101, 0x10, 0, 0)), "90 00");
}

// Lists a directory the way the module does: pages asked from the count collected so far until
// an answer adds nothing. Answers the identifiers and the number of commands.
std::vector<std::uint16_t> listLikeTheModule(ProCard& card, std::uint8_t kind, std::size_t& commands) {
    std::vector<std::uint16_t> ids;
    commands = 0;
    for (;;) {
        const bytes answer = card.transmit({0x80, 0x16, kind, static_cast<std::uint8_t>(ids.size()), 0x00});
        ++commands;
        EXPECT_EQ(statusOf(answer), 0x9000);
        EXPECT_LE(answer.size(), 258u);
        const std::size_t end = answer.size() - 2;
        std::size_t added = 0, position = 0, begin, length, idBegin, idLength;
        while (position < end && findItem(answer, position, end, 0x6F, begin, length)) {
            if (findItem(answer, begin, begin + length, 0x86, idBegin, idLength) && idLength == 2) {
                ids.push_back(static_cast<std::uint16_t>(answer[idBegin] << 8 | answer[idBegin + 1]));
                ++added;
            }
            position = begin + length;
        }
        if (!added || commands > 300) return ids;
    }
}

TEST(ProFileSystem, ListingInPages) {
    ProCard card(ProModel::Pro16);
    ASSERT_EQ(ask(card, "00 A4 08 0C 02 66 66"), "90 00");
    ASSERT_EQ(ask(card, createDf(ProModel::Pro16, 0xE00E, 0)), "90 00");
    std::vector<std::uint16_t> directories, files;
    for (std::uint16_t i = 0; i < 45; ++i) {
        const std::uint16_t fid = static_cast<std::uint16_t>(0xA000 + 7 * i);  // not in numeric order of creation
        directories.push_back(static_cast<std::uint16_t>(fid ^ 0x0F00));
        ASSERT_EQ(ask(card, "00 A4 08 0C 04 66 66 E0 0E"), "90 00");
        ASSERT_EQ(ask(card, createDf(ProModel::Pro16, directories.back(), 0)), "90 00");
        if (i % 15 == 0) {
            files.push_back(static_cast<std::uint16_t>(0x0100 + i));
            ASSERT_EQ(ask(card, "00 A4 08 0C 04 66 66 E0 0E"), "90 00");
            ASSERT_EQ(ask(card, createEf(ProModel::Pro16, files.back(), 0, 0, 0)), "90 00");
        }
    }
    ASSERT_EQ(ask(card, "00 A4 08 0C 04 66 66 E0 0E"), "90 00");
    std::size_t commands = 0;
    EXPECT_EQ(listLikeTheModule(card, 0x00, commands), directories);
    EXPECT_EQ(commands, 3u);  // 42 entries, 3 entries, nothing
    EXPECT_EQ(listLikeTheModule(card, 0x01, commands), files);
    EXPECT_EQ(commands, 2u);

    runScript(card, {
                        {"80 16 00 2D 00", "90 00"},  // past the last entry
                        {"80 16 00 FF 00", "90 00"},
                        {"80 16 01 00 0C", "6F 04 86 02 01 00 6F 04 86 02 01 0F 90 00"},  // Le bounds the page
                        {"80 16 02 00 00", "6A 86"},
                    });

    card.setListingPageEntries(5);
    EXPECT_EQ(listLikeTheModule(card, 0x00, commands), directories);
    EXPECT_EQ(commands, 10u);
}

TEST(ProFileSystem, MemoryFollowsTheFiles) {
    ProCard card(ProModel::Pro32);
    EXPECT_EQ(ask(card, "00 CA 01 89 00"), "00 00 00 20 90 00");
    const std::uint32_t fresh = card.memoryFree();
    EXPECT_EQ(fresh + card.memoryUsed(), 32u * 1024);
    auto freeAnswer = [&] { return card.transmit(hex("00 CA 01 8A 00")); };
    auto asNumber = [](const bytes& answer) { return answer.size() == 4 ? unsigned(answer[0] << 8 | answer[1]) : ~0u; };
    EXPECT_EQ(asNumber(freeAnswer()), fresh);

    ASSERT_EQ(ask(card, "00 A4 08 0C 02 66 66"), "90 00");
    ASSERT_EQ(ask(card, createDf(ProModel::Pro32, 0xE00E, 0)), "90 00");
    EXPECT_EQ(asNumber(freeAnswer()), fresh - ProFileSystem::kDfOverhead);
    ASSERT_EQ(ask(card, createEf(ProModel::Pro32, 0xF003, 4096, 0, 0)), "90 00");
    EXPECT_EQ(asNumber(freeAnswer()), fresh - ProFileSystem::kDfOverhead - ProFileSystem::kEfOverhead - 4096);
    ASSERT_EQ(ask(card, "00 A4 08 0C 04 66 66 E0 0E"), "90 00");
    ASSERT_EQ(ask(card, "00 E4 00 00 02 F0 03"), "90 00");
    ASSERT_EQ(ask(card, "00 A4 08 0C 02 66 66"), "90 00");
    ASSERT_EQ(ask(card, "00 E4 00 00 02 E0 0E"), "90 00");
    EXPECT_EQ(asNumber(freeAnswer()), fresh);

    // A file that needs one byte more than is free is refused and leaves nothing behind.
    card.setMemoryFree(ProFileSystem::kEfOverhead + 99);
    EXPECT_EQ(ask(card, createEf(ProModel::Pro32, 0xF001, 100, 0, 0)), "6A 84");
    EXPECT_EQ(card.file({0x3F00, 0x6666, 0xF001}), nullptr);
    EXPECT_EQ(ask(card, createEf(ProModel::Pro32, 0xF001, 99, 0, 0)), "90 00");
    EXPECT_EQ(ask(card, "00 CA 01 8A 00"), "00 00 90 00");
    EXPECT_EQ(ask(card, createDf(ProModel::Pro32, 0xE00E, 0)), "6A 84");

    // More free memory than two bytes hold is answered as FF FF; the total in kilobytes.
    ProCard large(ProModel::Pro42);
    large.setMemoryFree(0x12345);
    EXPECT_EQ(ask(large, "00 CA 01 8A 00"), "FF FF 90 00");
    large.setMemoryTotal(300 * 1024);
    EXPECT_EQ(ask(large, "00 CA 01 89 00"), "00 00 01 2C 90 00");
}

}  // namespace
}  // namespace zvsim::protest
