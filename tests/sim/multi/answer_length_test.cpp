// How the virtual GOST and DataStore applets answer the length a command asks for: a command
// without data or Le (case 1) gets no data, an Le shorter than the answer gets 6C and the exact
// length, and the commands as the module sends them get their whole answers. The GOST list answers
// every object at once, however many there are.
#include <gtest/gtest.h>

#include "sim/multi/applet_tokens.h"

namespace {

using namespace zvsim;

const char kSelectGost[] = "00 A4 04 00 0A A0 00 00 04 48 01 01 01 06 02";
const char kSelectDataStore[] = "00 A4 04 00 08 A0 00 00 04 48 00 03 01";

struct Case {
    const char* name;
    const char* select;
    const char* command;
    std::uint16_t statusWord;
    std::size_t dataLength;
};

TEST(AppletAnswerLength, CaseOneShortLeAndTheModulesForms) {
    const std::vector<Case> cases = {
        // GOST status record (24 bytes).
        {"GOST status, the module's Le 00", kSelectGost, "80 15 10 00 00", 0x9000, 24},
        {"GOST status, Le 24", kSelectGost, "80 15 10 00 18", 0x9000, 24},
        {"GOST status, Le 16", kSelectGost, "80 15 10 00 10", 0x6C18, 0},
        {"GOST status, case 1", kSelectGost, "80 15 10 00", 0x9000, 0},
        {"GOST status, extended Le 16", kSelectGost, "80 15 10 00 00 00 10", 0x6C18, 0},
        // GOST list of a blank applet: a leading byte and a zero count.
        {"GOST list, the module's Le 00", kSelectGost, "80 12 10 00 00", 0x9000, 3},
        {"GOST list, Le 2", kSelectGost, "80 12 10 00 02", 0x6C03, 0},
        {"GOST list, case 1", kSelectGost, "80 12 10 00", 0x9000, 0},
        // DataStore status record (30 bytes).
        {"DataStore status, the module's Le 1E", kSelectDataStore, "80 30 30 00 1E", 0x9000, 30},
        {"DataStore status, Le 00", kSelectDataStore, "80 30 30 00 00", 0x9000, 30},
        {"DataStore status, Le 16", kSelectDataStore, "80 30 30 00 10", 0x6C1E, 0},
        {"DataStore status, case 1", kSelectDataStore, "80 30 30 00", 0x9000, 0},
    };
    for (const Case& c : cases) {
        std::unique_ptr<Token> card = freshAppletToken(0, kGostApplet | kDataStoreApplet, {});
        ASSERT_EQ(statusOf(card->transmit(hex(c.select))), 0x9000) << c.name;
        const bytes answer = card->transmit(hex(c.command));
        ASSERT_GE(answer.size(), 2u) << c.name;
        EXPECT_EQ(statusOf(answer), c.statusWord) << c.name;
        EXPECT_EQ(answer.size() - 2, c.dataLength) << c.name;
    }
}

// The DataStore list: a command without Le gets no records (the host harness gives the module's list
// the Le of its 256-byte buffer); a shorter Le than the records is refused with 6C xx, a long enough
// one gets them.
TEST(AppletAnswerLength, DataStoreListRecordsWithinTheLe) {
    std::unique_ptr<Token> card = freshAppletToken(0, kDataStoreApplet, {});
    DataStoreApplet& applet = *dataStoreApplet(*card);
    for (std::uint16_t number = 1; number <= 3; ++number) applet.objects()[number].code = 0xF1;
    ASSERT_EQ(statusOf(card->transmit(hex(kSelectDataStore))), 0x9000);
    const struct {
        const char* command;
        std::uint16_t statusWord;
        std::size_t dataLength;
    } cases[] = {
        {"80 20 60 00 02 00 00", 0x9000, 0},     {"80 20 60 00 02 00 00 00", 0x9000, 21},
        {"80 20 60 00 02 00 00 15", 0x9000, 21}, {"80 20 60 00 02 00 00 14", 0x6C15, 0},
        {"80 20 60 00 02 00 03 07", 0x9000, 7},
    };
    for (const auto& c : cases) {
        const bytes answer = card->transmit(hex(c.command));
        EXPECT_EQ(statusOf(answer), c.statusWord) << c.command;
        EXPECT_EQ(answer.size() - 2, c.dataLength) << c.command;
    }
}

// Objects are limited by the memory alone, and the list answers all of them in one answer to Le 00.
TEST(AppletAnswerLength, TheGostListAnswersAHundredObjectsAtOnce) {
    std::unique_ptr<Token> card = freshAppletToken(0, kGostApplet, {});
    ASSERT_EQ(statusOf(card->transmit(hex(kSelectGost))), 0x9000);
    for (int i = 1; i <= 100; ++i) {
        const bytes answer = card->transmit(hex("80 12 20 00 01 04 00"));
        ASSERT_EQ(statusOf(answer), 0x9000) << i;
        ASSERT_EQ(answer.size(), 4u);
        EXPECT_EQ(answer[0] << 8 | answer[1], i);
    }
    const bytes list = card->transmit(hex("80 12 10 00 00"));
    ASSERT_EQ(statusOf(list), 0x9000);
    ASSERT_EQ(list.size(), 3u + 300 + 2);
    EXPECT_EQ(list[1] << 8 | list[2], 100);
    // The state keeps them.
    const std::unique_ptr<Token> back = loadAppletToken(saveAppletToken(*card));
    EXPECT_EQ(gostApplet(*back)->objects().size(), 100u);
}

// The moments where a lost answer leaves the module to ask the card: after the delete of a private
// file's data object the GOST list shows the file object alone; a DataStore commit as a new object
// under a parent and code that an object already has answers 67 08 and stores nothing.
TEST(AppletMoments, TheGostListAfterADataObjectsDeleteAndTheDataStoreCommitOfAnExistingObject) {
    std::unique_ptr<Token> card = freshAppletToken(0, kGostApplet | kDataStoreApplet, {});
    ASSERT_EQ(statusOf(card->transmit(hex(kSelectGost))), 0x9000);
    ASSERT_EQ(statusOf(card->transmit(hex("80 10 20 00 0A 01 08 31 32 33 34 35 36 37 38"))), 0x9000);
    ASSERT_EQ(card->transmit(hex("80 12 20 00 01 04 00")), hex("00 01 90 00"));
    ASSERT_EQ(card->transmit(hex("80 12 20 00 01 04 00")), hex("00 02 90 00"));
    ASSERT_EQ(statusOf(card->transmit(hex("80 12 30 00 02 00 02 00"))), 0x9000);
    EXPECT_EQ(card->transmit(hex("80 12 10 00 00")), hex("00 00 01 00 01 04 90 00"));

    ASSERT_EQ(statusOf(card->transmit(hex(kSelectDataStore))), 0x9000);
    ASSERT_EQ(statusOf(card->transmit(hex("80 10 10 00 0A 00 08 31 32 33 34 35 36 37 38"))), 0x9000);
    ASSERT_EQ(statusOf(card->transmit(hex("80 20 10 00 02 00 00 00"))), 0x9000);
    ASSERT_EQ(card->transmit(hex("80 20 50 00 04 01 00 3F 3F 00")), hex("00 01 90 00"));
    for (const char* size : {"00 40", "00 64"}) {
        ASSERT_EQ(statusOf(card->transmit(hex(std::string("80 20 10 00 02 ") + size + " 00"))), 0x9000);
        const bytes answer = card->transmit(hex("80 20 50 00 04 01 01 01 F1 00"));
        EXPECT_EQ(answer, std::string(size) == "00 40" ? hex("00 02 90 00") : hex("67 08")) << size;
    }
    EXPECT_EQ(dataStoreApplet(*card)->objects().size(), 2u);
    EXPECT_EQ(dataStoreApplet(*card)->objects().at(2).data.size(), 0x40u);
}

}  // namespace
