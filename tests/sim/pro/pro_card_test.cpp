// The PRO token as a whole: its ATR per model, the layout of a fresh token, the GET DATA objects
// and GET CHALLENGE, the start-of-session command, and a card that stops answering.
#include <set>

#include "tests/sim/pro/pro_card_fixture.h"

namespace zvsim::protest {
namespace {

// Each ATR is checked again after reset, so a reset must leave the model's ATR as it was.
TEST(ProCard, AtrOfEachModel) {
    const std::pair<ProModel, std::string> atrs[] = {
        {ProModel::Pro16, "3B E2 00 FF C1 10 31 FE 55 C8 02 9C"},
        {ProModel::Pro32, "3B F2 98 00 FF C1 10 31 FE 55 C8 03 15"},
        {ProModel::Pro42, "3B F2 18 00 00 C1 0A 31 FE 55 C8 06 75"},
        {ProModel::Pro42b, "3B F2 18 00 02 C1 0A 31 FE 58 C8 09 75"},
    };
    for (const auto& [model, atr] : atrs) {
        ProCard card(model);
        EXPECT_EQ(toHex(card.atr()), atr);
        card.reset();
        EXPECT_EQ(toHex(card.atr()), atr);
    }
}

TEST(ProCard, FreshTokenLayout) {
    for (ProModel model : kAllModels) {
        SCOPED_TRACE(proProfile(model).name);
        ProCard card(model);
        struct Expected {
            IsoPath path;
            FileType type;
            std::size_t size;
            int read, write;
        };
        // Every entry expects read access 0. Of the directories, 3F00 and 1000 are written under
        // reference 05, while 6666 is written under 00.
        const Expected files[] = {
            {{0x3F00}, FileType::Df, 0, 0, 0x05},
            {{0x3F00, 0x6666}, FileType::Df, 0, 0, 0x00},
            {{0x3F00, 0x6666, 0x0001}, FileType::Ef, 16, 0, 0},
            {{0x3F00, 0x6666, 0x1000}, FileType::Df, 0, 0, 0x05},
            {{0x3F00, 0x6666, 0x1000, 0x0004}, FileType::Ef, 20, 0, 0},
            {{0x3F00, 0x6666, 0x1000, 0x0005}, FileType::Ef, 32, 0, 0x01},
            {{0x3F00, 0x6666, 0x1000, 0x0002}, FileType::Ef, 32, 0, 0x01},
        };
        for (const Expected& expected : files) {
            const IsoFile* file = card.file(expected.path);
            ASSERT_NE(file, nullptr);
            EXPECT_EQ(file->type, expected.type);
            EXPECT_EQ(file->data.size(), expected.size);
            EXPECT_EQ(file->readAccess(), expected.read);
            EXPECT_EQ(file->writeAccess(), expected.write);
        }
        // 3F00 holds only 6666, and 6666 holds only 0001 and 1000. Any file added to a fresh token
        // breaks these counts.
        EXPECT_EQ(card.file({0x3F00})->children.size(), 1u);
        EXPECT_EQ(card.file({0x3F00, 0x6666})->children.size(), 2u);  // no container root E00E
        EXPECT_EQ(card.file({0x3F00, 0x6666, 0xE00E}), nullptr);
        // Without the fips option there is no 5000 directory.
        EXPECT_EQ(card.file({0x3F00, 0x6666, 0x5000}), nullptr);
        // toHex separates bytes with spaces, so the first five characters are the first two bytes;
        // both must be 0A.
        EXPECT_EQ(toHex(*card.fileContent({0x3F00, 0x6666, 0x1000, 0x0004})).substr(0, 5), "0A 0A");
        EXPECT_EQ(*card.fileContent({0x3F00, 0x6666, 0x1000, 0x0005}), bytes(32, 0));
        // The user and administrator PIN objects live in the application directory.
        ASSERT_NE(card.security().pin(0x01), nullptr);
        ASSERT_NE(card.security().pin(0x05), nullptr);
        EXPECT_EQ(card.security().pin(0x01)->directory, (IsoPath{0x3F00, 0x6666}));
        EXPECT_EQ(card.security().pin(0x01)->triesLeft, 10);
        // Used and free memory must add up to the model's total, so every byte is counted exactly
        // once.
        EXPECT_EQ(card.memoryUsed() + card.memoryFree(), proProfile(model).totalMemory);
    }
}

TEST(ProCard, FipsTokenAlsoHasTheFipsDirectory) {
    ProCardOptions options;
    options.fips = true;
    ProCard card(ProModel::Pro42b, options);
    const IsoFile* fips = card.file({0x3F00, 0x6666, 0x5000});
    ASSERT_NE(fips, nullptr);
    EXPECT_TRUE(fips->isDf());
    EXPECT_EQ(fips->writeAccess(), 0x00);
    // Of the 43 bytes, the last two (41 and 42) are both 10.
    const auto pinInfo = card.fileContent({0x3F00, 0x6666, 0x5000, 0x000F});
    ASSERT_TRUE(pinInfo);
    ASSERT_EQ(pinInfo->size(), 43u);
    EXPECT_EQ((*pinInfo)[41], 10);
    EXPECT_EQ((*pinInfo)[42], 10);
    // Only checks that the first 20 bytes are not all zero; their value is random.
    EXPECT_NE(bytes(pinInfo->begin(), pinInfo->begin() + 20), bytes(20, 0));  // a drawn salt
    EXPECT_EQ(card.file({0x3F00, 0x6666, 0x5000, 0x0002})->writeAccess(), 0x11);
    // All six of these references must exist, and each belongs to the 5000 directory rather than
    // to 6666.
    for (std::uint8_t reference : {0x11, 0x12, 0x13, 0x1A, 0x1B, 0x1C}) {
        ASSERT_NE(card.security().pin(reference), nullptr) << int(reference);
        EXPECT_EQ(card.security().pin(reference)->directory, (IsoPath{0x3F00, 0x6666, 0x5000}));
    }
    // The FIPS option adds to the usual layout; the ordinary 1000 files stay.
    EXPECT_NE(card.file({0x3F00, 0x6666, 0x1000, 0x0004}), nullptr);
}

TEST(ProCard, GetDataObjects) {
    struct Case {
        ProModel model;
        std::string serialAnswer, version;
    };
    const Case cases[] = {
        {ProModel::Pro16, "01 02 01 00 00 00 00 00 00 00 00 00 10 20 30 40", "04 00"},
        {ProModel::Pro32, "01 02 02 00 00 00 00 00 00 00 00 00 10 20 30 40", "04 01"},
        {ProModel::Pro42, "01 02 03 00 00 00 00 00 00 00 00 00 10 20 30 40", "04 14"},
        {ProModel::Pro42b, "01 02 03 62 00 00 00 00 00 00 00 00 10 20 30 40", "04 14"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(proProfile(c.model).name);
        ProCard card(c.model);
        // An Le of 08 on the 16-byte serial record is answered 6C 10, which gives the exact length
        // of 16. An unknown tag (01 85) or P1 (02) gives 6A 88.
        runScript(card, {
                            {"00 CA 01 81 00", c.serialAnswer + " 90 00"},
                            {"00 CA 01 82 00", c.version + " 90 00"},
                            {"00 CA 01 83 00", "00 00 90 00"},
                            {"00 CA 01 85 00", "6A 88"},
                            {"00 CA 02 81 00", "6A 88"},
                            {"00 CA 01 81 08", "6C 10"},
                        });
    }

    // The serial is the card's identity: changing it changes bytes 10 to 15 and nothing else.
    ProCard card(ProModel::Pro32);
    // The six serial bytes replace the last six of the 16-byte record (bytes 10 to 15). A serial
    // of another length, here 5 bytes, is refused with std::invalid_argument.
    card.setSerial(hex("A1 B2 C3 D4 E5 F6"));
    EXPECT_EQ(ask(card, "00 CA 01 81 00"), "01 02 02 00 00 00 00 00 00 00 A1 B2 C3 D4 E5 F6 90 00");
    EXPECT_THROW(card.setSerial(hex("01 02 03 04 05")), std::invalid_argument);
}

// GET DATA 01 83 starting with 10 is what makes the module send 80 10 00 00 at start; the card
// accepts that command in either mode.
TEST(ProCard, ModeByteAndStartCommand) {
    ProCardOptions options;
    // The mode byte comes back as the first of the two bytes of 01 83. The start command is
    // accepted only with P1 00; P1 01 gives 6A 86.
    options.modeByte = 0x10;
    ProCard card(ProModel::Pro42, options);
    runScript(card, {
                        {"00 A4 08 00 02 66 66 00",
                         "6F 18 82 01 38 85 01 00 83 02 66 66 81 02 00 00 86 08 00 00 00 00 00 00 00 00 90 00"},
                        {"00 CA 01 83 00", "10 00 90 00"},
                        {"00 A4 00 00 00",
                         "6F 18 82 01 38 85 01 00 83 02 3F 00 81 02 00 00 86 08 05 05 05 05 05 05 05 05 90 00"},
                        {"80 10 00 00", "90 00"},
                        {"80 10 01 00", "6A 86"},
                    });
    // The mode can be changed on a live card without a new ProCard.
    card.setModeByte(0x00);
    EXPECT_EQ(ask(card, "00 CA 01 83 00"), "00 00 90 00");
}

TEST(ProCard, GetChallenge) {
    ProCard card(ProModel::Pro16);
    std::set<bytes> challenges;
    // Each answer is 8 bytes plus the status word. Four entries in the set means no challenge
    // repeated.
    for (int i = 0; i < 4; ++i) {
        const bytes answer = card.transmit(hex("00 84 00 00 08"));
        ASSERT_EQ(answer.size(), 10u);
        EXPECT_EQ(statusOf(answer), 0x9000);
        const bytes challenge(answer.begin(), answer.end() - 2);
        EXPECT_EQ(card.security().challenge(), challenge);  // kept for the authentication that follows
        challenges.insert(challenge);
    }
    EXPECT_EQ(challenges.size(), 4u);
    // Le F0 asks for 240 bytes, so 242 with the status word. Le 00 means 256, so 258.
    EXPECT_EQ(card.transmit(hex("00 84 00 00 F0")).size(), 242u);  // the module's largest request
    EXPECT_EQ(card.transmit(hex("00 84 00 00 00")).size(), 258u);
    // GET CHALLENGE without Le gives 67 00, and a nonzero P2 gives 6A 86.
    EXPECT_EQ(ask(card, "00 84 00 00"), "67 00");
    EXPECT_EQ(ask(card, "00 84 00 01 08"), "6A 86");
}

TEST(ProCard, CommandsTheCardDoesNotKnow) {
    ProCard card(ProModel::Pro32);
    runScript(card, {
                        {"00 A4 04 00 08 A0 00 00 04 48 00 03 01 00", "6A 82"},  // another family's applet: none here
                        {"00 A4 04 00 07 A0 00 00 03 12 02 02 00", "6A 82"},
                        {"00 20 00 01 00", "6D 00"},
                        {"B0 CA 01 81 00", "6E 00"},
                        {"00 B0", "67 00"},        // not a command APDU
                        {"00 B0 00 00", "67 00"},  // READ BINARY without Le
                        {"00 D6 00 00", "67 00"},  // UPDATE BINARY without data
                    });
}

// A token that stops answering gives no status word at all (the host sees a transmission
// failure); when it answers again its state is unchanged.
TEST(ProCard, StopsAnswering) {
    ProCard card(ProModel::Pro42b);
    // While the card is not answering, transmit returns an empty vector even for a command it
    // would otherwise accept.
    card.setAnswering(false);
    EXPECT_FALSE(card.answering());
    EXPECT_TRUE(card.transmit(hex("00 CA 01 81 00")).empty());
    EXPECT_TRUE(card.transmit(hex("00 A4 08 0C 02 66 66")).empty());
    card.setAnswering(true);
    // Answering resumes with the same state: the serial request succeeds at once.
    EXPECT_EQ(statusOf(card.transmit(hex("00 CA 01 81 00"))), 0x9000);
}

TEST(ProCard, TestHooksForFiles) {
    ProCard card(ProModel::Pro32);
    const IsoPath pinInfo{0x3F00, 0x6666, 0x1000, 0x0004};
    // File 0004 is 20 bytes long. Offset 19 with one byte ends exactly at 20 and is accepted.
    EXPECT_TRUE(card.setFileContent(pinInfo, 0, hex("02 0A")));
    EXPECT_EQ(ask(card, "00 A4 08 0C 06 66 66 10 00 00 04"), "90 00");
    EXPECT_EQ(ask(card, "00 B0 00 00 02"), "02 0A 90 00");
    EXPECT_TRUE(card.setFileContent(pinInfo, 19, hex("FF")));
    // Two bytes at offset 19 would end at 21, past the file, so the write is refused. Offset 21 is
    // past the end even with no data, so it is refused too.
    EXPECT_FALSE(card.setFileContent(pinInfo, 19, hex("FF FF")));
    EXPECT_FALSE(card.setFileContent(pinInfo, 21, {}));
    // A DF has no content, so both writing and reading it fail.
    EXPECT_FALSE(card.setFileContent({0x3F00, 0x6666}, 0, hex("00")));
    EXPECT_FALSE(card.fileContent({0x3F00, 0x6666}));
    EXPECT_FALSE(card.fileContent({0x6666, 0x0001}));  // paths begin with 3F00
}

}  // namespace
}  // namespace zvsim::protest
