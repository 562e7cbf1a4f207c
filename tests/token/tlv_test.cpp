// The flat TLV rule: items, the FF two-byte length, terminating tags and lengths that run past the data.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/token/scripted_sender.h"
#include "token/tlv.h"

using namespace vuvozez;
using zvtest::codeOf;
using zvtest::hex;

namespace {

// Every item of data[begin, end) as "tag:value" (hexadecimal), or the code raised part way.
struct ItemsCase {
    const char* data;
    std::size_t begin;
    std::size_t end;  // npos: the whole buffer
    std::vector<std::string> items;
    std::uint64_t code;
};

std::string describe(const bytes& data, const CTlvItem& item) {
    return zvtest::hexOf(bytes{item.tag}) + ":" + zvtest::hexOf(TlvValue(data, item));
}

}  // namespace

TEST(FlatTlv, ItemsOneAfterTheOther) {
    const std::size_t all = std::string::npos;
    const std::vector<ItemsCase> cases = {
        {"", 0, all, {}, 0},
        {"81 02 01 02 86 00 83 01 07", 0, all, {"81:01 02", "86:", "83:07"}, 0},
        {"81 02 01 02 00 83 01 07", 0, all, {"81:01 02"}, 0},  // 00 ends the items
        {"81 01 01 FF 83 01 07", 0, all, {"81:01"}, 0},        // so does FF
        {"00 81 01 01", 0, all, {}, 0},
        {"53 FF 00 03 0A 0B 0C 84 01 01", 0, all, {"53:0A 0B 0C", "84:01"}, 0},  // FF and a two-byte length
        {"53 FF 00 00 84 01 01", 0, all, {"53:", "84:01"}, 0},
        {"6F 04 86 02 00 07 90 00", 0, 6, {"6F:86 02 00 07"}, 0},  // the status word is outside the range
        {"6F 04 86 02 00 07", 2, all, {"86:00 07"}, 0},            // a range inside a template
        {"81 02 01 02 83 01 07", 0, 4, {"81:01 02"}, 0},
        // Malformed: each length is checked against the range, not the buffer.
        {"81", 0, all, {}, 0x6281},                            // no length byte
        {"81 03 01 02", 0, all, {}, 0x6281},                   // value past the end
        {"81 02 01 02 83 01 07", 0, 6, {"81:01 02"}, 0x6281},  // value past the range
        {"53 FF 00", 0, all, {}, 0x6281},                      // two-byte length cut short
        {"53 FF 01 00 00", 0, all, {}, 0x6281},                // 256 bytes announced, 1 there
        {"53 FF FF FF 00", 0, all, {}, 0x6281},
        {"81 01 01", 0, 4, {}, 0x6281},  // range past the buffer
    };
    for (const ItemsCase& c : cases) {
        const bytes data = hex(c.data);
        const std::size_t end = c.end == all ? data.size() : c.end;
        std::vector<std::string> items;
        const std::uint64_t code = codeOf([&] {
            std::size_t position = c.begin;
            CTlvItem item;
            while (TlvNext(data, position, end, item)) {
                items.push_back(describe(data, item));
                ASSERT_EQ(position, item.end()) << c.data;
            }
        });
        EXPECT_EQ(code, c.code) << c.data;
        EXPECT_EQ(items, c.items) << c.data;
    }
}

TEST(FlatTlv, NextLeavesPositionAndItemAtTheEnd) {
    const bytes data = hex("81 01 07 00 83 01 08");
    std::size_t position = 0;
    CTlvItem item;
    ASSERT_TRUE(TlvNext(data, position, data.size(), item));
    ASSERT_FALSE(TlvNext(data, position, data.size(), item));
    EXPECT_EQ(position, 3u);
    EXPECT_EQ(item.tag, 0x81);
    EXPECT_EQ(item.begin, 2u);
    EXPECT_EQ(item.length, 1u);
}

TEST(FlatTlv, FindTheFirstItemOfATag) {
    struct FindCase {
        const char* data;
        unsigned char tag;
        bool found;
        const char* value;
        std::uint64_t code;
    };
    const FindCase cases[] = {
        {"81 01 01 86 02 0A 0B 86 01 0C", 0x86, true, "0A 0B", 0},
        {"81 01 01 86 02 0A 0B", 0x83, false, "", 0},
        {"81 01 01 00 86 02 0A 0B", 0x86, false, "", 0},  // after the terminating tag
        {"86 01 0C 81 05 01", 0x86, true, "0C", 0},       // found before the malformed item
        {"81 05 01 86 01 0C", 0x86, false, "", 0x6281},   // the malformed item comes first
        {"87 FF 01 00", 0x87, false, "", 0x6281},
    };
    for (const FindCase& c : cases) {
        const bytes data = hex(c.data);
        CTlvItem item;
        EXPECT_EQ(codeOf([&] { item = TlvFind(data, 0, data.size(), c.tag); }), c.code) << c.data;
        EXPECT_EQ(item.found, c.found) << c.data;
        if (item.found) {
            EXPECT_EQ(TlvValue(data, item), hex(c.value)) << c.data;
        }
    }
}

TEST(FlatTlv, NumbersAreBigEndianFromAtMostFourBytes) {
    const struct {
        const char* data;
        std::uint32_t number;
    } cases[] = {
        {"81 00", 0},
        {"81 01 07", 7},
        {"81 02 01 2C", 300},
        {"81 04 01 02 03 04", 0x01020304},
        {"81 05 01 02 03 04 05", 0x01020304},
    };
    for (const auto& c : cases) {
        const bytes data = hex(c.data);
        EXPECT_EQ(TlvNumber(data, TlvFind(data, 0, data.size(), 0x81)), c.number) << c.data;
    }
    // An item that does not lie in the buffer is refused, never read.
    CTlvItem outside;
    outside.found = true;
    outside.begin = 1;
    outside.length = 2;
    EXPECT_EQ(codeOf([&] { TlvNumber(hex("81 01"), outside); }), 0x6281u);
    EXPECT_EQ(codeOf([&] { TlvValue(hex("81 01"), outside); }), 0x6281u);
}
