// The GOST PIN on a scripted card: status record, plain login, change with the kept PIN, logout.
#include <gtest/gtest.h>

#include "tests/token/scripted_sender.h"
#include "token/applet_wiring.h"
#include "token/apppack/pack_gost.h"
#include "token/apppin/pin_gost.h"

using namespace vuvozez;
using zvtest::codeOf;
using zvtest::hex;
using zvtest::ScriptedSender;

namespace {

// Status command; P1 10 reads the record, and logout uses the same INS with P1 20.
const char kStatus[] = "80 15 10 00 00";

// A 24-byte status record: verified flag (byte 0), retry limit (11), failed tries user (12) and admin (13).
std::string record(int verified, int limit, int userFailed, int adminFailed, const char* tail = " 90 00") {
    // The 24 formatted bytes take 71 characters, leaving room for the status-word tail.
    char text[128];
    std::snprintf(text, sizeof text,
                  "%02X 01 02 03 04 00 00 00 00 34 12 %02X %02X %02X 00 08 11 22 33 44 55 66 77 88%s", verified, limit,
                  userFailed, adminFailed, tail);
    return text;
}

// Wires the applet as GOST; the casts rely on that wiring installing a CPackGost and a CPinGost,
// and the pack is where a successful login keeps the PIN.
struct GostPinFixture {
    GostPinFixture() : applet(&card) {
        CAppletWiring::gost(applet);
        pack = static_cast<CPackGost*>(applet.pack());
        pin = static_cast<CPinGost*>(applet.pin());
    }
    ScriptedSender card;
    zvtest::TestApplet applet;
    CPackGost* pack;
    CPinGost* pin;
};

// Tries left sit in bits 32..39 of info and the login state in bits 48..55.
std::uint8_t triesLeft(std::uint64_t info) { return static_cast<std::uint8_t>(info >> 32); }
std::uint8_t loginState(std::uint64_t info) { return static_cast<std::uint8_t>(info >> 48); }

TEST(PinGost, PathsAndEncoding) {
    GostPinFixture f;
    // Unlike the DataStore PIN, the user is object 2 and the administrator object 1, and there is
    // no global PIN.
    EXPECT_EQ(f.pin->pathUser(), path_t{0x0002});
    EXPECT_EQ(f.pin->pathAdmin(), path_t{0x0001});
    EXPECT_TRUE(f.pin->pathGlobal().empty());
    EXPECT_EQ(f.pin->encoding(), 2);
    // Before any select info reads 0x0010FFFF00000000.
    EXPECT_EQ(f.pin->info(), 0x0010FFFF00000000ULL);
}

TEST(PinGost, SelectReadsTheStatusRecord) {
    GostPinFixture f;
    f.card.expect(kStatus, record(0, 10, 3, 7));
    f.pin->select({0x0002});
    // User with limit 10 and 3 failures: state 00, limit 0A, tries left 10-3=7, maximum 0x20 = 32
    // and minimum 6.
    EXPECT_EQ(f.pin->info(), 0x00000A0700200006ULL);
    EXPECT_EQ(f.pin->pinIndex(), 1);
    f.card.expect(kStatus, record(1, 10, 3, 7));
    f.pin->select({0x0001});  // the administrator counts byte 13
    // Administrator: 10 - 7 = 3 tries left; verified byte 1 gives login state FF.
    EXPECT_EQ(triesLeft(f.pin->info()), 3);
    EXPECT_EQ(loginState(f.pin->info()), 0xFF);
    // More failures than the limit: no tries left rather than a wrapped count.
    f.card.expect(kStatus, record(0, 3, 5, 0));
    f.pin->select({0x0002});
    // 3 - 5 in an unsigned byte would be 254; 0 is expected instead.
    EXPECT_EQ(triesLeft(f.pin->info()), 0);
    // One byte short of the record.
    f.card.expect(kStatus, "00 01 02 03 04 00 00 00 00 34 12 0A 00 00 00 08 11 22 33 44 55 66 77 90 00");
    // 23 bytes before 90 00, one short of 24, are reported as 0x6281.
    EXPECT_EQ(codeOf([&] { f.pin->select({0x0002}); }), 0x6281u);
    // An empty path is refused with 0x6A82 here, not the DataStore's 0x6B00.
    EXPECT_EQ(codeOf([&] { f.pin->select({}); }), 0x6A82u);
    EXPECT_EQ(f.card.pending(), 0u);
}

TEST(PinGost, LoginRightWrongBlockedTooLong) {
    GostPinFixture f;
    EXPECT_EQ(codeOf([&] { f.pin->login(hex("31 32 33 34 35 36")); }), 0x6B00u);  // no select: maxLength 0
    EXPECT_TRUE(f.card.exchanges.empty());

    f.card.expect(kStatus, record(0, 10, 2, 0));
    f.pin->select({0x0002});
    // Login is INS 10 P1 20 with data 01, the PIN length and the PIN; Lc 08 is 2 + 6.
    f.card.expect("80 10 20 00 08 01 06 31 32 33 34 35 36", "6D A0");
    // 6DA0 is a wrong PIN: tries left go from 8 (10 - 2) to 7.
    EXPECT_EQ(codeOf([&] { f.pin->login(hex("31 32 33 34 35 36")); }), 0x6300u);
    EXPECT_EQ(triesLeft(f.pin->info()), 7);
    EXPECT_EQ(f.card.exchanges.back().capacity, 2u);
    f.card.expect("80 10 20 00 08 01 06 31 32 33 34 35 37", "6D A4");
    EXPECT_EQ(codeOf([&] { f.pin->login(hex("31 32 33 34 35 37")); }), 0x6983u);
    // 6DA4 reads as blocked, and a failed login keeps no PIN in key slot 0.
    EXPECT_EQ(codeOf([&] { f.pack->keyGet(0); }), 0x6900u);

    // 33 bytes exceed the 32-byte maximum and are refused without sending.
    EXPECT_EQ(codeOf([&] { f.pin->login(bytes(33, 0x31)); }), 0x6B00u);
    EXPECT_EQ(f.card.pending(), 0u);
    // The status read plus two logins; the refused attempts added no exchange.
    EXPECT_EQ(f.card.exchanges.size(), 3u);

    // The longest PIN goes out and is kept for the session.
    bytes command = hex("80 10 20 00 22 01 20");
    command.insert(command.end(), 32, 0x31);
    f.card.expect(command, hex("90 00"));
    f.pin->login(bytes(32, 0x31));
    EXPECT_EQ(f.pack->keyGet(0), bytes(32, 0x31));
    // Success restores tries left to the limit 10 and sets login state FF.
    EXPECT_EQ(triesLeft(f.pin->info()), 10);
    EXPECT_EQ(loginState(f.pin->info()), 0xFF);
}

TEST(PinGost, TwoChangesInOneSessionSendTheCurrentOldPin) {
    GostPinFixture f;
    f.card.expect(kStatus, record(0, 10, 0, 0));
    f.pin->select({0x0002});
    // Change needs the PIN kept by a login, since it sends the old PIN too.
    EXPECT_EQ(codeOf([&] { f.pin->change(hex("41 41 41 41 41 41")); }), 0x6900u);  // no login yet
    f.card.expect("80 10 20 00 08 01 06 31 31 31 31 31 31", "90 00");
    f.pin->login(hex("31 31 31 31 31 31"));
    // Change is P1 10 with data 01, old length, new length, old PIN and new PIN: Lc 0x0F = 3 + 6 +
    // 6.
    f.card.expect("80 10 10 00 0F 01 06 06 31 31 31 31 31 31 32 32 32 32 32 32", "90 00");
    f.pin->change(hex("32 32 32 32 32 32"));
    // The old PIN sent is the one the first change set, not the login PIN; Lc 0x10 = 3 + 6 + 7.
    f.card.expect("80 10 10 00 10 01 06 07 32 32 32 32 32 32 33 33 33 33 33 33 33", "90 00");
    f.pin->change(hex("33 33 33 33 33 33 33"));
    EXPECT_EQ(f.pack->keyGet(0), hex("33 33 33 33 33 33 33"));
    // A refused change keeps the PIN the card still has.
    f.card.expect("80 10 10 00 10 01 07 06 33 33 33 33 33 33 33 34 34 34 34 34 34", "6D 13");
    // 6D13 makes the change fail with 0x6B00.
    EXPECT_EQ(codeOf([&] { f.pin->change(hex("34 34 34 34 34 34")); }), 0x6B00u);
    EXPECT_EQ(f.pack->keyGet(0), hex("33 33 33 33 33 33 33"));
    // A 33-byte new PIN is refused before sending.
    EXPECT_EQ(codeOf([&] { f.pin->change(bytes(33, 0x35)); }), 0x6B00u);
    EXPECT_EQ(f.card.pending(), 0u);
}

TEST(PinGost, LogoutStatusWords) {
    // Logout status words and the code each raises, 0 meaning none: 9000, 6E01, 6D01 and 0101
    // succeed, 6D12 gives 0x6A82 and 6E02 gives 0xFFFF.
    const std::vector<std::pair<const char*, std::uint64_t>> cases = {
        {"90 00", 0}, {"6E 01", 0}, {"6D 01", 0}, {"01 01", 0}, {"6D 12", 0x6A82}, {"6E 02", 0xFFFF}};
    for (const auto& c : cases) {
        GostPinFixture f;
        // Plants a kept PIN so its clearing by logout can be seen without a login.
        f.pack->keySet(0, hex("31 32 33 34 35 36"));
        f.card.expect("80 15 20 00 00", c.first);
        EXPECT_EQ(codeOf([&] { f.pin->logout(); }), c.second) << c.first;
        EXPECT_EQ(codeOf([&] { f.pack->keyGet(0); }), 0x6900u);  // the kept PIN is gone either way
        EXPECT_EQ(loginState(f.pin->info()), 0x00);
        // The logout exchange leaves room only for a status word.
        EXPECT_EQ(f.card.exchanges.at(0).capacity, 2u);
    }
}

TEST(PackGost, KeySlotsOnlyNoWrapping) {
    ScriptedSender card;
    zvtest::TestApplet applet(&card);
    // A pack built alone, outside the GOST wiring.
    CPackGost pack(&applet);
    bytes response;
    // sm and chain both raise 0xFACE without sending anything.
    EXPECT_EQ(codeOf([&] { pack.sm(hex("00 A4 00 00"), response); }), 0xFACEu);
    EXPECT_EQ(codeOf([&] { pack.chain(hex("00 A4 00 00"), response); }), 0xFACEu);
    pack.keySet(0, hex("01 02"));
    EXPECT_EQ(pack.keyGet(0), hex("01 02"));
    // After keyClear, reading a slot raises 0x6900.
    pack.keyClear();
    EXPECT_EQ(codeOf([&] { pack.keyGet(0); }), 0x6900u);
    EXPECT_TRUE(card.exchanges.empty());
}

}  // namespace
