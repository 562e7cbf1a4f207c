// Java and Zovev secure messaging checked against a card side computed with OpenSSL directly.
#include <gtest/gtest.h>

#include <functional>

#include "tests/token/java_openssl.h"
#include "tests/token/scripted_sender.h"
#include "token/applet_wiring.h"
#include "token/apppack/pack_java.h"

using namespace vuvozez;
using zvtest::cat;
using zvtest::cbcMac;
using zvtest::codeOf;
using zvtest::des3Cbc;
using zvtest::hex;
using zvtest::hexOf;
using zvtest::pad;
using zvtest::randomBytes;
using zvtest::ScriptedSender;

namespace {

// Builds a tag-length-value item. A length below FF takes one byte, while FF and above take FF and
// then two big-endian bytes, so a 264-byte value gives 32 FF 01 08.
bytes object(unsigned char tag, const bytes& value) {
    bytes out = {tag};
    if (value.size() < 0xFF) {
        out.push_back(static_cast<unsigned char>(value.size()));
    } else {
        out.push_back(0xFF);
        out.push_back(static_cast<unsigned char>(value.size() >> 8));
        out.push_back(static_cast<unsigned char>(value.size()));
    }
    return cat(out, value);
}

// The card side of the protected format: checks every protected command and answers in kind.
struct SmCard {
    // Slots 1 to 4 hold random 24-byte keys and slot 0 stays empty. Key 1 decrypts the command
    // data, key 2 checks the command MAC, key 3 encrypts the response data and key 4 makes the
    // response MAC.
    bytes keys[5];
    // This is Java's challenge instruction; the fixture sets 12 for Zovev.
    unsigned char challengeIns = 0x17;
    bytes challenge = randomBytes(8);
    // What the card answers to the next protected command.
    bytes responseData;
    bytes statusWord = hex("90 00");
    bool corruptResponseMac = false;
    std::function<void(bytes& r)> editResponse;       // before the card's MAC
    std::function<void(bytes& answer)> tamperAnswer;  // after it
    // What it saw.
    bytes plainData;
    bytes header;
    std::size_t expectedLength = 0;
    std::size_t lcLength = 0;
    std::size_t cryptogramLength = 0;
    bool macOk = false;

    SmCard() {
        for (int i = 1; i <= 4; ++i) keys[i] = randomBytes(24);
    }

    bytes answer(const bytes& command) {
        // Only the exact challenge command gets the eight challenge bytes; any other command is
        // parsed as protected.
        if (command == bytes{0x80, challengeIns, 0x01, 0x00, 0x08}) return cat(challenge, hex("90 00"));
        return protectedAnswer(command);
    }

    bytes protectedAnswer(const bytes& command) {
        header.assign(command.begin(), command.begin() + 4);
        // A first length byte of 00 means an extended Lc of 00 high low, so the body starts at
        // offset 7 and lcLength becomes 3 instead of 1.
        std::size_t lc = command[4], start = 5;
        if (lc == 0) {
            lc = (command[5] << 8) | command[6];
            start = 7;
        }
        lcLength = start - 4;
        // The body must be followed by exactly the two bytes of Le'.
        EXPECT_EQ(command.size(), start + lc + 2);
        expectedLength = (command[command.size() - 2] << 8) | command.back();
        const bytes body(command.begin() + start, command.begin() + start + lc);
        // Objects in their order: 32, 22, 34, 33, 0D.
        std::size_t i = 0;
        // Reads the item at i, checks its tag and follows the FF long form; at() throws if an item
        // runs past the body.
        auto next = [&](unsigned char tag) {
            EXPECT_EQ(body.at(i), tag);
            std::size_t length = body.at(i + 1), headerLength = 2;
            if (length == 0xFF) {
                length = (body.at(i + 2) << 8) | body.at(i + 3);
                headerLength = 4;
            }
            const bytes value(body.begin() + i + headerLength, body.begin() + i + headerLength + length);
            i += headerLength + length;
            return value;
        };
        const bytes cryptogram = next(0x32), iv = next(0x22), fixed = next(0x34), hostRandom = next(0x33),
                    mac = next(0x0D);
        // Nothing may follow the MAC item.
        EXPECT_EQ(i, body.size());
        EXPECT_EQ(iv.size(), 8u);
        EXPECT_EQ(fixed, hex("01 3E"));
        EXPECT_EQ(hostRandom.size(), 8u);
        cryptogramLength = cryptogram.size();

        // The MAC covers the command up to the body's end with the incremented challenge in its place.
        bytes incremented = challenge;
        ++incremented.back();
        // Subtracting 8 drops only the MAC value, so the 0D 08 item header stays in the MAC input.
        // The increment wraps a last byte of FF to 00 without carrying into the byte before it.
        bytes macInput(command.begin(), command.begin() + start + lc - 8);
        macInput = cat(macInput, incremented);
        macOk = cbcMac(keys[2], macInput) == mac;
        // A bad MAC is refused with 69 88 before anything is decrypted, and macOk lets the tests
        // tell which check failed.
        if (!macOk) return hex("69 88");

        bytes padded = des3Cbc(keys[1], iv, cryptogram, false);
        while (!padded.empty() && padded.back() == 0x00) padded.pop_back();
        EXPECT_FALSE(padded.empty());
        EXPECT_EQ(padded.back(), 0x80);
        padded.pop_back();
        plainData = padded;

        bytes r;
        // Any status other than 90 00 or 61xx comes back alone, with no items and no MAC.
        if (statusWord != hex("90 00") && statusWord[0] != 0x61) return statusWord;
        if (responseData.empty()) {
            // With no data to return, R is the same 34 02 01 3E item that the host sends.
            r = hex("34 02 01 3E");
        } else {
            const bytes responseIv = randomBytes(8);
            r = cat(object(0x32, des3Cbc(keys[3], responseIv, pad(responseData), true)), object(0x22, responseIv));
        }
        if (editResponse) editResponse(r);
        // The MAC is made under key 4 over R, the host's random, the status word and the 0D 08
        // header, in that order.
        bytes responseMac = cbcMac(keys[4], cat(cat(cat(r, hostRandom), statusWord), hex("0D 08")));
        if (corruptResponseMac) responseMac[3] ^= 0x40;
        // The answer is laid out as R, 0D 08, the eight MAC bytes, then the status word.
        bytes answer = cat(cat(cat(r, hex("0D 08")), responseMac), statusWord);
        if (tamperAnswer) tamperAnswer(answer);
        return answer;
    }
};

struct PackFixture {
    // Loads into the pack the same four keys the card side holds, so both ends share them. The
    // responder captures this, so a fixture must stay where it was built.
    explicit PackFixture(bool zovev = false) : applet(&card) {
        if (zovev)
            CAppletWiring::zovev(applet);
        else
            CAppletWiring::java(applet);
        pack = static_cast<CPackJava*>(applet.pack());
        side.challengeIns = zovev ? 0x12 : 0x17;
        for (unsigned long slot = 1; slot <= 4; ++slot) pack->keySet(slot, side.keys[slot]);
        card.responder = [this](const bytes& command) { return side.answer(command); };
    }
    ScriptedSender card;
    zvtest::TestApplet applet;
    CPackJava* pack;
    SmCard side;
};

TEST(PackJava, SetPinKeyRoundTrip) {
    for (bool zovev : {false, true}) {
        PackFixture f(zovev);
        const bytes key = randomBytes(24);
        // Lc 1A covers 10 18 and the 24-byte key, 26 data bytes in all.
        const bytes command = cat(hex(zovev ? "80 18 00 11 1A 10 18" : "80 0F 00 11 1A 10 18"), key);
        bytes response;
        f.pack->sm(command, response);
        EXPECT_EQ(response, hex("90 00"));
        EXPECT_TRUE(f.side.macOk);
        EXPECT_EQ(f.side.plainData, cat(hex("10 18"), key));
        EXPECT_EQ(f.side.header, hex(zovev ? "84 18 00 11" : "84 0F 00 11"));  // CLA | 04
        ASSERT_EQ(f.card.exchanges.size(), 2u);
        EXPECT_EQ(hexOf(f.card.exchanges[0].command), zovev ? "80 12 01 00 08" : "80 17 01 00 08");
        // Room for the eight challenge bytes and the status word.
        EXPECT_EQ(f.card.exchanges[0].capacity, 10u);
        // 26 data bytes: a 32-byte cryptogram, a body of 2 + 32 + 10 + 4 + 10 + 10 = 68 bytes.
        EXPECT_EQ(f.side.cryptogramLength, 32u);
        EXPECT_EQ(f.card.exchanges[1].command[4], 68);
        // No Le: Le' = 00 20, and room for 0x20 bytes and the status word.
        EXPECT_EQ(f.side.expectedLength, 0x20u);
        EXPECT_EQ(f.card.exchanges[1].capacity, 0x22u);
        // The card challenge itself is not transmitted.
        bytes incremented = f.side.challenge;
        ++incremented.back();
        const bytes& sent = f.card.exchanges[1].command;
        EXPECT_NE(bytes(sent.end() - 10, sent.end() - 2), incremented);
    }
}

TEST(PackJava, BodyAndLengthCoding) {
    struct Case {
        std::size_t dataLength;
        std::size_t cryptogramLength;
        std::size_t lcLength;  // 1, or 3 for 00 high low
        std::size_t bodyLength;
    };
    // The cryptogram is the data padded to the next multiple of 8 with at least one padding byte,
    // so 0 gives 8 and 200 gives 208. The body adds the cryptogram item's header and 34 bytes for
    // the IV, fixed, host random and MAC items.
    const Case cases[] = {
        {0, 8, 1, 2 + 8 + 34},       {16, 24, 1, 60},
        {199, 200, 1, 2 + 200 + 34}, {200, 208, 1, 2 + 208 + 34},  // 244: still one byte
        {219, 224, 3, 2 + 224 + 34},                               // 260: 00 01 04
        {260, 264, 3, 4 + 264 + 34},                               // the cryptogram's own length in the long form
    };
    for (const Case& c : cases) {
        PackFixture f;
        const bytes data = randomBytes(c.dataLength);
        bytes command = hex("80 0F 00 11");
        // Data over 255 bytes take an extended Lc of 00 high low, and a command with no data has
        // no Lc at all.
        if (c.dataLength > 0xFF) {
            command = cat(command, {0x00, static_cast<unsigned char>(c.dataLength >> 8),
                                    static_cast<unsigned char>(c.dataLength & 0xFF)});
        } else if (c.dataLength > 0) {
            command.push_back(static_cast<unsigned char>(c.dataLength));
        }
        command = cat(command, data);
        bytes response;
        f.pack->sm(command, response);
        EXPECT_TRUE(f.side.macOk) << c.dataLength;
        EXPECT_EQ(f.side.plainData, data);
        EXPECT_EQ(f.side.cryptogramLength, c.cryptogramLength);
        EXPECT_EQ(f.side.lcLength, c.lcLength) << c.dataLength;
        const bytes& sent = f.card.exchanges.at(1).command;
        // The sent command is the header, Lc, body and the two bytes of Le'.
        EXPECT_EQ(sent.size(), 4 + c.lcLength + c.bodyLength + 2) << c.dataLength;
    }
}

TEST(PackJava, ResponseDataIsDecryptedAndLeGrowsBy20) {
    PackFixture f;
    f.side.responseData = hex("01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11");
    bytes response;
    // The last byte is Le 11 with no data, so Le' is 11 + 20 = 31 and the capacity is two more for
    // the status word.
    f.pack->sm(hex("80 CA 01 07 11"), response);
    EXPECT_EQ(response, cat(f.side.responseData, hex("90 00")));
    EXPECT_EQ(f.side.expectedLength, 0x31u);
    EXPECT_EQ(f.card.exchanges[1].capacity, 0x33u);
    // A command without data still sends a cryptogram, and it decrypts to nothing.
    EXPECT_TRUE(f.side.plainData.empty());

    // A 61xx status word is a success and is handed back.
    f.side.statusWord = hex("61 10");
    f.side.responseData = hex("AA");
    // The 61 10 word is kept after the decrypted data.
    f.pack->sm(hex("80 CA 01 07 11"), response);
    EXPECT_EQ(response, hex("AA 61 10"));
}

TEST(PackJava, EveryCommandTakesAFreshChallengeIvAndHostRandom) {
    PackFixture f;
    bytes response;
    f.pack->sm(hex("80 0F 00 11 02 10 00"), response);
    // The card gives a different challenge for the second command.
    f.side.challenge = randomBytes(8);
    f.pack->sm(hex("80 0F 00 11 02 10 00"), response);
    // Each sm call takes a challenge and a protected command, so there are four exchanges, with
    // the protected ones at 1 and 3.
    ASSERT_EQ(f.card.exchanges.size(), 4u);
    const bytes& first = f.card.exchanges[1].command;
    const bytes& second = f.card.exchanges[3].command;
    // 32 08 C(8) 22 08 IV ... 33 08 hostRandom: IV at body offset 12, host random at 26.
    EXPECT_NE(bytes(first.begin() + 5 + 12, first.begin() + 5 + 20),
              bytes(second.begin() + 5 + 12, second.begin() + 5 + 20));
    EXPECT_NE(bytes(first.begin() + 5 + 26, first.begin() + 5 + 34),
              bytes(second.begin() + 5 + 26, second.begin() + 5 + 34));
}

TEST(PackJava, AnswersThatAreRefused) {
    struct Case {
        const char* name;
        std::function<void(SmCard&)> setup;
        std::uint64_t code;
    };
    // Error words other than 90 00 and 61xx arrive without a MAC and map to codes, 69 82 to 6900
    // and 67 05 to 6300. Every damaged or tampered answer gives 6281.
    const std::vector<Case> cases = {
        {"card status before any MAC", [](SmCard& s) { s.statusWord = hex("69 82"); }, 0x6900},
        {"card status in the dialect", [](SmCard& s) { s.statusWord = hex("67 05"); }, 0x6300},
        {"response MAC corrupted", [](SmCard& s) { s.corruptResponseMac = true; }, 0x6281},
        {"a byte of R changed after the card's MAC",
         [](SmCard& s) {
             s.responseData = hex("01 02 03");
             // Byte 3 lies inside the cryptogram item, which starts 32 08, so the card's MAC no
             // longer matches.
             s.tamperAnswer = [](bytes& answer) { answer[3] ^= 0x01; };
         },
         0x6281},
        {"data without an IV item",
         [](SmCard& s) {
             s.responseData = hex("01 02 03");
             // Dropping the last ten bytes removes the 22 08 IV item.
             s.editResponse = [](bytes& r) { r.resize(r.size() - 10); };
         },
         0x6281},
        {"data without a cryptogram item",
         [](SmCard& s) { s.editResponse = [](bytes& r) { r = object(0x22, bytes(8, 1)); }; }, 0x6281},
        {"IV of 7 bytes",
         [](SmCard& s) {
             s.responseData = hex("01 02 03");
             s.editResponse = [](bytes& r) {
                 r.resize(r.size() - 10);
                 r = cat(r, object(0x22, bytes(7, 1)));
             };
         },
         0x6281},
        {"cryptogram that does not decrypt",
         [](SmCard& s) {
             // Eight zero bytes under the right key: no padding to remove.
             s.editResponse = [&s](bytes& r) {
                 // Zero bytes encrypted and then decrypted give eight zeros, with no 80 marker to
                 // end the padding.
                 r = cat(object(0x32, des3Cbc(s.keys[3], bytes(8, 0), bytes(8, 0), true)), object(0x22, bytes(8, 0)));
             };
         },
         0x6281},
        {"item length past R", [](SmCard& s) { s.editResponse = [](bytes& r) { r = hex("32 20 01 02 03 04 05"); }; },
         0x6281},
    };
    for (const Case& c : cases) {
        PackFixture f;
        c.setup(f.side);
        bytes response;
        EXPECT_EQ(codeOf([&] { f.pack->sm(hex("80 CA 01 07 11"), response); }), c.code) << c.name;
    }
}

TEST(PackJava, ShortOrDamagedAnswers) {
    struct Case {
        const char* answer;
        std::uint64_t code;
    };
    // The cases are an answer too short for 0D 08 and a MAC, a MAC item one byte short, a full MAC
    // item with the wrong value, and a bare error word passed through as its code.
    const Case cases[] = {
        {"90 00", 0x6281},
        {"0D 08 01 02 03 04 05 06 07 90 00", 0x6281},     // 11 bytes
        {"0D 08 01 02 03 04 05 06 07 08 90 00", 0x6281},  // 12 bytes, wrong MAC
        {"6A 82", 0x6A82},
    };
    for (const Case& c : cases) {
        PackFixture f;
        // Clearing the responder makes the card follow the scripted expectations, and the
        // protected command is matched by its header only.
        f.card.responder = nullptr;
        f.card.expect("80 17 01 00 08", "01 02 03 04 05 06 07 08 90 00").expectPrefix("84 0F 00 11", c.answer);
        bytes response;
        EXPECT_EQ(codeOf([&] { f.pack->sm(hex("80 0F 00 11 02 10 00"), response); }), c.code) << c.answer;
    }
    // A challenge of the wrong length: nothing protected is sent.
    for (const char* challenge : {"01 02 03 04 05 06 07 90 00", "90 00", "6A 86"}) {
        PackFixture f;
        f.card.responder = nullptr;
        f.card.expect("80 17 01 00 08", challenge);
        bytes response;
        EXPECT_NE(codeOf([&] { f.pack->sm(hex("80 0F 00 11 02 10 00"), response); }), 0u);
        EXPECT_EQ(f.card.exchanges.size(), 1u);
    }
}

TEST(PackJava, WithoutKeysOrWithAMalformedCommandNothingIsSent) {
    ScriptedSender card;
    zvtest::TestApplet applet(&card);
    CAppletWiring::java(applet);
    auto* pack = static_cast<CPackJava*>(applet.pack());
    bytes response;
    // Without keys the call fails with 6900 before anything is sent.
    EXPECT_EQ(codeOf([&] { pack->sm(hex("80 0F 00 11 02 10 00"), response); }), 0x6900u);
    for (unsigned long slot = 1; slot <= 3; ++slot) pack->keySet(slot, randomBytes(24));
    EXPECT_EQ(codeOf([&] { pack->sm(hex("80 0F 00 11 02 10 00"), response); }), 0x6900u);  // slot 4 missing
    pack->keySet(4, randomBytes(24));
    // A command shorter than its four-byte header, and one whose Lc 05 promises more data than the
    // single byte present, are both refused with 6B00.
    EXPECT_EQ(codeOf([&] { pack->sm(hex("80 0F 00"), response); }), 0x6B00u);
    EXPECT_EQ(codeOf([&] { pack->sm(hex("80 0F 00 11 05 10"), response); }), 0x6B00u);
    // The pack refuses chain with FACE.
    EXPECT_EQ(codeOf([&] { pack->chain(hex("80 0F 00 11 02 10 00"), response); }), 0xFACEu);
    // None of these calls reaches the card.
    EXPECT_TRUE(card.exchanges.empty());
}

}  // namespace
