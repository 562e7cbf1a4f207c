// Wardshell secure messaging and chaining against a card side computed with OpenSSL.
#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <type_traits>

#include "tests/token/scripted_sender.h"
#include "tests/token/wardshell_card_side.h"
#include "token/applet_wiring.h"
#include "token/apppack/pack_java.h"
#include "token/apppack/pack_wardshell.h"
#include "token/card_exchange.h"

using namespace vuvozez;
using namespace zvtest;

namespace {

// Asks for the card's g, p and Y, with Le 00.
const bytes kParameterRequest = hex("80 48 00 80 00");
// The four-byte close with P1 P2 FF FF. The Fixture answers it with closeAnswer.
const bytes kClose = hex("80 86 FF FF");

struct Fixture {
    // The card is declared before the applet and members are built in declaration order, so
    // applet{&card} receives a card that already exists.
    ScriptedSender card;
    TestApplet applet{&card};
    DhCardSide side;
    // The parameter answer as the card sends it, cut into parts delivered through 61 xx.
    bytes parameterData;
    // Zero sends the whole parameter answer in one part. partsSent counts the parts handed out
    // since the last parameter request.
    std::size_t partSize = 0;
    std::size_t partsSent = 0;
    // The status returned to the protected command, whatever side.open decides.
    bytes protectedSW = hex("90 00");
    bytes closeAnswer = hex("90 00");
    bytes plain;
    bool macOk = false;
    int protectedCommands = 0;

    Fixture() {
        CAppletWiring::wardshell(applet);
        parameterData = side.parameters();
        card.responder = [this](const bytes& c) { return answer(c); };
    }

    // For 270 bytes in parts of 100: the first part ends in 61 64 (170 left, capped at 100), the
    // second in 61 46 (70 left), the third in 90 00.
    bytes nextPart() {
        const std::size_t size = partSize ? partSize : parameterData.size();
        const std::size_t begin = partsSent * size;
        const std::size_t n = std::min(size, parameterData.size() - begin);
        ++partsSent;
        bytes out(parameterData.begin() + begin, parameterData.begin() + begin + n);
        const std::size_t left = parameterData.size() - begin - n;
        if (left) return cat(out, {0x61, static_cast<unsigned char>(std::min<std::size_t>(left, size) & 0xFF)});
        return cat(out, hex("90 00"));
    }

    // The branch order sets the roles. Anything that is not a parameter request, a GET RESPONSE,
    // the close or an 80 86 command carrying data is treated as the protected command.
    bytes answer(const bytes& c) {
        if (c == kParameterRequest) {
            // Each new parameter request restarts the part sequence, so repeated agreements on one
            // Fixture serve the same answer again.
            partsSent = 0;
            return nextPart();
        }
        if (c.size() == 5 && c[0] == 0x00 && c[1] == 0xC0) return nextPart();
        if (c == kClose) return closeAnswer;
        if (c.size() > 5 && c[0] == 0x80 && c[1] == 0x86) return cat(side.agree(c), hex("90 00"));
        ++protectedCommands;
        macOk = side.open(c, plain);
        return protectedSW;
    }

    bytes sm(const bytes& command) {
        bytes response;
        applet.pack()->sm(command, response);
        return response;
    }
};

}  // namespace

TEST(PackWardshell, ProtectedChangeOnTheRfc2409Group) {
    Fixture f;
    const bytes command = hex("80 24 00 00 09 62 81 06 81 04 31 32 33 34");
    EXPECT_EQ(f.sm(command), hex("90 00"));
    EXPECT_TRUE(f.macOk);
    EXPECT_EQ(f.plain, hex("62 81 06 81 04 31 32 33 34"));
    // Four exchanges: parameters, host value, protected command, close.
    ASSERT_EQ(f.card.exchanges.size(), 4u);
    EXPECT_EQ(f.card.exchanges[0].command, kParameterRequest);
    // The parameter request is sent with a 1024-byte answer capacity, the host value with 258, and
    // the close with 2, which leaves room for a status word only.
    EXPECT_EQ(f.card.exchanges[0].capacity, 1024u);
    const bytes& hostValue = f.card.exchanges[1].command;
    EXPECT_EQ(bytes(hostValue.begin(), hostValue.begin() + 4), hex("80 86 00 00"));
    // Under the 1024-bit group the host value fills 128 bytes, followed by Le 00.
    EXPECT_EQ(hostValue[4], 128);
    EXPECT_EQ(hostValue.size(), 5u + 128 + 1);
    EXPECT_EQ(hostValue.back(), 0x00);
    EXPECT_EQ(f.card.exchanges[1].capacity, 258u);
    // The protected command: CLA | 0C, no Le; 9 data bytes make a 16-byte cryptogram.
    const bytes& wrapped = f.card.exchanges[2].command;
    // Nine data bytes pad to 16, so 87 11 01 plus 16 is 19 bytes; with the 10-byte 8E object, Lc
    // is 0x1D. There is no 97 object and no Le, unlike PRO.
    EXPECT_EQ(bytes(wrapped.begin(), wrapped.begin() + 8), hex("8C 24 00 00 1D 87 11 01"));
    EXPECT_EQ(wrapped.size(), 5u + 0x1D);
    EXPECT_EQ(f.card.exchanges[3].command, kClose);
    EXPECT_EQ(f.card.exchanges[3].capacity, 2u);
}

TEST(PackWardshell, CommandWithoutDataCarriesOnePaddingBlock) {
    Fixture f;
    EXPECT_EQ(f.sm(hex("80 24 00 00")), hex("90 00"));
    const bytes& wrapped = f.card.exchanges[2].command;
    // With no data there is one padding block: 87 09 01 plus 8 is 11, plus 10 is 0x15.
    EXPECT_EQ(bytes(wrapped.begin(), wrapped.begin() + 8), hex("8C 24 00 00 15 87 09 01"));
    EXPECT_TRUE(f.macOk);
    EXPECT_TRUE(f.plain.empty());
}

TEST(PackWardshell, ParametersInPartsWithLongLengths) {
    Fixture f;
    f.parameterData = f.side.parameters(0x82);  // 80 82 00 01 02, 81 82 00 80 ..., 82 82 00 80 ...
    f.partSize = 100;
    EXPECT_EQ(f.sm(hex("80 24 00 00 05 31 32 33 34 35")), hex("90 00"));
    EXPECT_TRUE(f.macOk);
    EXPECT_EQ(f.plain, hex("31 32 33 34 35"));
    // About 270 bytes of parameters in parts of 100: two GET RESPONSEs, the last one asking for what is left.
    ASSERT_GT(f.parameterData.size(), 200u);
    ASSERT_LE(f.parameterData.size(), 300u);
    const std::vector<std::string> sent = f.card.commandsHex();
    // The six commands are the parameter request, two GET RESPONSEs, the host value, the protected
    // command and the close.
    ASSERT_EQ(sent.size(), 6u);
    EXPECT_EQ(sent[1], "00 C0 00 00 64");
    // The second GET RESPONSE asks for exactly the remaining size - 200 bytes, as announced by the
    // second part's 61 xx.
    EXPECT_EQ(sent[2], hexOf({0x00, 0xC0, 0x00, 0x00, static_cast<unsigned char>(f.parameterData.size() - 200)}));
    EXPECT_EQ(f.card.exchanges[1].capacity, 1024u);
}

TEST(PackWardshell, ThousandBitPrimeAndOneByteGenerator) {
    // Values travel in the 32-bit words they use: under a 1000-bit prime that is 32 words (128
    // bytes, zero bytes in front) but for about one value in 256, which is a word or more shorter.
    // Agreements run until both values take the whole 32 words; every one is checked on the way.
    Bn prime(BN_new());
    // A fresh 1000-bit prime that is not a safe prime. It is shared by all attempts below.
    BN_generate_prime_ex(prime.get(), 1000, 0, nullptr, nullptr, nullptr);
    bool wholeWords = false;
    for (int attempt = 0; attempt < 8 && !wholeWords; ++attempt) {
        Fixture f;
        // Each attempt gives the card side the new prime and a new secret, then rebuilds the
        // parameter answer.
        f.side.p.reset(BN_dup(prime.get()));
        f.side.newSecret();
        f.parameterData = f.side.parameters();
        EXPECT_EQ(f.sm(hex("80 24 00 00 05 31 32 33 34 35")), hex("90 00"));
        EXPECT_TRUE(f.macOk);
        const bytes& hostValue = f.card.exchanges[1].command;
        // X is the host value as the card received it. Its word count times four must equal the Lc
        // the pack sent.
        const std::size_t words = (BN_num_bits(bnOf(f.side.X).get()) + 31) / 32;
        EXPECT_EQ(hostValue[4], words * 4);
        if (words == 32 && f.side.Z.size() == 128u) {
            // 1000 bits in 32 words leave the top 24 bits empty, so the first value byte is zero.
            EXPECT_EQ(hostValue[5], 0x00);
            wholeWords = true;
        }
    }
    EXPECT_TRUE(wholeWords);
}

TEST(PackWardshell, TwoAgreementsUseFreshValues) {
    Fixture f;
    f.sm(hex("80 24 00 00"));
    // Z is the shared value the card side computed.
    const bytes firstX = f.side.X, firstZ = f.side.Z;
    f.side.newSecret();
    f.parameterData = f.side.parameters();
    f.sm(hex("80 24 00 00"));
    EXPECT_NE(firstX, f.side.X);
    EXPECT_NE(firstZ, f.side.Z);
    // Even against the same card secret the host exponent differs.
    f.sm(hex("80 24 00 00"));
    const bytes thirdX = f.side.X;
    f.sm(hex("80 24 00 00"));
    EXPECT_NE(thirdX, f.side.X);
}

TEST(PackWardshell, ShortCardAnswerStopsBeforeTheProtectedCommand) {
    Fixture f;
    // With this setting the card's agreement answer is refused with 6281. Only the parameter
    // request and the host value go out: no protected command and no close.
    f.side.rLength = 31;
    EXPECT_EQ(codeOf([&] { f.sm(hex("80 24 00 00 05 31 32 33 34 35")); }), 0x6281u);
    EXPECT_EQ(f.protectedCommands, 0);
    EXPECT_EQ(f.card.exchanges.size(), 2u);
}

TEST(PackWardshell, UnsoundParametersAreRefusedBeforeAnyKey) {
    const Bn p = rfc2409Prime1024();
    const bytes pBytes = bytesOf(p.get());
    Bn pMinusOne(BN_dup(p.get()));
    BN_sub_word(pMinusOne.get(), 1);
    const bytes pm1 = bytesOf(pMinusOne.get());
    // Thirty-nine FF bytes form an odd value, so only its size can make it fail. It is also
    // refused with a leading zero byte, so that zero is not counted towards the size.
    bytes p39(39, 0xFF);  // odd, 39 significant bytes
    bytes pPadded40 = cat(hex("00"), p39);
    struct Case {
        const char* name;
        bytes g, p, Y;
    };
    const bytes two = hex("02"), good = hex("0123456789");
    const Case cases[] = {
        {"Y = 0", two, pBytes, hex("00")},
        {"Y = 1", two, pBytes, hex("01")},
        {"Y = p - 1", two, pBytes, pm1},
        {"Y = p", two, pBytes, pBytes},
        {"Y > p", two, pBytes, cat(hex("01"), pBytes)},
        {"g = 1", hex("01"), pBytes, good},
        {"g = 0", hex("00"), pBytes, good},
        {"g = p", pBytes, pBytes, good},
        {"p even", two, pm1, good},
        {"p of 39 bytes", two, p39, good},
        {"p of 39 bytes behind a zero", two, pPadded40, good},
        {"p empty", two, bytes(), good},
    };
    for (const Case& c : cases) {
        Fixture f;
        // The usual items are g under 80, p under 81 and Y under 82, each built with tlv.
        f.parameterData = cat(cat(tlv(0x80, c.g), tlv(0x81, c.p)), tlv(0x82, c.Y));
        EXPECT_EQ(codeOf([&] { f.sm(hex("80 24 00 00 05 31 32 33 34 35")); }), 0x6281u) << c.name;
        // Rejection happens while reading the parameters: only the parameter request was
        // exchanged, and no key was derived or used.
        EXPECT_EQ(f.card.exchanges.size(), 1u) << c.name;
        EXPECT_EQ(f.protectedCommands, 0) << c.name;
    }
}

TEST(PackWardshell, MalformedParameterAnswersAreRefused) {
    Fixture reference;
    const bytes g = tlv(0x80, hex("02")), p = tlv(0x81, bytesOf(reference.side.p.get())),
                Y = tlv(0x82, reference.side.Y);
    const std::vector<std::pair<const char*, bytes>> cases = {
        {"no Y", cat(g, p)},
        {"length byte 80", cat(cat(g, p), cat(hex("82 80"), reference.side.Y))},
        {"length byte 85", cat(cat(g, p), hex("82 85 00 00 00 00 80"))},
        {"Y longer than the answer", cat(cat(g, p), hex("82 81 90 01 02"))},
        {"truncated length", cat(cat(g, p), hex("82 82 00"))},
        {"empty", bytes()},
    };
    for (const auto& c : cases) {
        Fixture f;
        f.parameterData = c.second;
        EXPECT_EQ(codeOf([&] { f.sm(hex("80 24 00 00")); }), 0x6281u) << c.first;
        EXPECT_EQ(f.card.exchanges.size(), 1u) << c.first;
    }
    // Items in another order and with other items between them are found.
    Fixture f;
    // Y comes first, an unknown 05 item sits between, and g comes last. The agreement must still
    // find all three.
    f.parameterData = cat(cat(cat(tlv(0x82, f.side.Y), tlv(0x05, hex("AA"))), p), g);
    EXPECT_EQ(f.sm(hex("80 24 00 00")), hex("90 00"));
    EXPECT_TRUE(f.macOk);
}

// A parameter tag is one byte, or two or three bytes when the first is 1F: items with one-byte tags
// whose low five bits are set (3F, 5F, 9F) are skipped like any other; a 1F tag is read to its end.
TEST(PackWardshell, ParameterTagsFollowTheirOwnRule) {
    struct Case {
        const char* name;
        bytes before;  // items before g, p and Y
        bytes after;   // items after them
        std::uint64_t code;
    };
    const Case cases[] = {
        {"3F 05", hex("3F 05 01 02 03 04 05"), {}, 0},
        {"5F 02 and 9F 00", hex("5F 02 AA BB 9F 00"), {}, 0},
        {"7F 81 02", hex("7F 81 02 80 01"), {}, 0},  // a one-byte tag whose value looks like an item 80
        {"1F 21: a two-byte tag", hex("1F 21 01 80"), {}, 0},
        {"1F 81 01: a three-byte tag", hex("1F 81 01 02 81 01"), {}, 0},
        {"1F 00", hex("1F 00 01 00"), {}, 0x6281},
        {"1F 80", hex("1F 80 01 00"), {}, 0x6281},
        {"1F 1E", hex("1F 1E 01 00"), {}, 0x6281},
        {"1F 81 81: a fourth tag byte", hex("1F 81 81 01 01 00"), {}, 0x6281},
        {"1F at the end", {}, hex("1F"), 0x6281},
        {"a tag without its length at the end", {}, hex("3F"), 0x6281},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        const bytes items = cat(cat(tlv(0x80, hex("02")), tlv(0x81, bytesOf(f.side.p.get()))), tlv(0x82, f.side.Y));
        f.parameterData = cat(cat(c.before, items), c.after);
        EXPECT_EQ(codeOf([&] { f.sm(hex("80 24 00 00")); }), c.code);
        // A refused answer stops after the parameter request. An accepted one runs all four
        // exchanges, and the good MAC shows the real g, p and Y were used.
        if (c.code) {
            EXPECT_EQ(f.card.exchanges.size(), 1u);
        } else {
            EXPECT_EQ(f.card.exchanges.size(), 4u);
            EXPECT_TRUE(f.macOk) << "the card's g, p and Y were taken";
        }
    }
    // The first item of each tag counts; a second one after it does not replace it.
    Fixture f;
    // A second 82 item with value 05 follows the real Y. If it replaced Y, the keys would differ
    // and the MAC check would fail.
    f.parameterData = cat(cat(cat(tlv(0x80, hex("02")), tlv(0x81, bytesOf(f.side.p.get()))), tlv(0x82, f.side.Y)),
                          tlv(0x82, hex("05")));
    EXPECT_EQ(f.sm(hex("80 24 00 00")), hex("90 00"));
    EXPECT_TRUE(f.macOk);
}

TEST(PackWardshell, RefusedProtectedCommandStillCloses) {
    Fixture f;
    f.protectedSW = hex("69 82");
    // The card's 69 82 to the protected command is returned as the answer rather than raised, and
    // the close is still sent afterwards.
    EXPECT_EQ(f.sm(hex("80 24 00 00 05 31 32 33 34 35")), hex("69 82"));
    ASSERT_EQ(f.card.exchanges.size(), 4u);
    EXPECT_EQ(f.card.exchanges[3].command, kClose);
}

TEST(PackWardshell, CloseFailureNeverUndoesTheProtectedCommand) {
    for (const char* close : {"6A 88", "69 85"}) {
        Fixture f;
        f.closeAnswer = hex(close);
        // Close answers of 6A 88 or 69 85 do not change the 90 00 already received for the
        // protected command.
        EXPECT_EQ(f.sm(hex("80 24 00 00 05 31 32 33 34 35")), hex("90 00")) << close;
        EXPECT_EQ(f.card.exchanges.size(), 4u);
    }
}

TEST(PackWardshell, CardRefusalsOfTheAgreementRaise) {
    {
        Fixture f;
        f.card.expect("80 48 00 80 00", "6A 82");
        // A refused parameter request raises the card's own status, and nothing else is sent.
        EXPECT_EQ(codeOf([&] { f.sm(hex("80 24 00 00")); }), 0x6A82u);
        EXPECT_EQ(f.card.exchanges.size(), 1u);
    }
    {
        Fixture f;
        f.card.expect("80 48 00 80 00", hexOf(cat(f.parameterData, hex("90 00"))));
        f.card.expectPrefix("80 86 00 00", "6B 00");  // Wardshell dialect: 6B00 is 6A84
        // The card's 6B 00 to the host value surfaces as 0x6400, and no protected command follows.
        EXPECT_EQ(codeOf([&] { f.sm(hex("80 24 00 00")); }), 0x6400u);
        EXPECT_EQ(f.card.exchanges.size(), 2u);
    }
}

TEST(PackWardshell, TooLongForOneProtectedCommand) {
    Fixture f;
    bytes command = hex("80 24 00 00 F0");
    command.insert(command.end(), 0xF0, 0x31);
    // 240 bytes pad to 248, so the 87 object would be 3 + 248 = 251 bytes; with 10 for 8E it
    // reaches 261, past one-byte Lc. The refusal comes before even the parameter request.
    EXPECT_EQ(codeOf([&] { f.sm(command); }), 0x6B00u);
    EXPECT_TRUE(f.card.exchanges.empty());
    // 239 bytes still fit: a 240-byte cryptogram, Lc 253.
    command = hex("80 24 00 00 EF");
    command.insert(command.end(), 0xEF, 0x31);
    EXPECT_EQ(f.sm(command), hex("90 00"));
    // 239 bytes pad to 240: 3 bytes of 87 length 01, 240 of cryptogram and 10 of the 8E object
    // give 253.
    EXPECT_EQ(f.card.exchanges[2].command[4], 253);
    EXPECT_TRUE(f.macOk);
}

TEST(PackWardshell, ChainSplitsLongCommands) {
    ScriptedSender card;
    TestApplet applet(&card);
    CAppletWiring::wardshell(applet);
    bytes data(300);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i);
    // The header is followed by 00 01 2C, an extended Lc of 300.
    bytes command = cat(hex("80 E0 00 00 00 01 2C"), data);  // extended Lc 300
    // Every part but the last sets the CLA chaining bit (80 becomes 90) and carries 255 bytes.
    const bytes first = cat(hex("90 E0 00 00 FF"), bytes(data.begin(), data.begin() + 255));
    // The last part carries the remaining 45 bytes (0x2D) with the original CLA and an Le of 00.
    const bytes last = cat(cat(hex("80 E0 00 00 2D"), bytes(data.begin() + 255, data.end())), hex("00"));
    // The last part's 61 03 triggers a GET RESPONSE for 3, and its data is joined to AA BB.
    card.expect(first, hex("90 00")).expect(last, hex("AA BB 61 03")).expect("00 C0 00 00 03", "CC DD EE 90 00");
    bytes response;
    applet.pack()->chain(command, response);
    EXPECT_EQ(response, hex("AA BB CC DD EE 90 00"));
    // Zero pending means every scripted step was consumed, in order.
    EXPECT_EQ(card.pending(), 0u);
    for (const auto& e : card.exchanges) EXPECT_EQ(e.capacity, 1024u);
}

TEST(PackWardshell, ChainAnswers) {
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, const char*>> script;
        const char* response;
        std::uint64_t code;
    };
    const Case cases[] = {
        {"plain", {{"80 30 38 00 00", "D2 02 00 01 90 00"}}, "D2 02 00 01 90 00", 0},
        {"61 10", {{"80 30 38 00 00", "61 10"}, {"00 C0 00 00 10", "D2 02 00 01 90 00"}}, "D2 02 00 01 90 00", 0},
        {"error", {{"80 30 38 00 00", "6A 82"}}, "", 0x6A82},
        {"error after 61", {{"80 30 38 00 00", "01 61 01"}, {"00 C0 00 00 01", "6F 00"}}, "", 0x6F00},
        {"61 without progress", {{"80 30 38 00 00", "01 61 01"}, {"00 C0 00 00 01", "61 01"}}, "", 0x6281},
        // A last GET RESPONSE that brings no data and 90 00 ends the chain.
        {"empty final answer", {{"80 30 38 00 00", "01 02 61 05"}, {"00 C0 00 00 05", "90 00"}}, "01 02 90 00", 0},
        {"empty final answer after two parts",
         {{"80 30 38 00 00", "61 02"}, {"00 C0 00 00 02", "D2 02 61 04"}, {"00 C0 00 00 04", "90 00"}},
         "D2 02 90 00",
         0},
        {"empty first answer", {{"80 30 38 00 00", "90 00"}}, "90 00", 0},
        {"6B 00 dialect", {{"80 30 38 00 00", "6B 00"}}, "", 0x6400},
    };
    for (const Case& c : cases) {
        ScriptedSender card;
        TestApplet applet(&card);
        CAppletWiring::wardshell(applet);
        for (const auto& step : c.script) card.expect(step.first, step.second);
        bytes response;
        // A zero code means no exception. The response is only compared in that case.
        EXPECT_EQ(codeOf([&] { applet.pack()->chain(hex("80 30 38 00 00"), response); }), c.code) << c.name;
        if (!c.code) {
            EXPECT_EQ(response, hex(c.response)) << c.name;
        }
        EXPECT_EQ(card.pending(), 0u) << c.name;
    }
}

// The chained answer may be a plaintext: every buffer that holds it on its way is a wiping one, and
// the caller's buffer receives exactly the answer, whatever it held before.
static_assert(std::is_same<decltype(Exchange(nullptr, bytes())), SecretBytes>::value, "answers are wiped");
static_assert(std::is_same<decltype(ExchangeData(nullptr, bytes())), SecretBytes>::value, "answers are wiped");
static_assert(std::is_same<decltype(Transmit(nullptr, bytes())), SecretBytes>::value, "answers are wiped");
static_assert(std::is_same<decltype(JavaSmUnwrap(bytes(), bytes(), bytes(), bytes())), SecretBytes>::value,
              "the unwrapped answer is wiped");

TEST(PackWardshell, ChainReplacesWhatTheCallersBufferHeld) {
    ScriptedSender card;
    TestApplet applet(&card);
    CAppletWiring::wardshell(applet);
    card.expect("80 30 38 00 00", "11 22 61 02").expect("00 C0 00 00 02", "33 44 90 00");
    // The buffer starts with 1024 bytes of AA, and chain must replace them rather than append to
    // them.
    SecretBytes response(1024, 0xAA);
    applet.pack()->chain(hex("80 30 38 00 00"), response);
    EXPECT_EQ(response, hex("11 22 33 44 90 00"));
}

TEST(PackWardshell, EndlessGetResponseStopsAt64KiB) {
    ScriptedSender card;
    TestApplet applet(&card);
    CAppletWiring::wardshell(applet);
    // Every answer carries 255 data bytes and announces 255 more, so only the size limit can end
    // the chain.
    card.responder = [](const bytes&) { return cat(bytes(255, 0xD2), hex("61 FF")); };
    bytes response;
    EXPECT_EQ(codeOf([&] { applet.pack()->chain(hex("80 30 38 00 00"), response); }), 0x6281u);
    // 257 answers of 255 bytes reach 65535; the next one would pass 64 KiB.
    EXPECT_EQ(card.exchanges.size(), 258u);
    EXPECT_LE(response.size(), CPackWardshell::kMaxChainData);
}

TEST(PackWardshell, ShortOrMalformedCommandsRaise) {
    ScriptedSender card;
    TestApplet applet(&card);
    CAppletWiring::wardshell(applet);
    bytes response;
    // A two-byte command lacks a full header. Lc 05 followed by one data byte is short. Both raise
    // 6B00 without reaching the card.
    EXPECT_EQ(codeOf([&] { applet.pack()->chain(hex("80 30"), response); }), 0x6B00u);
    EXPECT_EQ(codeOf([&] { applet.pack()->sm(hex("80 24 00 00 05 31"), response); }), 0x6B00u);
    EXPECT_TRUE(card.exchanges.empty());
}

// Not a check of speed: the module's CPU time for one agreement (two 160-bit exponentiations on
// the 1024-bit group, the keys, the cryptogram and the MAC) beside two BN_mod_exp of the same
// size. The card here answers from prepared bytes, so its own work is not in the figure.
TEST(PackWardshell, AgreementCpuBesideOpenSsl) {
    DhCardSide side;
    const bytes parameters = side.parameters();
    ScriptedSender card;
    TestApplet applet(&card);
    CAppletWiring::wardshell(applet);
    card.responder = [&](const bytes& c) {
        if (c == kParameterRequest) return cat(parameters, hex("90 00"));
        // The card's agreement value is a fixed 32 bytes of 5A and every other command gets 90 00,
        // so the timing covers the module's work alone.
        if (c.size() > 5 && c[0] == 0x80 && c[1] == 0x86) return cat(bytes(32, 0x5A), hex("90 00"));
        return hex("90 00");
    };
    auto cpuMicroseconds = [] {
        timespec now{};
        // This measures CPU time of the calling thread only, so card and scheduler waits are not
        // counted.
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) / 1e3;
    };
    const int rounds = 20;
    bytes response;
    double start = cpuMicroseconds();
    for (int i = 0; i < rounds; ++i) applet.pack()->sm(hex("80 24 00 00 09 62 81 06 81 04 31 32 33 34"), response);
    const double moduleTime = (cpuMicroseconds() - start) / rounds;
    EXPECT_EQ(response, hex("90 00"));
    EXPECT_EQ(card.exchanges.size(), 4u * rounds);

    BN_CTX* ctx = BN_CTX_new();
    Bn result(BN_new()), exponent(BN_new());
    start = cpuMicroseconds();
    for (int i = 0; i < rounds; ++i) {
        // A fresh random 160-bit exponent each round, used for g^x mod p and then Y^x mod p, the
        // two powers one agreement takes.
        BN_rand(exponent.get(), 160, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY);
        BN_mod_exp(result.get(), side.g.get(), exponent.get(), side.p.get(), ctx);
        BN_mod_exp(result.get(), bnOf(side.Y).get(), exponent.get(), side.p.get(), ctx);
    }
    const double opensslTime = (cpuMicroseconds() - start) / rounds;
    BN_CTX_free(ctx);
    // The two figures go into the test's recorded properties as whole microseconds. Nothing checks
    // them against a limit.
    RecordProperty("module_agreement_cpu_us", static_cast<int>(moduleTime));
    RecordProperty("openssl_two_modexp_cpu_us", static_cast<int>(opensslTime));
    std::printf(
        "[ CPU      ] one key agreement, 1024-bit group, 160-bit exponent: module %.0f us; "
        "OpenSSL BN_mod_exp x2 %.0f us; ratio %.1f\n",
        moduleTime, opensslTime, moduleTime / opensslTime);
}
