// The Java and Zovev PIN components against a card side that derives its PIN keys and checks the
// challenge answers and the protected commands with OpenSSL directly.
#include <gtest/gtest.h>

#include <map>

#include "tests/token/java_openssl.h"
#include "tests/token/scripted_sender.h"
#include "token/appinfo/info_java.h"
#include "token/applet_wiring.h"
#include "token/apppin/pin_java.h"

using namespace vuvozez;
using zvtest::cat;
using zvtest::cbcMac;
using zvtest::challengeAnswer;
using zvtest::codeOf;
using zvtest::des3Cbc;
using zvtest::hex;
using zvtest::hexOf;
using zvtest::pinKey;
using zvtest::randomBytes;
using zvtest::ScriptedSender;

namespace {

// Per-family command bytes: select class and instruction, the read instruction, and those of
// properties, challenge, verify, set-PIN-key and change marker; PinCard answers by matching on
// these.
struct Family {
    const char* name;
    bool zovev;
    unsigned char selectCla, selectIns, readIns;
    unsigned char properties, challenge, verify, setKey, marker;
};
const Family kJava = {"Java", false, 0x00, 0xA4, 0x18, 0x07, 0x17, 0x11, 0x0F, 0x1B};
// Zovev selects with class 80 INS 03 instead of 00 A4, and each of its other instructions differs
// from Java's too.
const Family kZovev = {"Zovev", true, 0x80, 0x03, 0x1C, 0x14, 0x12, 0x10, 0x18, 0x1D};
const Family kFamilies[] = {kJava, kZovev};

// Two-digit hex of one byte, used to splice family instruction bytes into expected command
// strings.
std::string hexByte(unsigned char value) { return hexOf(bytes{value}); }

// A Java or Zovev card: salt file 000F, mode file 000A, PIN objects with their keys, a retry counter,
// and the protected format for set-PIN-key. A verified object makes the keys of the next four
// objects of its bank the session keys.
struct PinCard {
    // The card keeps a reference to its Family, which must outlive it; fixtures pass kJava, kZovev
    // or an element of kFamilies.
    PinCard(const Family& family, bool fips) : family(family), fips(fips) {}

    const Family& family;
    bool fips;
    // Twenty bytes, matching the 00 14 the salt file's select answer carries and the 0x14 bytes
    // the login reads.
    bytes salt = randomBytes(20);
    // Keys by object reference, the P2 of verify and set-PIN-key; a verify on an object with no
    // entry fails.
    std::map<unsigned char, bytes> objectKeys;
    // After a good verify tries left become limit & 0x0F, so 0x3A gives 10.
    unsigned char triesLeft = 3, limit = 0x3A;
    // Status word returned for a wrong PIN while tries remain; tests replace it to vary what it
    // carries.
    bytes wrongPinAnswer = hex("63 C2");
    bytes markerAnswer = hex("90 00");
    bool markerTransportFails = false;
    bytes setKeyAnswer = hex("90 00");

    // The last login challenge (P1 00) and the last secure-messaging challenge (P1 01); each
    // request replaces the previous one.
    bytes challenge, smChallenge;
    // Reference of the last object verified, 0 after a failed verify; protected commands take
    // their keys from the objects after it.
    unsigned char verified = 0;
    // File id of the last select, 0x3F00 for any select without P1 08.
    unsigned short selected = 0;
    // Counters the tests read to see which commands reached the card.
    int markers = 0, protectedCommands = 0, plainSetKeys = 0;

    // The user PIN of the first bank (and in FIPS mode keys of another secret in the second).
    void personalise(const std::string& pin) {
        if (!fips) {
            objectKeys[0x11] = pinKey(3, pin, salt);
            return;
        }
        for (int i = 0; i < 5; ++i) {
            objectKeys[0x11 + i] = pinKey(i, pin, salt);
            objectKeys[0x1A + i] = randomBytes(24);
        }
    }
    // Whether the keys of a bank are those of a PIN.
    bool bankHolds(unsigned char first, const std::string& pin) const {
        for (int i = 0; i < 5; ++i)
            if (objectKeys.at(first + i) != pinKey(i, pin, salt)) return false;
        return true;
    }

    // Dispatches on class and instruction; anything unmatched answers 6D 00.
    bytes answer(const bytes& command) {
        const unsigned char cla = command[0], ins = command[1], p1 = command[2], p2 = command[3];
        if (cla == family.selectCla && ins == family.selectIns) {
            // With P1 08 the file id is the two bytes before the trailing Le; the salt select
            // ending 00 0F 00 gives 0x000F.
            selected =
                p1 == 0x08
                    ? static_cast<unsigned short>((command[command.size() - 3] << 8) | command[command.size() - 2])
                    : 0x3F00;
            // The salt and mode files answer with 00 14 and 00 02 at bytes 5-6, where other files
            // answer 00 00, matching the 20-byte salt and the 2-byte mode file.
            if (selected == 0x000F) return hex("01 01 02 03 02 00 14 04 05 00 11 11 11 11 90 00");
            if (selected == 0x000A) return hex("01 01 02 03 02 00 02 04 05 00 11 11 11 11 90 00");
            return hex("01 01 01 03 02 00 00 04 05 00 00 00 00 00 90 00");
        }
        if (cla == 0x80 && ins == family.readIns) {
            // Offset is taken from command bytes 7-8 and length from byte 9.
            const std::size_t offset = (command[7] << 8) | command[8], length = command[9];
            // Every file other than 000F reads as the mode file, two bytes whose second is 1 in
            // FIPS mode.
            const bytes file = selected == 0x000F ? salt : bytes{0x00, static_cast<unsigned char>(fips ? 1 : 0)};
            return cat(bytes(file.begin() + offset, file.begin() + offset + length), hex("90 00"));
        }
        if (cla == 0x80 && ins == family.properties)
            return hex("23 01 " + hexByte(triesLeft) + " 06 01 " + hexByte(limit) + " 20 01 " +
                       hexByte(verified == 0x11 ? 1 : 0) + " 90 00");
        if (cla == 0x80 && ins == family.challenge && p1 == 0x00) {
            challenge = randomBytes(8);
            return cat(challenge, hex("90 00"));
        }
        // P1 01 issues the challenge that protected set-PIN-key MACs are computed over.
        if (cla == 0x80 && ins == family.challenge && p1 == 0x01) {
            smChallenge = randomBytes(8);
            return cat(smChallenge, hex("90 00"));
        }
        if (cla == 0x80 && ins == family.verify) {
            // The answer starts after the header, Lc and the 10 08 tag-length, at byte 7.
            const bytes answer(command.begin() + 7, command.end());
            // Checked against the last P1 00 challenge under the key of object P2.
            if (objectKeys.count(p2) && answer == challengeAnswer(objectKeys[p2], challenge)) {
                verified = p2;
                triesLeft = limit & 0x0F;
                return hex("90 00");
            }
            verified = 0;
            // With no tries left the card reports blocked without decrementing, and verified is
            // already cleared.
            if (triesLeft == 0) return hex("69 83");
            --triesLeft;
            return wrongPinAnswer;
        }
        if (cla == 0x80 && ins == family.setKey) {
            ++plainSetKeys;
            // Key data starts at byte 7, after 10 18; it is stored only when the scripted answer
            // is 9000, so a refused set leaves the old key.
            if (setKeyAnswer == hex("90 00")) objectKeys[p2] = bytes(command.begin() + 7, command.end());
            return setKeyAnswer;
        }
        if (cla == 0x84 && ins == family.setKey) return protectedSetKey(command);
        if (cla == 0x80 && ins == family.marker) {
            ++markers;
            // Raises 0x1005 from inside the exchange instead of returning a status word; the
            // marker is still counted.
            if (markerTransportFails) RaisePlain(0x1005);
            return markerAnswer;
        }
        return hex("6D 00");
    }

    // The card side of secure messaging for set-PIN-key sent with class 84.
    bytes protectedSetKey(const bytes& command) {
        ++protectedCommands;
        // Without a verified object there are no session keys, so the card refuses with 6982.
        if (verified == 0) return hex("69 82");
        // Keys of objects verified+1 (command encryption), +2 (command MAC) and +4 (response MAC);
        // after verifying 0x11 these are 0x12, 0x13 and 0x15.
        const bytes commandEnc = objectKeys[verified + 1], commandMac = objectKeys[verified + 2],
                    responseMac = objectKeys[verified + 4];
        const std::size_t lc = command[4];
        const bytes body(command.begin() + 5, command.begin() + 5 + lc);
        // 32 L C, 22 08 IV, 34 02 01 3E, 33 08 host random, 0D 08 MAC.
        const std::size_t cryptogramLength = body[1];
        const bytes cryptogram(body.begin() + 2, body.begin() + 2 + cryptogramLength);
        std::size_t i = 2 + cryptogramLength;
        // The IV follows its 22 08; i then skips that 10-byte TLV and the 4-byte 34 02 01 3E.
        const bytes iv(body.begin() + i + 2, body.begin() + i + 10);
        i += 10 + 4;
        const bytes hostRandom(body.begin() + i + 2, body.begin() + i + 10);
        i += 10;
        const bytes mac(body.begin() + i + 2, body.begin() + i + 10);
        // The MAC covers header and body up to the 8 MAC bytes, followed by the SM challenge with
        // only its last byte incremented.
        bytes incremented = smChallenge;
        ++incremented.back();
        const bytes macInput = cat(bytes(command.begin(), command.begin() + 5 + lc - 8), incremented);
        // A MAC mismatch answers 6988 and stores nothing.
        if (cbcMac(commandMac, macInput) != mac) return hex("69 88");
        const bytes plain = des3Cbc(commandEnc, iv, cryptogram, false);
        // 10 18 key, then the padding 80 00 ...
        objectKeys[command[3]] = bytes(plain.begin() + 2, plain.begin() + 26);
        const bytes r = hex("34 02 01 3E");
        const bytes status = hex("90 00");
        // Response: 34 02 01 3E, 0D 08 and a MAC under the response key over that TLV, the host
        // random, 9000 and 0D 08, then 9000.
        return cat(cat(cat(r, hex("0D 08")), cbcMac(responseMac, cat(cat(cat(r, hostRandom), status), hex("0D 08")))),
                   status);
    }
};

struct PinFixture {
    // Wires the applet for Zovev or Java and routes each command of the scripted card to the
    // simulated PinCard.
    PinFixture(const Family& family, bool fips) : family(family), side(family, fips), applet(&card) {
        if (family.zovev)
            CAppletWiring::zovev(applet);
        else
            CAppletWiring::java(applet);
        info = static_cast<CInfoJava*>(applet.info());
        pin = static_cast<CPinJava*>(applet.pin());
        // The lambda captures this, so the fixture must not be copied or moved while it is in use.
        card.responder = [this](const bytes& command) { return side.answer(command); };
        info->isFips();  // as the applet's dialogue does
        // Empties the log so each test sees only the exchanges it causes after the mode read.
        card.exchanges.clear();
    }
    // Builds an expected class-80 command string from an instruction byte and the rest.
    std::string cmd(unsigned char ins, const std::string& rest) const { return "80 " + hexByte(ins) + " " + rest; }
    std::string select(const std::string& rest) const {
        return hexByte(family.selectCla) + " " + hexByte(family.selectIns) + " " + rest;
    }
    // Keeps the first ten bytes of each command, so commands with long data compare by header and
    // first data bytes.
    std::vector<std::string> sent() const {
        std::vector<std::string> out;
        for (const auto& e : card.exchanges)
            out.push_back(
                hexOf(bytes(e.command.begin(), e.command.begin() + std::min<std::size_t>(e.command.size(), 10))));
        return out;
    }
    const Family& family;
    PinCard side;
    ScriptedSender card;
    zvtest::TestApplet applet;
    CInfoJava* info;
    CPinJava* pin;
};

TEST(PinJava, PathsAndStatusAfterConstruction) {
    for (bool fips : {false, true}) {
        PinFixture f(kJava, fips);
        // Before any select info holds the construction value and encoding is 3; user2 exists only
        // in FIPS mode, as 0x1A, the second bank's first object.
        EXPECT_EQ(f.pin->info(), 0x0010FFFF00000000ull);
        EXPECT_EQ(f.pin->encoding(), 3);
        EXPECT_EQ(f.pin->pathUser(), (path_t{0x0011}));
        EXPECT_EQ(f.pin->pathAdmin(), (path_t{0x0021}));
        EXPECT_EQ(f.pin->pathGlobal(), (path_t{0x00FE}));
        EXPECT_EQ(f.pin->pathUser2(), fips ? path_t{0x001A} : path_t{});
        EXPECT_TRUE(f.card.exchanges.empty());
    }
}

TEST(PinJava, SelectOfTheUserObjectReadsItsProperties) {
    for (const Family& family : kFamilies) {
        PinFixture f(family, false);
        f.side.triesLeft = 7;
        f.side.limit = 0x3A;
        f.pin->select(f.pin->pathUser());
        // Properties carries the object 11 as P2 and data 10 03 23 06 20 naming the three tags the
        // card answers; capacity 258 fits 256 data bytes and the status word.
        EXPECT_EQ(f.card.commandsHex(),
                  (std::vector<std::string>{f.select("08 04 04 66 66 50 00 00"),
                                            f.cmd(family.properties, "00 11 05 10 03 23 06 20 00")}))
            << family.name;
        EXPECT_EQ(f.card.exchanges[1].capacity, 258u);
        // 0x3A & 0x0F = 0x0A gives the limit 10; the card's answer has no length fields.
        EXPECT_EQ(f.pin->info(), 0x00000A0700100006ull);  // not verified, 7 of 10, lengths 6..16
        EXPECT_TRUE(f.pin->directoryPath().empty());
        EXPECT_EQ(f.pin->pinReference(), 0x11);
    }
}

TEST(PinJava, PropertyAnswers) {
    struct Case {
        const char* answer;
        std::uint64_t code;
        std::uint64_t info;
    };
    // Each case gives the raised code and the info left; a failure leaves the construction value,
    // limit byte 30 has low nibble 0 and reads as 0x7F, and tries 00 09 in two bytes give 9.
    const Case cases[] = {
        {"23 01 05 06 01 3A 20 01 00 90 00", 0, 0x00000A0500100006ull},
        {"23 01 05 06 01 30 20 01 01 90 00", 0, 0x00FF7F0500100006ull},        // limit 0: 127; verified
        {"06 01 3A 20 01 00 23 FF 00 01 05 90 00", 0, 0x00000A0500100006ull},  // any order, long form
        {"23 01 05 06 00 20 00 90 00", 0, 0x00007F0500100006ull},              // empty values
        {"23 02 00 09 06 01 03 20 02 00 00 90 00", 0, 0x0000030900100006ull},
        {"23 01 05 06 01 3A 90 00", 0x6281, 0x0010FFFF00000000ull},              // no verified flag
        {"06 01 3A 20 01 00 90 00", 0x6281, 0x0010FFFF00000000ull},              // no tries left
        {"23 01 05 00 06 01 3A 20 01 00 90 00", 0x6281, 0x0010FFFF00000000ull},  // tag 00 ends the list
        {"23 05 05 06 01 90 00", 0x6281, 0x0010FFFF00000000ull},                 // past the data
        {"6A 88", 0x6A82, 0x0010FFFF00000000ull},
    };
    for (const Case& c : cases) {
        PinFixture f(kJava, false);
        // Drops the simulated card so the two queued exchanges are the only answers.
        f.card.responder = nullptr;
        f.card.expect("00 A4 08 04 04 66 66 50 00 00", "01 01 01 90 00")
            .expect("80 07 00 11 05 10 03 23 06 20 00", c.answer);
        EXPECT_EQ(codeOf([&] { f.pin->select({0x0011}); }), c.code) << c.answer;
        EXPECT_EQ(f.pin->info(), c.info) << c.answer;
    }
}

TEST(PinJava, OtherObjectsSendNothing) {
    PinFixture f(kJava, false);
    f.pin->select(f.pin->pathAdmin());
    // The admin object sends nothing; only its lengths 6..16 change from the construction value.
    EXPECT_EQ(f.pin->info(), 0x0010FFFF00100006ull);
    f.pin->select(f.pin->pathGlobal());
    EXPECT_EQ(f.pin->pinReference(), 0xFE);
    EXPECT_EQ(codeOf([&] { f.pin->select({}); }), 0x6A82u);
    EXPECT_TRUE(f.card.exchanges.empty());
}

TEST(PinJava, LoginAnswersTheChallengeUnderTheDerivedKey) {
    for (const Family& family : kFamilies) {
        for (bool fips : {false, true}) {
            PinFixture f(family, fips);
            f.side.personalise("12345678");
            f.side.triesLeft = 2;
            f.pin->select(f.pin->pathUser());
            f.card.exchanges.clear();
            f.pin->login(hex("31 32 33 34 35 36 37 38"));
            // Both modes verify against object 0x11, which holds key 3 outside FIPS and key 0 in
            // FIPS, so the login must use the key matching the mode the fixture's read found.
            EXPECT_EQ(f.side.verified, 0x11) << family.name << fips;
            // Salt file select, a 20-byte read from offset 0, an 8-byte challenge (capacity 10
            // with the status word), the user object select, then verify with the answer.
            EXPECT_EQ(f.card.commandsHex()[0], f.select("08 04 06 66 66 50 00 00 0F 00"));
            EXPECT_EQ(f.card.commandsHex()[1], f.cmd(family.readIns, "00 00 04 0E 02 00 00 14"));
            EXPECT_EQ(f.card.commandsHex()[2], f.cmd(family.challenge, "00 00 08"));
            EXPECT_EQ(f.card.exchanges[2].capacity, 10u);
            EXPECT_EQ(f.card.commandsHex()[3], f.select("08 04 04 66 66 50 00 00"));
            EXPECT_EQ(hexOf(bytes(f.card.exchanges[4].command.begin(), f.card.exchanges[4].command.begin() + 7)),
                      f.cmd(family.verify, "00 11 0A 10 08"));
            // Five exchanges only: login reads no properties.
            EXPECT_EQ(f.card.exchanges.size(), 5u);
            // Slots 0 to 4 hold the PKCS #12 keys of the PIN.
            for (unsigned long slot = 0; slot < 5; ++slot)
                EXPECT_EQ(f.applet.pack()->keyGet(slot), pinKey(static_cast<int>(slot), "12345678", f.side.salt));
            EXPECT_EQ(f.pin->info(), 0x00FF0A0A00100006ull);  // verified, tries back to the limit
        }
    }
}

TEST(PinJava, WrongAndBlockedPins) {
    struct Case {
        const char* wrongAnswer;
        unsigned char left;
        std::uint64_t code;
        unsigned char leftAfter;
    };
    // Each case: the card's wrong-PIN status word, tries left before, the code raised and tries
    // left after.
    const Case cases[] = {
        {"63 C2", 3, 0x6300, 2},  // the card's count
        {"63 00", 3, 0x6300, 2},  // no count in the status word: counted in memory
        {"67 05", 1, 0x6300, 0},  // the applet's own "wrong PIN"
        {"69 83", 0, 0x6983, 0},  // blocked: stays 0
    };
    for (const Family& family : kFamilies) {
        for (const Case& c : cases) {
            PinFixture f(family, false);
            f.side.personalise("12345678");
            f.side.triesLeft = c.left;
            // With left 0 the simulated card answers 6983 itself and this word is not used.
            f.side.wrongPinAnswer = hex(c.wrongAnswer);
            f.pin->select(f.pin->pathUser());
            EXPECT_EQ(codeOf([&] { f.pin->login(hex("31 31 31 31 31 31")); }), c.code) << c.wrongAnswer;
            EXPECT_EQ((f.pin->info() >> 32) & 0xFF, c.leftAfter) << c.wrongAnswer;
            // A failed login never leaves the state verified.
            EXPECT_EQ((f.pin->info() >> 48) & 0xFF, 0x00u);
        }
    }
}

TEST(PinJava, LoginFailuresBeforeTheVerify) {
    {
        // No salt file: the login fails with its error and no challenge is asked for.
        PinFixture f(kJava, false);
        f.card.responder = nullptr;
        // 67 07 to the salt select is raised as 0x6A82, and the login stops after that one
        // exchange.
        f.card.expect("00 A4 08 04 06 66 66 50 00 00 0F 00", "67 07");
        EXPECT_EQ(codeOf([&] { f.pin->login(hex("31 32 33 34")); }), 0x6A82u);
        EXPECT_EQ(f.card.exchanges.size(), 1u);
    }
    // Challenges of 7 and 9 bytes, one short and one long of 8.
    for (const char* challenge : {"01 02 03 04 05 06 07 90 00", "01 02 03 04 05 06 07 08 09 90 00"}) {
        PinFixture f(kJava, false);
        f.card.responder = nullptr;
        f.card.expect("00 A4 08 04 06 66 66 50 00 00 0F 00", "01 01 02 03 02 00 14 90 00")
            .expect(hex("80 18 00 00 04 0E 02 00 00 14"), cat(bytes(20, 0x11), hex("90 00")))
            .expect("80 17 00 00 08", challenge);
        // Any error passes; the test requires only that the login fails.
        EXPECT_NE(codeOf([&] { f.pin->login(hex("31 32 33 34")); }), 0u);
        EXPECT_EQ(f.card.pending(), 0u);  // no verify sent
    }
}

TEST(PinJava, LogoutSelectsTheMasterFileAndForgetsTheKeys) {
    PinFixture f(kZovev, false);
    f.side.personalise("12345678");
    f.pin->select(f.pin->pathUser());
    f.pin->login(hex("31 32 33 34 35 36 37 38"));
    f.card.exchanges.clear();
    f.pin->logout();
    // Zovev logout is one select with P1 00 P2 04 and no data, which the card takes as a select of
    // 3F00 since P1 is not 08.
    EXPECT_EQ(f.card.commandsHex(), (std::vector<std::string>{"80 03 00 04 00"}));
    // The pack's key slots are cleared, so reading slot 0 raises 0x6900.
    EXPECT_EQ(codeOf([&] { f.applet.pack()->keyGet(0); }), 0x6900u);
    EXPECT_EQ((f.pin->info() >> 48) & 0xFF, 0x00u);
}

TEST(PinJava, PlainChangeSetsTheNewKeyThenTheChangeMarker) {
    for (const Family& family : kFamilies) {
        PinFixture f(family, false);
        f.side.personalise("12345678");
        f.pin->select(f.pin->pathUser());
        f.pin->login(hex("31 32 33 34 35 36 37 38"));
        f.card.exchanges.clear();
        f.pin->change(hex("38 37 36 35 34 33 32 31"));
        const std::vector<std::string> sent = f.sent();
        // The first two exchanges are not checked here; then come the user object select, the
        // plain set-PIN-key and the marker.
        ASSERT_EQ(sent.size(), 5u);
        EXPECT_EQ(sent[2], f.select("08 04 04 66 66 50 00 00"));
        // Set-PIN-key to object 0x11: Lc 1A = 2 + 24 for 10 18 and key 3 of the new PIN, the key
        // index the card verifies outside FIPS.
        EXPECT_EQ(f.card.exchanges[3].command,
                  cat(hex(f.cmd(family.setKey, "00 11 1A 10 18")), pinKey(3, "87654321", f.side.salt)));
        EXPECT_EQ(hexOf(bytes(f.card.exchanges[4].command.begin(), f.card.exchanges[4].command.begin() + 7)),
                  f.cmd(family.marker, "00 00 12 10 10"));
        EXPECT_EQ(f.card.exchanges[4].command[7] & 0x01, 0x01);
        // The card now holds the new PIN's key: the new PIN logs in, the old one does not.
        EXPECT_EQ(f.side.objectKeys[0x11], pinKey(3, "87654321", f.side.salt));
        f.pin->select(f.pin->pathUser());
        // The old PIN now fails as a wrong PIN.
        EXPECT_EQ(codeOf([&] { f.pin->login(hex("31 32 33 34 35 36 37 38")); }), 0x6300u);
        f.pin->login(hex("38 37 36 35 34 33 32 31"));
        EXPECT_EQ(codeOf([&] { f.pin->change(bytes()); }), 0x6300u);
    }
}

// The card took the new key; a failing change marker does not make the change a failure.
TEST(PinJava, ChangeMarkerFailureAfterTheNewKeyDoesNotFailTheChange) {
    // The marker is answered 6F00 or raises during its exchange; either way change returns without
    // error.
    for (bool transport : {false, true}) {
        PinFixture f(kJava, false);
        f.side.personalise("12345678");
        f.pin->select(f.pin->pathUser());
        f.pin->login(hex("31 32 33 34 35 36 37 38"));
        f.side.markerAnswer = hex("6F 00");
        f.side.markerTransportFails = transport;
        EXPECT_EQ(codeOf([&] { f.pin->change(hex("38 37 36 35 34 33 32 31")); }), 0u);
        EXPECT_EQ(f.side.markers, 1);  // still sent
        EXPECT_EQ(f.side.objectKeys[0x11], pinKey(3, "87654321", f.side.salt));
    }
    // A refused set-PIN-key is a failed change, and no marker follows.
    PinFixture f(kJava, false);
    f.side.personalise("12345678");
    f.pin->select(f.pin->pathUser());
    f.pin->login(hex("31 32 33 34 35 36 37 38"));
    // The card refuses set-PIN-key with 6982, raised as 0x6900, and keeps the old key.
    f.side.setKeyAnswer = hex("69 82");
    EXPECT_EQ(codeOf([&] { f.pin->change(hex("38 37 36 35 34 33 32 31")); }), 0x6900u);
    EXPECT_EQ(f.side.markers, 0);
}

TEST(PinJava, FipsLoginAndTwoBankChange) {
    for (const Family& family : kFamilies) {
        PinFixture f(family, true);
        f.side.personalise("12345678");
        f.pin->select(f.pin->pathUser());
        f.pin->login(hex("31 32 33 34 35 36 37 38"));
        f.card.exchanges.clear();
        f.pin->change(hex("38 37 36 35 34 33 32 31"));
        // Fifteen protected set-PIN-keys, each after its own challenge, all accepted by the card's MAC check.
        EXPECT_EQ(f.side.protectedCommands, 15) << family.name;
        // No plain set-PIN-key in FIPS mode; a single marker ends the change.
        EXPECT_EQ(f.side.plainSetKeys, 0);
        EXPECT_EQ(f.side.markers, 1);
        // The first bank holds the new PIN; the second, keys of a secret that neither PIN derives.
        EXPECT_TRUE(f.side.bankHolds(0x11, "87654321"));
        EXPECT_FALSE(f.side.bankHolds(0x1A, "87654321"));
        EXPECT_FALSE(f.side.bankHolds(0x1A, "12345678"));
        // keyGen 2, challenge 1, select 1, verify 1 per login; select, properties for the user object.
        // save/derive 2; select 1 + 5 x 2; user2 login 5; select 1 + 5 x 2; random derivation 2;
        // select user 2 + login 5; select 1 + 5 x 2; marker 1.
        EXPECT_EQ(f.card.exchanges.size(), 2u + 11 + 5 + 11 + 2 + 7 + 11 + 1);
        // The session keys are the new PIN's, and it logs in; the old one does not.
        EXPECT_EQ(f.applet.pack()->keyGet(2), pinKey(2, "87654321", f.side.salt));
        f.pin->select(f.pin->pathUser());
        EXPECT_EQ(codeOf([&] { f.pin->login(hex("31 32 33 34 35 36 37 38")); }), 0x6300u);
        f.pin->login(hex("38 37 36 35 34 33 32 31"));
        EXPECT_EQ(f.side.verified, 0x11);
    }
}

TEST(PinJava, FipsChangeStopsAtTheFirstRefusal) {
    PinFixture f(kJava, true);
    f.side.personalise("12345678");
    f.pin->select(f.pin->pathUser());
    f.pin->login(hex("31 32 33 34 35 36 37 38"));
    // The card forgets the login: the first protected command is refused, nothing else is sent.
    f.side.verified = 0;
    const std::size_t before = f.card.exchanges.size();
    EXPECT_EQ(codeOf([&] { f.pin->change(hex("38 37 36 35 34 33 32 31")); }), 0x6900u);
    EXPECT_EQ(f.side.protectedCommands, 1);
    EXPECT_EQ(f.side.markers, 0);
    // The two exchanges before the first bank, its select, then one SM challenge and the refused
    // command.
    EXPECT_EQ(f.card.exchanges.size() - before, 2u + 1 + 2);
    // The first bank keeps the old PIN's keys.
    EXPECT_TRUE(f.side.bankHolds(0x11, "12345678"));
    // The old session keys are still in force.
    EXPECT_EQ(f.applet.pack()->keyGet(1), pinKey(1, "12345678", f.side.salt));
}

}  // namespace
