// Card answers that do not hold what they claim: file control information, the serial, the
// free memory and directory listings that run past their answer or past the response buffer.
// The module answers them as corrupted data (0x300C) or skips the applet that gave them; it
// never reads past what it received (the sanitizer build runs these too).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "pro_fixture.h"

using namespace zvhost;
using namespace e2e;
using zvsim::ProModel;

namespace {

const std::string kSelectFolder = "00 A4 08 00 08 66 66 E0 0E 0B 00 A1 B2";
const std::string kSelectFile1 = "00 A4 08 00 0A 66 66 E0 0E 0B 00 A1 B2 F0 01";

// A PRO32 token holding the container folder A1B2 with file F001 (64 bytes), answering a
// scripted card's commands until the script gives its own answer.
struct ScriptedProToken {
    ScriptedProToken() : card(ProModel::Pro32), script(card.atr()) {
        zvsim::ProFileSystem& fs = card.fileSystem();
        zvsim::IsoFile& root = fs.addDf(*fs.find(applicationPath()), 0xE00E, 0x00);
        zvsim::IsoFile& containers = fs.addDf(root, 0x0B00, 0x00);
        zvsim::IsoFile& folder = fs.addDf(containers, 0xA1B2, 0x00);
        fs.addEf(folder, 0xF001, 64, kUserPin, kUserPin);
    }
    // The next command must be this one; the token answers it.
    void forward(const std::string& command) {
        script.expectThen(zvsim::hex(command), [this](const bytes& apdu) { return card.transmit(apdu); });
    }
    void forwardConnect() {
        for (const std::string& command : proConnectCommands()) forward(command);
    }

    zvsim::ProCard card;
    ScriptedCard script;
};

// Answers a select with an FCI that holds a valid EF description of 64 bytes, padded with
// zero bytes to `size` data bytes.
bytes paddedFci(std::size_t size) {
    bytes answer = zvsim::hex("6F 1B 82 03 01 00 00 85 03 00 00 00 83 02 F0 01 81 02 00 40 86 07 01 01 01 01 01 01 01");
    answer.resize(size, 0x00);
    return zvsim::respond(answer);
}

TEST(ProCardAnswers, MalformedFileControlInformationIsCorruptedData) {
    const struct {
        const char* name;
        bytes answer;
        std::uint32_t expected;
    } cases[] = {
        {"well formed", paddedFci(29), SUPERR_SUCCESS},
        {"template longer than the answer", answerOf("6F 20 82 03 01 00 00 81 02 00 40"), SUPERR_DATA_INVALID},
        {"size item runs past its template", answerOf("6F 08 82 03 01 00 00 81 02 00"), SUPERR_DATA_INVALID},
        {"descriptor runs past its template", answerOf("6F 03 82 03 01 00 00 81 02 00 40"), SUPERR_DATA_INVALID},
        {"two-byte length past the answer", answerOf("6F FF 01 00 82 03 01 00 00 81 02 00 40"), SUPERR_DATA_INVALID},
        {"tag without a length", answerOf("6F"), SUPERR_DATA_INVALID},
        {"access item runs past the answer", answerOf("6F 0C 82 03 01 00 00 81 02 00 40 86 07 01"),
         SUPERR_DATA_INVALID},
        {"256 data bytes: the most a select takes", paddedFci(256), SUPERR_SUCCESS},
        {"257 data bytes: more than the response buffer", paddedFci(257), SUPERR_DATA_INVALID},
        {"1000 data bytes", paddedFci(1000), SUPERR_DATA_INVALID},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedProToken token;
        token.forwardConnect();
        token.forward(kSelectFolder);
        token.forward(kSelectFile1);
        token.script.expect(zvsim::hex(kSelectFile1), c.answer);

        Session session(handleOf(proModel(ProModel::Pro32).model));
        ASSERT_EQ(session.registerContext(), SUPERR_SUCCESS);
        ASSERT_EQ(describeCode(session.connect(token.script)), describeCode(SUPERR_SUCCESS)) << token.script.report();
        ASSERT_EQ(session.openFolder("A1B2"), SUPERR_SUCCESS);
        ASSERT_EQ(session.openFile(1), SUPERR_SUCCESS);
        std::uint64_t size = 0;
        EXPECT_EQ(describeCode(session.length(size)), describeCode(c.expected));
        if (c.expected == SUPERR_SUCCESS) {
            EXPECT_EQ(size, 64u);
        }
        EXPECT_TRUE(token.script.ok()) << token.script.report();
    }
}

TEST(ProCardAnswers, ASerialAnswerOfTheWrongLengthFailsTheConnect) {
    const struct {
        const char* name;
        std::size_t dataBytes;
        std::uint32_t expected;
    } cases[] = {
        {"15 bytes", 15, SUPERR_DATA_INVALID},
        {"no data", 0, SUPERR_DATA_INVALID},
        {"16 bytes", 16, SUPERR_SUCCESS},
        {"257 bytes", 257, SUPERR_DATA_INVALID},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedProToken token;
        const std::vector<std::string> connect = proConnectCommands();
        for (std::size_t i = 0; i + 1 < connect.size(); ++i) token.forward(connect[i]);
        bytes serial = testPattern(c.dataBytes);
        token.script.expect(zvsim::hex(connect.back()), zvsim::respond(serial));

        Session session(handleOf(proModel(ProModel::Pro32).model));
        ASSERT_EQ(session.registerContext(), SUPERR_SUCCESS);
        EXPECT_EQ(describeCode(session.connect(token.script)), describeCode(c.expected));
        EXPECT_TRUE(token.script.ok()) << token.script.report();
        if (c.expected != SUPERR_SUCCESS) continue;
        std::string id;
        EXPECT_EQ(session.uniqueId(id), SUPERR_SUCCESS);
        EXPECT_EQ(
            id, "ZORVIK_PRO32_" + [&] {
                std::string text;
                char digits[3];
                for (std::size_t i = 10; i < 16; ++i) {
                    std::snprintf(digits, sizeof digits, "%02x", serial[i]);
                    text += digits;
                }
                return text;
            }());
    }
}

TEST(ProCardAnswers, AFreeMemoryAnswerOfTheWrongLengthFailsTheResize) {
    const struct {
        const char* name;
        std::string answer;
        std::uint32_t expected;
    } cases[] = {
        {"one byte", "10", SUPERR_DATA_INVALID},
        {"three bytes", "10 00 00", SUPERR_DATA_INVALID},
        {"no data", "", SUPERR_DATA_INVALID},
        {"two bytes, too little room", "00 10", SUPERR_NO_SPACE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedProToken token;
        token.forwardConnect();
        token.forward(kSelectFolder);
        token.forward(kSelectFile1);
        token.forward(kSelectFile1);            // the resize selects the file
        token.forward("00 A4 08 00 02 66 66");  // and the root for the free memory
        token.script.expect("00 CA 01 8A 00", zvsim::toHex(answerOf(c.answer)));

        Session session(handleOf(proModel(ProModel::Pro32).model));
        ASSERT_EQ(session.registerContext(), SUPERR_SUCCESS);
        ASSERT_EQ(session.connect(token.script), SUPERR_SUCCESS) << token.script.report();
        ASSERT_EQ(session.openFolder("A1B2"), SUPERR_SUCCESS);
        ASSERT_EQ(session.openFile(1), SUPERR_SUCCESS);
        EXPECT_EQ(describeCode(session.chsize(100)), describeCode(c.expected));
        EXPECT_TRUE(token.script.ok()) << token.script.report();
        EXPECT_EQ(token.card.file(containerPath({0xA1B2, 0xF001}))->data.size(), 64u);
    }
}

// Listings are read only when several applets answer at connect. Here DataStore answers its
// selection as well (its components are not usable, so it cannot be probed further), and PRO
// is kept only when its listing of the container root is well formed and not empty.
struct TwoAppletToken : ProRig {
    TwoAppletToken() {
        zvsim::ProFileSystem& fs = card.fileSystem();
        zvsim::IsoFile& root = fs.addDf(*fs.find(applicationPath()), 0xE00E, 0x00);
        fs.addDf(fs.addDf(root, 0x0B00, 0x00), 0xA1B2, 0x00);
        interceptor.answer(startsWith("00 A4 04 00 08 A0 00 00 04 48 00 03 01"), answerOf(""));
    }
    std::uint32_t connectKeepingCommands() {
        std::uint32_t code = session.registerContext();
        if (code == 0) code = session.connect(recorder);
        return code;
    }
};

TEST(ProCardAnswers, AWellFormedListingKeepsTheProApplet) {
    TwoAppletToken token;
    ASSERT_EQ(describeCode(token.connectKeepingCommands()), describeCode(SUPERR_SUCCESS));
    const std::vector<std::string> sent = token.commands();
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "80 16 00 00 00"), 1) << "the directories of the root, from 0";
    ASSERT_GE(sent.size(), 4u);
    EXPECT_TRUE(commandsMatch({sent.end() - 4, sent.end()},
                              {"00 A4 08 00 02 66 66", "00 CA 01 83 00", "00 A4 00 00 00", "00 CA 01 81 00"}))
        << "PRO selected last and its serial read";
    std::string id;
    EXPECT_EQ(token.session.uniqueId(id), SUPERR_SUCCESS);
    EXPECT_EQ(id, "ZORVIK_PRO32_000010203040");
}

TEST(ProCardAnswers, AMalformedListingSkipsTheProApplet) {
    const struct {
        const char* name;
        bytes answer;
    } cases[] = {
        {"entry cut short", answerOf("6F 04 86 02 12")},
        {"template longer than the answer", answerOf("6F 06 86 02 12 34")},
        {"identifier runs past its template", answerOf("6F 04 86 04 12 34")},
        {"two-byte length past the answer", answerOf("6F FF 01 00 86 02 12 34")},
        {"257 data bytes",
         [] {
             bytes page;
             while (page.size() < 257) page.insert(page.end(), {0x6F, 0x04, 0x86, 0x02, 0x12, 0x34});
             page.resize(257);
             return zvsim::respond(page);
         }()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TwoAppletToken token;
        token.interceptor.answer(startsWith("80 16"), c.answer);
        EXPECT_NE(describeCode(token.connectKeepingCommands()), describeCode(SUPERR_SUCCESS))
            << "DataStore, the first candidate, cannot be used";
        const std::vector<std::string> sent = token.commands();
        EXPECT_EQ(token.count(0x80, 0x16), 1u);
        EXPECT_EQ(std::count(sent.begin(), sent.end(), "00 CA 01 81 00"), 0) << "PRO was kept";
    }
}

// A card whose listing never ends: the module stops after 256 entries (one per page here).
TEST(ProCardAnswers, AListingThatNeverEndsIsCutAfter256Entries) {
    TwoAppletToken token;
    token.interceptor.answer(startsWith("80 16"), answerOf("6F 04 86 02 00 01"));
    ASSERT_EQ(describeCode(token.connectKeepingCommands()), describeCode(SUPERR_SUCCESS));
    EXPECT_EQ(token.count(0x80, 0x16), 256u);
    const std::vector<std::string> sent = token.commands();
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "80 16 00 FF 00"), 1);
    EXPECT_EQ(sent.back(), "00 CA 01 81 00");
}

}  // namespace
