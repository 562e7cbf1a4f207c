// The card-side APDU parser: every ISO 7816-3 case, short and extended, and the frames whose
// lengths do not add up.
#include <gtest/gtest.h>

#include "sim/apdu.h"

using zvsim::Apdu;
using zvsim::bytes;
using zvsim::hex;

namespace {

struct ParseCase {
    // A row is one frame and, when it is valid, the fields the parser must extract.
    const char* name;
    bytes frame;
    bool valid;
    std::size_t dataLength;  // data bytes expected (checked against the frame's own data)
    std::size_t dataOffset;  // where the data starts in the frame
    bool hasLe;
    // The decoded Le value: a short Le of 00 means 256, and an extended 0000 means 65536.
    std::uint32_t le;
    bool extended;
};

// Builds head, then `dataLength` generated bytes (i*7+1, truncated to 8 bits, so 3 bytes give 01
// 08 0F), then tail. Long bodies need not be spelled out.
bytes frameWith(const char* head, std::size_t dataLength, const char* tail) {
    bytes frame = hex(head);
    for (std::size_t i = 0; i < dataLength; ++i) frame.push_back(static_cast<std::uint8_t>(i * 7 + 1));
    bytes end = hex(tail);
    frame.insert(frame.end(), end.begin(), end.end());
    return frame;
}

TEST(ApduParse, FramesOfEveryCase) {
    // Invalid rows cover lengths that do not add up. Examples: a short Lc of 1 leaving two
    // trailing bytes, which cannot be a one-byte Le; 00 followed by a single byte; an extended Lc
    // of 0 with data; and an extended body followed by one or three trailing bytes instead of a
    // two-byte Le.
    const ParseCase cases[] = {
        {"empty", {}, false, 0, 0, false, 0, false},
        {"three bytes", hex("00 A4 04"), false, 0, 0, false, 0, false},
        {"case 1", hex("00 A4 00 00"), true, 0, 0, false, 0, false},
        {"case 2 short", hex("00 B0 00 00 10"), true, 0, 0, true, 0x10, false},
        {"case 2 short, Le 00 is 256", hex("00 B0 00 00 00"), true, 0, 0, true, 256, false},
        {"case 3 short", hex("00 D6 00 00 03 AA BB CC"), true, 3, 5, false, 0, false},
        {"case 4 short", hex("00 D6 00 00 03 AA BB CC 00"), true, 3, 5, true, 256, false},
        {"case 4 short, Le 20", hex("00 88 00 00 01 55 20"), true, 1, 5, true, 0x20, false},
        {"Lc longer than the data", hex("00 D6 00 00 05 AA"), false, 0, 0, false, 0, false},
        {"Lc shorter than the data by two", hex("00 D6 00 00 01 AA BB CC"), false, 0, 0, false, 0, false},
        {"Lc 255 with all its data", frameWith("00 D6 00 00 FF", 255, ""), true, 255, 5, false, 0, false},
        {"case 2 extended", hex("00 B0 00 00 00 01 00"), true, 0, 0, true, 256, true},
        {"case 2 extended, Le 0000 is 65536", hex("00 B0 00 00 00 00 00"), true, 0, 0, true, 65536, true},
        {"zero byte then one byte", hex("00 B0 00 00 00 10"), false, 0, 0, false, 0, false},
        {"case 3 extended", frameWith("00 2A 80 86 00 01 02", 258, ""), true, 258, 7, false, 0, true},
        {"case 4 extended", frameWith("00 2A 80 86 00 01 02", 258, "01 00"), true, 258, 7, true, 256, true},
        {"case 4 extended, Le 0000", frameWith("00 2A 80 86 00 00 03", 3, "00 00"), true, 3, 7, true, 65536, true},
        {"extended Lc 0 with data", hex("00 D6 00 00 00 00 00 AA"), false, 0, 0, false, 0, false},
        {"extended Lc longer than the data", frameWith("00 D6 00 00 00 01 00", 255, ""), false, 0, 0, false, 0, false},
        {"extended with one Le byte", frameWith("00 D6 00 00 00 00 03", 3, "00"), false, 0, 0, false, 0, false},
        {"extended with three trailing bytes", frameWith("00 D6 00 00 00 00 03", 3, "00 00 00"), false, 0, 0, false, 0,
         false},
    };
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<Apdu> apdu = Apdu::parse(c.frame);
        // `ASSERT` returns from the test body, so the first row whose validity is wrong ends the
        // whole table, not just that row.
        ASSERT_EQ(apdu.has_value(), c.valid);
        if (!c.valid) continue;
        EXPECT_EQ(apdu->cla, c.frame[0]);
        EXPECT_EQ(apdu->ins, c.frame[1]);
        EXPECT_EQ(apdu->p1, c.frame[2]);
        EXPECT_EQ(apdu->p2, c.frame[3]);
        // Expected data is taken as a slice of the frame itself, so generated bodies need no
        // separate copy.
        EXPECT_EQ(apdu->data, bytes(c.frame.begin() + c.dataOffset, c.frame.begin() + c.dataOffset + c.dataLength));
        EXPECT_EQ(apdu->hasLe, c.hasLe);
        EXPECT_EQ(apdu->le, c.le);
        EXPECT_EQ(apdu->extended, c.extended);
    }
}

TEST(ApduParse, ResponseHelpersAppendTheStatusWord) {
    // `respond` appends 90 00, and `status` splits a 16-bit word into two bytes, high first.
    // `statusOf` reads the last two bytes as the word (01 63 C2 gives 0x63C2), and a one-byte
    // frame yields 0.
    EXPECT_EQ(zvsim::respond(hex("01 02 03")), hex("01 02 03 90 00"));
    EXPECT_EQ(zvsim::status(0x6A82), hex("6A 82"));
    EXPECT_EQ(zvsim::statusOf(hex("01 63 C2")), 0x63C2);
    EXPECT_EQ(zvsim::statusOf(hex("90")), 0);
}

}  // namespace
