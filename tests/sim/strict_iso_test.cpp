// The virtual cards as a strict ISO/IEC 7816-4 client meets them: a command without Le gets no
// data, a frame of no valid length form answers 67 00, an Le shorter than the answer gets 6C xx
// (the R2 card too, in its reversed status word), and READ BINARY with a short file identifier is
// refused. Each family keeps its own status words.
#include <gtest/gtest.h>

#include "sim/registry.h"

namespace zvsim {
namespace {

std::unique_ptr<Token> freshCard(const char* handleFunction, const char* applets = "") {
    const VirtualCardRow* row = findVirtualCard(handleFunction, applets);
    if (!row) return nullptr;
    std::unique_ptr<Token> card = row->fresh({});
    card->reset();
    return card;
}

struct Step {
    const char* command;
    const char* answer;  // the whole answer; a trailing " *" matches any data before the status word
};

::testing::AssertionResult answers(Token& card, const Step& step) {
    const bytes answer = card.transmit(hex(step.command));
    std::string expected = step.answer;
    const bool anyData = expected.size() > 2 && expected.compare(0, 2, "* ") == 0;
    if (anyData) expected = expected.substr(2);
    const bytes wanted = hex(expected);
    const bool matches = anyData ? answer.size() > wanted.size() &&
                                       std::equal(wanted.begin(), wanted.end(), answer.end() - wanted.size())
                                 : answer == wanted;
    if (matches) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << step.command << " answered " << toHex(answer) << ", not " << step.answer;
}

void run(Token& card, std::initializer_list<Step> steps) {
    for (const Step& step : steps) EXPECT_TRUE(answers(card, step));
}

TEST(StrictIso, ProCardAnswersDataOnlyToAnLe) {
    auto card = freshCard("zorvik_pro32_media_get_handle");
    ASSERT_TRUE(card);
    run(*card, {
                   {"00 A4 00 00", "90 00"},                         // SELECT MF as case 1: no data
                   {"00 A4 00 00 00", "* 90 00"},                    // with Le: the FCI
                   {"00 A4 08 00 02 66 66", "90 00"},                // case 3: no data
                   {"00 A4 08 00 02 66 66 00", "* 90 00"},           // case 4: the FCI
                   {"00 A4 08 00 00 00 02 66 66 00 00", "* 90 00"},  // extended case 4
                   {"00 A4 08 00 02 66 66 00 00", "67 00"},          // short Lc, two-byte Le: no valid form
                   {"00 A4 00 00 00 00 00", "* 90 00"},              // extended case 2: the MF
                   {"00 A4 08 00 03 66 66", "67 00"},                // Lc says more than follows
                   {"00 A4", "67 00"},
                   {"00 B0 81 00 08", "6A 86"},  // READ BINARY with a short file id
               });
}

TEST(StrictIso, ProCardAnswers6CWithTheExactLength) {
    auto card = freshCard("zorvik_pro32_media_get_handle");
    ASSERT_TRUE(card);
    const bytes full = card->transmit(hex("00 A4 08 00 02 66 66 00"));
    ASSERT_GT(full.size(), 3u);
    const bytes refused = card->transmit(hex("00 A4 08 00 02 66 66 01"));
    EXPECT_EQ(toHex(refused), toHex(bytes{0x6C, static_cast<std::uint8_t>(full.size() - 2)}));
}

TEST(StrictIso, WardshellReadBinaryRefusesAShortFileIdentifier) {
    auto card = freshCard("olvani_wardshell_media_get_handle");
    ASSERT_TRUE(card);
    run(*card, {
                   {"00 A4 04 00 0C A0 00 00 01 64 4B 41 5A 45 4E 00 01", "90 00"},
                   {"00 B0 9F 00 08", "6A 86"},
                   {"00 A4 08", "67 00"},
               });
}

TEST(StrictIso, R2CardRefusesAShortLeAndGivesNoDataWithoutOne) {
    auto card = freshCard("zorvik_r2_media_get_handle");
    ASSERT_TRUE(card);
    // The R2 card reverses SW1 and SW2 on the wire: 6C 13 travels as 13 6C.
    run(*card, {
                   {"00 DA 00 00 01 00 00", "* 00 90"},  // the 19-byte configuration record
                   {"00 DA 00 00 01 00 05", "13 6C"},
                   {"00 DA 00 00 01 00", "00 90"},  // case 3: no data
                   {"00 A4 00 00 04 00 01 00 3F 08", "* 00 90"},
                   {"00 A4 00 00 04 00 01 00 3F 04", "08 6C"},
                   {"00 D2 00 00 03 00 04 02 00", "* 00 90"},
                   {"00 D2 00 00 03 00 04 02 01", "02 6C"},  // two count bytes of an empty list
               });
    const bytes configuration = card->transmit(hex("00 DA 00 00 01 00 00"));
    EXPECT_EQ(configuration.size(), 19u + 2u);
}

TEST(StrictIso, JavaAndZovevGiveNoDataWithoutLe) {
    for (const char* applets : {"java", "zovev"}) {
        SCOPED_TRACE(applets);
        auto card = freshCard("zorvik_java_10_media_get_handle", applets);
        ASSERT_TRUE(card);
        const char* select = std::string(applets) == "java" ? "00 A4 04 00 07 A0 00 00 03 12 02 02"
                                                            : "00 A4 04 00 08 A0 00 00 04 48 00 04 01";
        const char* challenge = std::string(applets) == "java" ? "80 17 00 00" : "80 12 00 00";
        EXPECT_TRUE(answers(*card, {select, "90 00"}));
        EXPECT_TRUE(answers(*card, {(std::string(challenge) + " 08").c_str(), "* 90 00"}));
        const bytes refused = card->transmit(hex(challenge));  // GET CHALLENGE needs its Le
        EXPECT_TRUE(refused.size() == 2 && refused[0] == 0x67) << toHex(refused);
        const bytes capped = card->transmit(hex(std::string(challenge) + " 00 FF FF"));
        EXPECT_EQ(capped.size(), 256u + 2u);
    }
}

}  // namespace
}  // namespace zvsim
