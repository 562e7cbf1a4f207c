// The DataStore PIN on a scripted card: three objects described by the status record.
#include <gtest/gtest.h>

#include "tests/token/scripted_sender.h"
#include "token/applet_wiring.h"
#include "token/apppin/pin_datastore.h"

using namespace vuvozez;
using zvtest::codeOf;
using zvtest::hex;
using zvtest::ScriptedSender;

namespace {

// Status command of the DataStore PIN; its last byte asks for 0x1E, the 30 bytes of kRecord, so a
// 29-byte answer is reported as 0x6281.
const char kStatus[] = "80 30 30 00 1E";

// 30-byte record: login state (7+i), failed tries (10+i), limit (13+i), min (16+i), max (19+i).
const char kRecord[] = "01 02 03 00 10 34 12 00 FF 00  01 02 00  0A 0A 05  04 06 04  08 10 0C  11 22 33 44 55 66 77 88";

// Builds an applet wired as a DataStore token over the scripted card; the cast relies on that
// wiring installing a CPinDataStore as the applet's PIN.
struct DataStorePinFixture {
    DataStorePinFixture() : applet(&card) {
        CAppletWiring::dataStore(applet);
        pin = static_cast<CPinDataStore*>(applet.pin());
    }
    // Queues one status exchange, answered with the full record and 90 00, before each select.
    void select(unsigned short object) {
        card.expect(kStatus, std::string(kRecord) + " 90 00");
        pin->select({object});
    }
    ScriptedSender card;
    zvtest::TestApplet applet;
    CPinDataStore* pin;
};

TEST(PinDataStore, PathsAndEncoding) {
    DataStorePinFixture f;
    EXPECT_EQ(f.pin->pathUser(), path_t{0x0001});
    EXPECT_EQ(f.pin->pathAdmin(), path_t{0x0002});
    EXPECT_EQ(f.pin->pathGlobal(), path_t{0x0003});
    EXPECT_EQ(f.pin->encoding(), 2);
}

TEST(PinDataStore, SelectTakesTheObjectsColumn) {
    struct Case {
        unsigned short object;
        std::uint64_t info;
    };
    // User: not logged in, 1 failed of 10, lengths 4..8. Admin: logged in, 2 of 10, 6..16. Global: 0 of 5, 4..12.
    for (const Case& c :
         {Case{1, 0x00000A0900080004ULL}, Case{2, 0x00FF0A0800100006ULL}, Case{3, 0x00000505000C0004ULL}}) {
        DataStorePinFixture f;
        f.select(c.object);
        // info packs login state in bits 48..55, limit in 40..47, tries left (limit minus failed)
        // in 32..39, maximum length in 16..31 and minimum in 0..15; for the admin column, bytes 8,
        // 14, 11, 20 and 17 give FF, 0A, 10-2=8, 0x10 and 6.
        EXPECT_EQ(f.pin->info(), c.info) << c.object;
        // Column i, and so pinIndex, is the object number minus one.
        EXPECT_EQ(f.pin->pinIndex(), c.object - 1);
    }
    // Objects outside 1 to 3 are refused before sending; a short record is 0x6281.
    DataStorePinFixture f;
    // 0x0101 has low byte 1, so its refusal shows the whole 16-bit object number is checked.
    for (unsigned short object : {0, 4, 0x0101}) EXPECT_EQ(codeOf([&] { f.pin->select({object}); }), 0x6B00u) << object;
    EXPECT_EQ(codeOf([&] { f.pin->select({}); }), 0x6B00u);
    EXPECT_TRUE(f.card.exchanges.empty());
    // Dropping the last three characters removes the final byte, leaving 29 of the 30 record
    // bytes.
    const std::string shortRecord = std::string(kRecord).substr(0, std::string(kRecord).size() - 3) + " 90 00";
    f.card.expect(kStatus, shortRecord);
    EXPECT_EQ(codeOf([&] { f.pin->select({1}); }), 0x6281u);
}

TEST(PinDataStore, LoginRightWrongBlockedTooLong) {
    DataStorePinFixture f;
    f.select(1);
    EXPECT_EQ(codeOf([&] { f.pin->login(hex("31 32 33 34 35 36 37 38 39")); }), 0x6B00u);  // max 8
    // Login is INS 10 with P1 10; the data is the two-byte length 00 04 followed by the PIN, so Lc
    // is 6.
    f.card.expect("80 10 10 00 06 00 04 31 32 33 34", "67 03");
    EXPECT_EQ(codeOf([&] { f.pin->login(hex("31 32 33 34")); }), 0x6300u);
    // Tries left drop from the 9 read at select to 8.
    EXPECT_EQ((f.pin->info() >> 32) & 0xFF, 8u);
    f.card.expect("80 10 10 00 06 00 04 31 32 33 35", "67 04");
    EXPECT_EQ(codeOf([&] { f.pin->login(hex("31 32 33 35")); }), 0x6983u);
    f.card.expect("80 10 10 00 0A 00 08 31 32 33 34 35 36 37 38", "90 00");
    f.pin->login(hex("31 32 33 34 35 36 37 38"));
    // Success sets the login state to FF and tries left back to the limit 10.
    EXPECT_EQ(f.pin->info(), 0x00FF0A0A00080004ULL);
    // The login exchange leaves room only for the two-byte status word.
    EXPECT_EQ(f.card.exchanges.back().capacity, 2u);
    EXPECT_EQ(f.card.pending(), 0u);
}

TEST(PinDataStore, ChangeAndLogout) {
    DataStorePinFixture f;
    f.select(1);
    // Change uses P1 20 with the same length-prefixed PIN, and a trailing 00 follows the seven
    // data bytes.
    f.card.expect("80 10 20 00 07 00 05 35 36 37 38 39 00", "90 00");
    f.pin->change(hex("35 36 37 38 39"));
    EXPECT_EQ(codeOf([&] { f.pin->change(bytes(9, 0x31)); }), 0x6B00u);
    f.card.expect("80 10 20 00 07 00 05 35 36 37 38 39 00", "67 09");
    // A 6709 answer to change is raised as 0x6900.
    EXPECT_EQ(codeOf([&] { f.pin->change(hex("35 36 37 38 39")); }), 0x6900u);
    // Logout is P1 30 with no data.
    f.card.expect("80 10 30 00 00", "90 00");
    f.pin->logout();
    EXPECT_EQ((f.pin->info() >> 48) & 0xFF, 0u);
    EXPECT_EQ(f.card.exchanges.back().capacity, 2u);
    EXPECT_EQ(f.card.pending(), 0u);
}

}  // namespace
