// Wardshell PIN: descriptor, counters, challenge-response, authentication records, logout and the
// protected change, with the card's checks computed with OpenSSL.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/token/scripted_sender.h"
#include "tests/token/wardshell_card_side.h"
#include "token/applet_wiring.h"
#include "token/apppin/pin_wardshell.h"

using namespace vuvozez;
using namespace zvtest;

namespace {

// Select by path 3F00/3000/3002 with CLA 80 and P2 0C.
const char kDescriptor[] = "80 A4 08 0C 06 3F 00 30 00 30 02 00";
// The first two bytes of item 86 name the user object, here 00 02 → 3F00/0002. Item 82 is not
// needed for that.
const char kDescriptorAnswer[] = "62 08 82 01 38 86 03 00 02 00 90 00";  // u = 02
// Status query; the login state is read from its answer.
const char kStatus[] = "80 CE 00 00 00";

// The counters byte holds tries left in its high nibble and max in its low nibble. So 0x3A is 3 of
// 10, 0x5C is 5 of 12, and 0x55 is 5 of 5.
std::string objectAnswer(unsigned char counters) { return "62 07 85 05 00 00 00 00 " + hexOf({counters}) + " 90 00"; }

struct Fixture {
    ScriptedSender card;
    // card is declared first, so its address is valid when applet is built.
    TestApplet applet{&card};
    CPinWardshell* pin;
    Fixture() {
        CAppletWiring::wardshell(applet);
        pin = static_cast<CPinWardshell*>(applet.pin());
    }
    // Descriptor, then the user object 3F00/0002 with the given counters.
    void selectUser(unsigned char counters = 0x3A, const char* status = "90 00") {
        // Three exchanges: descriptor, object select, status. Tests index exchanges from this
        // order, so the user's exchanges are 0-2.
        card.expect(kDescriptor, kDescriptorAnswer)
            .expect("80 A4 08 0C 04 3F 00 00 02 00", objectAnswer(counters))
            .expect(kStatus, status);
        pin->select(pin->pathUser());
    }
    // Tries left sit at bits 32-39 of info() and the login state at bits 48-55.
    unsigned char triesLeft() { return static_cast<unsigned char>(pin->info() >> 32); }
    unsigned char loginState() { return static_cast<unsigned char>(pin->info() >> 48); }
};

// What the card checks in a verify: SHA-1 of the PIN keys two-key triple-DES; the second block of
// the decrypted response is its challenge.
bool verifyHolds(const bytes& command, const bytes& pin, const bytes& challenge) {
    // A verify is 5 header bytes plus a 16-byte cryptogram (Lc 0x10).
    if (command.size() != 21 || bytes(command.begin(), command.begin() + 5) != hex("80 20 00 00 10")) return false;
    const bytes digest = sha1(pin);
    // The 20-byte SHA-1 digest is cut to 16 bytes for a two-key triple-DES key.
    const bytes key(digest.begin(), digest.begin() + 16);
    const bytes plain = des3Cbc(key, bytes(command.begin() + 5, command.end()), false);
    // Only the second block is checked. The first varies between logins, as
    // HostRandomDiffersPerLogin shows.
    return bytes(plain.begin() + 8, plain.end()) == challenge;
}

bytes record(std::uint32_t kind, const bytes& keyReference, const bytes& key, const std::wstring& pinText) {
    // Layout: kind at 0, key reference at 4, 16-byte key at 8, PIN text as 32-bit characters from
    // 24. The rest is zero.
    bytes out(CPinWardshell::kRecordSize, 0);
    // memcpy writes the kind and characters in host byte order.
    std::memcpy(out.data(), &kind, 4);
    std::copy(keyReference.begin(), keyReference.end(), out.begin() + 4);
    std::copy(key.begin(), key.end(), out.begin() + 8);
    for (std::size_t i = 0; i < pinText.size(); ++i) {
        const std::uint32_t c = static_cast<std::uint32_t>(pinText[i]);
        std::memcpy(out.data() + 24 + 4 * i, &c, 4);
    }
    return out;
}

// Eight bytes, answering GET CHALLENGE 00 84 00 00 08.
const char kChallenge[] = "11 22 33 44 55 66 77 88";

}  // namespace

TEST(PinWardshell, NamesCountersAndLoginState) {
    Fixture f;
    // The status entries are read at offsets 2, 5, 8. The 02 at offset 5 equals the user object's
    // reference, so it counts as logged in.
    f.selectUser(0x3A, "00 00 11 00 00 02 90 00");
    EXPECT_EQ(f.pin->pathUser(), (path_t{0x3F00, 0x0002}));
    EXPECT_EQ(f.pin->pathAdmin(), (path_t{0x3F00, 0x0010}));
    EXPECT_EQ(f.pin->pathGlobal(), (path_t{0x3F00, 0x0001}));
    // min 4, max 16, tries 3 of 10, logged in (02 at offset 5).
    EXPECT_EQ(f.pin->info(), 0x00FF0A0300100004ull);
    // The object select gets 258 bytes of room and the status 256.
    EXPECT_EQ(f.card.exchanges[1].capacity, 258u);
    EXPECT_EQ(f.card.exchanges[2].capacity, 256u);
    // Only the bytes at offsets 2, 5, 8 ... count.
    f.card.expect("80 A4 08 0C 04 3F 00 00 02 00", objectAnswer(0x3A)).expect(kStatus, "02 02 11 02 90 00");
    // In 02 02 11 02 the 02s sit at offsets 0, 1 and 3, none of which is read, so the state falls
    // to 00.
    f.pin->select({0x3F00, 0x0002});
    EXPECT_EQ(f.loginState(), 0x00);
    EXPECT_EQ(f.card.pending(), 0u);
    EXPECT_EQ(f.card.exchanges.size(), 5u);  // the descriptor is read once
}

TEST(PinWardshell, MalformedAnswersRaise) {
    struct Case {
        const char* descriptor;
        const char* object;
        std::uint64_t code;
    };
    // Structural faults raise 0x6281, while a card refusal such as 6A 82 is passed on as 0x6A82.
    const Case cases[] = {
        {"90 00", nullptr, 0x6281},                                    // no 62
        {"62 03 82 01 38 90 00", nullptr, 0x6281},                     // no 86
        {"62 03 86 01 00 90 00", nullptr, 0x6281},                     // 86 of one byte
        {"62 09 86 02 00 02 90 00", nullptr, 0x6281},                  // 62 longer than the answer
        {kDescriptorAnswer, "62 06 85 04 00 00 00 3A 90 00", 0x6281},  // 85 of four bytes
        {kDescriptorAnswer, "62 02 80 00 90 00", 0x6281},              // no 85
        {kDescriptorAnswer, "6A 82", 0x6A82},
    };
    for (const Case& c : cases) {
        Fixture f;
        f.card.expect(kDescriptor, c.descriptor);
        if (c.object) f.card.expect("80 A4 08 0C 04 3F 00 00 02 00", c.object);
        EXPECT_EQ(codeOf([&] { f.pin->select(f.pin->pathUser()); }), c.code) << c.descriptor;
        EXPECT_EQ(f.card.pending(), 0u);
    }
    Fixture f;
    // An empty path raises 0x6A82 before any APDU.
    EXPECT_EQ(codeOf([&] { f.pin->select({}); }), 0x6A82u);
    EXPECT_TRUE(f.card.exchanges.empty());
}

// The PIN answers are flat items: a tag byte, a length byte or FF and two length bytes, the value; a
// tag 00 or FF ends a list. A length byte of 81 to 84 is a length, not a BER length form.
TEST(PinWardshell, AnswersAreReadAsFlatItems) {
    // Item 87 with the length 0x81 takes 2 + 129 = 131 bytes. With the 7-byte item 85 that makes
    // 138 = 0x8A, the 62 length FF 00 8A below.
    const std::string skipped = "87 81 " + hexOf(bytes(0x81, 0xEE));  // an item of 129 bytes
    struct Case {
        const char* name;
        std::string descriptor;
        std::string object;
        std::uint64_t code;
        path_t user;
        unsigned char triesLeft, triesMax;
    };
    const Case cases[] = {
        {"one-byte lengths", kDescriptorAnswer, objectAnswer(0x3A), 0, {0x3F00, 0x0002}, 3, 10},
        {"85 with the length FF 00 05",
         kDescriptorAnswer,
         "62 09 85 FF 00 05 00 00 00 00 3A 90 00",
         0,
         {0x3F00, 0x0002},
         3,
         10},
        {"62 with the length FF 00 07",
         kDescriptorAnswer,
         "62 FF 00 07 85 05 00 00 00 00 5C 90 00",
         0,
         {0x3F00, 0x0002},
         5,
         12},
        {"86 with the length FF 00 02",
         "62 09 82 01 38 86 FF 00 02 00 07 90 00",
         objectAnswer(0x3A),
         0,
         {0x3F00, 0x0007},
         3,
         10},
        {"a length byte 81 is 129 bytes",
         kDescriptorAnswer,
         "62 FF 00 8A " + skipped + " 85 05 00 00 00 00 2A 90 00",
         0,
         {0x3F00, 0x0002},
         2,
         10},
        {"a tag 00 ends the object's items",
         kDescriptorAnswer,
         "62 09 00 00 85 05 00 00 00 00 3A 90 00",
         0x6281,
         {},
         0,
         0},
        {"a tag FF ends the object's items",
         kDescriptorAnswer,
         "62 08 FF 85 05 00 00 00 00 3A 90 00",
         0x6281,
         {},
         0,
         0},
        {"a tag 00 ends the answer before 62",
         kDescriptorAnswer,
         "00 00 62 07 85 05 00 00 00 00 3A 90 00",
         0x6281,
         {},
         0,
         0},
        {"a tag 00 ends the descriptor's items", "62 0A 00 00 82 01 38 86 03 00 02 00 90 00", "", 0x6281, {}, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.card.expect(kDescriptor, c.descriptor);
        // An empty object answer means the descriptor already fails, so no object select is
        // scripted.
        if (!c.object.empty()) {
            // The object select uses the object named by item 86, e.g. 00 07 for the FF-length
            // descriptor.
            const path_t user = c.user.empty() ? path_t{0x3F00, 0x0002} : c.user;
            f.card.expect("80 A4 08 0C 04 3F 00 " +
                              hexOf({static_cast<unsigned char>(user[1] >> 8), static_cast<unsigned char>(user[1])}) +
                              " 00",
                          c.object);
            // The status is queried only when the object answer parses.
            if (!c.code) f.card.expect(kStatus, "90 00");
        }
        EXPECT_EQ(codeOf([&] { f.pin->select(f.pin->pathUser()); }), c.code);
        EXPECT_EQ(f.card.pending(), 0u);
        if (c.code) continue;
        EXPECT_EQ(f.pin->pathUser(), c.user);
        EXPECT_EQ(f.triesLeft(), c.triesLeft);
        // Tries max sits at bits 40-47.
        EXPECT_EQ(static_cast<unsigned char>(f.pin->info() >> 40), c.triesMax);
    }
}

TEST(PinWardshell, LoginByChallengeResponse) {
    struct Case {
        unsigned char counters;
        const char* verify;
        std::uint64_t code;
        unsigned char triesLeft;
        unsigned char state;
    };
    // After a failure, tries left is the high nibble minus one: 0x1A → 0, and 0x0A → 0xFF because
    // it wraps.
    const Case cases[] = {
        {0x3A, "90 00", 0, 10, 0xFF},         // right
        {0x3A, "63 C2", 0x6300, 2, 0x00},     // wrong: tries from item 85, one spent
        {0x1A, "69 83", 0x6983, 0, 0x00},     // blocked
        {0x0A, "69 83", 0x6983, 0xFF, 0x00},  // refused at 0 tries: wraps
    };
    const bytes pin = hex("31 32 33 34");
    for (const Case& c : cases) {
        Fixture f;
        f.selectUser(c.counters);
        f.card.expect("00 84 00 00 08", std::string(kChallenge) + " 90 00").expectPrefix("80 20 00 00 10", c.verify);
        EXPECT_EQ(codeOf([&] { f.pin->login(pin); }), c.code) << c.verify;
        EXPECT_TRUE(verifyHolds(f.card.exchanges.back().command, pin, hex(kChallenge)));
        // The verify gets room for the status word only, and the challenge (exchange 3) 8 + 2 = 10
        // bytes.
        EXPECT_EQ(f.card.exchanges.back().capacity, 2u);
        EXPECT_EQ(f.card.exchanges[3].capacity, 10u);
        EXPECT_EQ(f.triesLeft(), c.triesLeft) << c.verify;
        EXPECT_EQ(f.loginState(), c.state) << c.verify;
    }
}

TEST(PinWardshell, HostRandomDiffersPerLogin) {
    Fixture f;
    f.selectUser();
    for (int i = 0; i < 2; ++i)
        f.card.expect("00 84 00 00 08", std::string(kChallenge) + " 90 00").expectPrefix("80 20 00 00 10", "90 00");
    f.pin->login(hex("31 32 33 34"));
    f.pin->login(hex("31 32 33 34"));
    // Exchanges 4 and 6 are the two verify commands, each following its challenge.
    EXPECT_NE(f.card.exchanges[4].command, f.card.exchanges[6].command);
}

TEST(PinWardshell, ChallengeOfWrongLengthSpendsNoTry) {
    // Seven challenge bytes, none, or a refusal stop the login after the challenge, so the verify
    // is never sent and no try is spent.
    for (const char* answer : {"11 22 33 44 55 66 77 90 00", "90 00", "6D 00"}) {
        Fixture f;
        f.selectUser();
        f.card.expect("00 84 00 00 08", answer);
        EXPECT_NE(codeOf([&] { f.pin->login(hex("31 32 33 34")); }), 0u);
        EXPECT_EQ(f.card.exchanges.size(), 4u) << answer;
    }
}

TEST(PinWardshell, PinOf132BytesIsAPin) {
    // 132 characters of text never form a record kind (every kind has zero bytes).
    const bytes pin(132, 'a');
    for (const char* verify : {"63 C1", "90 00"}) {
        Fixture f;
        f.selectUser();
        f.card.expect("00 84 00 00 08", std::string(kChallenge) + " 90 00").expectPrefix("80 20 00 00 10", verify);
        EXPECT_EQ(codeOf([&] { f.pin->login(pin); }), std::string(verify) == "90 00" ? 0u : 0x6300u);
        EXPECT_TRUE(verifyHolds(f.card.exchanges.back().command, pin, hex(kChallenge)));
        EXPECT_EQ(f.card.pending(), 0u);
    }
    // 131 and 133 bytes whose first word reads as a kind are PINs too.
    for (std::size_t size : {131u, 133u}) {
        Fixture f;
        f.selectUser();
        // The first word reads as kind 0x24, but the size is not 132, so the whole buffer is
        // hashed as a PIN.
        bytes almost = record(0x24, {}, {}, L"");
        almost.resize(size, 0x41);
        f.card.expect("00 84 00 00 08", std::string(kChallenge) + " 90 00").expectPrefix("80 20 00 00 10", "90 00");
        f.pin->login(almost);
        EXPECT_TRUE(verifyHolds(f.card.exchanges.back().command, almost, hex(kChallenge)));
    }
}

TEST(PinWardshell, AuthenticationRecords) {
    const bytes keyReference = hex("01 02 03 04");
    const bytes key = hex("00112233445566778899AABBCCDDEEFF");
    {
        // Kind 0x24 with neither part asks for nothing: refused without an APDU.
        Fixture f;
        f.selectUser();
        // Only the three select exchanges occur.
        EXPECT_EQ(codeOf([&] { f.pin->login(record(0x24, {}, {}, L"")); }), 0x6300u);
        EXPECT_EQ(f.card.exchanges.size(), 3u);
        EXPECT_EQ(f.loginState(), 0x00);
    }
    {
        // Kind 0x24 with a zero key and a PIN: only the PIN part, against 3F00/0020.
        Fixture f;
        f.selectUser();
        // The PIN part selects 3F00/0020 and refreshes its status before the challenge-response.
        f.card.expect("80 A4 08 0C 04 3F 00 00 20 00", objectAnswer(0x55))
            .expect(kStatus, "90 00")
            .expect("00 84 00 00 08", std::string(kChallenge) + " 90 00")
            .expectPrefix("80 20 00 00 10", "90 00");
        f.pin->login(record(0x24, {}, {}, L"1234"));
        EXPECT_TRUE(verifyHolds(f.card.exchanges.back().command, hex("31 32 33 34"), hex(kChallenge)));
        EXPECT_EQ(f.loginState(), 0xFF);
        EXPECT_EQ(f.card.pending(), 0u);
    }
    {
        // Kind 0x25: key authentication against 3F00/0023, then the PIN against 3F00/0020.
        Fixture f;
        f.selectUser();
        f.card.expect("80 A4 08 0C 04 3F 00 00 23 00", objectAnswer(0x55))
            .expect(kStatus, "90 00")
            .expect("00 84 00 00 08", std::string(kChallenge) + " 90 00")
            .expectPrefix("00 22 03 00 0C 01 02 03 04", "90 00")
            .expect("80 A4 08 0C 04 3F 00 00 20 00", objectAnswer(0x55))
            .expect(kStatus, "90 00")
            .expect("00 84 00 00 08", std::string(kChallenge) + " 90 00")
            .expectPrefix("80 20 00 00 10", "90 00");
        f.pin->login(record(0x25, keyReference, key, L"1234"));
        // Exchange 6 follows the three user select exchanges, the 0023 select, its status and the
        // challenge.
        const bytes& authenticate = f.card.exchanges[6].command;
        ASSERT_EQ(authenticate.size(), 18u);
        EXPECT_EQ(bytes(authenticate.begin() + 9, authenticate.begin() + 17), des3Cbc(key, hex(kChallenge), true));
        EXPECT_EQ(authenticate.back(), 0x00);
        EXPECT_EQ(f.card.exchanges[6].capacity, 2u);
        EXPECT_EQ(f.card.pending(), 0u);
    }
    {
        // Kind 0x23 stops after a refused key authentication.
        Fixture f;
        f.selectUser();
        f.card.expect("80 A4 08 0C 04 3F 00 00 23 00", objectAnswer(0x55))
            .expect(kStatus, "90 00")
            .expect("00 84 00 00 08", std::string(kChallenge) + " 90 00")
            .expectPrefix("00 22 03 00 0C", "63 C4");
        // 63 C4 raises 0x6300 and spends one of the five tries from 0x55, leaving 4. No PIN part
        // follows.
        EXPECT_EQ(codeOf([&] { f.pin->login(record(0x23, keyReference, key, L"1234")); }), 0x6300u);
        EXPECT_EQ(f.triesLeft(), 4);
        EXPECT_EQ(f.card.pending(), 0u);
    }
    {
        // Kind 0x20 with an empty PIN text: nothing sent.
        Fixture f;
        f.selectUser();
        EXPECT_EQ(codeOf([&] { f.pin->login(record(0x20, {}, {}, L"")); }), 0x6300u);
        EXPECT_EQ(f.card.exchanges.size(), 3u);
    }
}

TEST(PinWardshell, GlobalObjectAndEmptyPin) {
    Fixture f;
    f.card.expect(kDescriptor, kDescriptorAnswer)
        .expect("80 A4 08 0C 04 3F 00 00 01 00", objectAnswer(0x33))
        .expect(kStatus, "90 00");
    f.pin->select(f.pin->pathGlobal());
    // Login on the global object raises 0xFACE.
    EXPECT_EQ(codeOf([&] { f.pin->login(hex("31 32 33 34")); }), 0xFACEu);
    Fixture g;
    g.selectUser();
    // An empty PIN raises 0x6300 without sending anything.
    EXPECT_EQ(codeOf([&] { g.pin->login(bytes()); }), 0x6300u);
    EXPECT_EQ(g.card.exchanges.size(), 3u);
}

TEST(PinWardshell, LogoutBytes) {
    Fixture f;
    // Before any select the reference is 0: the initialisation dialogue's logout.
    f.card.expect("80 28 00 00 04 00 00 00 00", "90 00");
    f.pin->logout();
    EXPECT_EQ(f.card.exchanges[0].capacity, 2u);
    f.selectUser(0x3A, "00 00 02 90 00");
    EXPECT_EQ(f.loginState(), 0xFF);
    f.card.expect("80 28 00 00 04 00 00 00 02", "6D 00");
    // A 6D 00 on logout is raised as 0x6B00, yet the login state is cleared anyway.
    EXPECT_EQ(codeOf([&] { f.pin->logout(); }), 0x6B00u);
    EXPECT_EQ(f.loginState(), 0x00);
}

namespace {
// A card that answers the protected PIN change; what it decrypts is kept.
struct ChangeCard {
    DhCardSide side;
    bytes plain;
    bytes header;
    bool macOk = false;
    std::string protectedSW = "90 00";
    std::string closeSW = "90 00";
    bytes operator()(const bytes& c) {
        // 80 48 00 80 00 returns the side's parameters, and 80 86 with data goes to side.agree.
        // The bare 80 86 FF FF is the close.
        if (c == hex("80 48 00 80 00")) return cat(side.parameters(), hex("90 00"));
        if (c == hex("80 86 FF FF")) return hex(closeSW);
        if (c.size() > 5 && c[0] == 0x80 && c[1] == 0x86) return cat(side.agree(c), hex("90 00"));
        // Any other command is treated as the protected one: its header is kept and side.open's
        // result goes to macOk.
        header.assign(c.begin(), c.begin() + 4);
        macOk = side.open(c, plain);
        return hex(protectedSW);
    }
};
}  // namespace

TEST(PinWardshell, ChangeTravelsProtected) {
    Fixture f;
    f.selectUser();
    ChangeCard change;
    f.card.responder = [&](const bytes& c) { return change(c); };
    f.pin->change(hex("35 36 37 38"));
    EXPECT_TRUE(change.macOk);
    // The protected change is CLA 8C, INS 24.
    EXPECT_EQ(change.header, hex("8C 24 00 00"));
    // Template 62 with the long-form length 81 06 wraps item 81 holding the four new PIN bytes.
    EXPECT_EQ(change.plain, hex("62 81 06 81 04 35 36 37 38"));
    // Three select exchanges, then parameters, agreement, protected change and close.
    EXPECT_EQ(f.card.exchanges.size(), 3u + 4u);

    // Refused: the close is still sent and the refusal raised.
    Fixture g;
    g.selectUser();
    ChangeCard refusing;
    refusing.protectedSW = "69 82";
    g.card.responder = [&](const bytes& c) { return refusing(c); };
    EXPECT_EQ(codeOf([&] { g.pin->change(hex("35 36 37 38")); }), 0x6900u);
    // Even after a refusal the close is the last command sent.
    EXPECT_EQ(hexOf(g.card.exchanges.back().command), "80 86 FF FF");

    // A failing close does not turn a change the card made into a failure.
    Fixture h;
    h.selectUser();
    ChangeCard closing;
    closing.closeSW = "69 85";
    h.card.responder = [&](const bytes& c) { return closing(c); };
    EXPECT_EQ(codeOf([&] { h.pin->change(hex("35 36 37 38")); }), 0u);
}

TEST(PinWardshell, UnfitNewPinsSendNothing) {
    bytes tooLong(251, 0x31);
    // Empty, containing 00 or 80, a lone FF, or 251 bytes: each raises 0x6300 with no APDU.
    for (const bytes& pin : {bytes(), hex("31 00 32"), hex("31 80 32"), hex("FF"), tooLong}) {
        Fixture f;
        EXPECT_EQ(codeOf([&] { f.pin->change(pin); }), 0x6300u) << hexOf(pin);
        EXPECT_TRUE(f.card.exchanges.empty());
    }
}
