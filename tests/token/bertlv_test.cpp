// The BER-TLV reader: tag and length forms, bounds, and searching behind an earlier child.
#include <gtest/gtest.h>

#include "tests/token/scripted_sender.h"
#include "token/bertlv.h"

using namespace vuvozez;
using zvtest::hex;

TEST(BerTlv, TagAndLengthForms) {
    struct Case {
        const char* data;
        unsigned int tag;
        bool found;
        const char* value;
        bool constructed;
    };
    const Case cases[] = {
        {"80 01 AA", 0x80, true, "AA", false},
        {"62 03 80 01 AA", 0x62, true, "80 01 AA", true},
        {"01 00 80 02 AA BB", 0x80, true, "AA BB", false},    // behind an empty item
        {"80 81 02 AA BB", 0x80, true, "AA BB", false},       // 81 form
        {"80 82 00 02 AA BB", 0x80, true, "AA BB", false},    // 82 form
        {"80 84 00 00 00 01 AA", 0x80, true, "AA", false},    // 84 form
        {"80 80 AA", 0x80, false, "", false},                 // indefinite length
        {"80 85 00 00 00 00 01 AA", 0x80, false, "", false},  // five length bytes
        {"80 03 AA BB", 0x80, false, "", false},              // value past the end
        {"80 82 00", 0x80, false, "", false},                 // length bytes past the end
        {"80 84 FF FF FF FF AA", 0x80, false, "", false},     // huge length
        {"80", 0x80, false, "", false},                       // no length byte
        {"9F 02 01 AA", 0x029F, true, "AA", false},           // two-byte tag: b + b2 * 0x100
        {"BF 81 05 01 AA", 0x0581BF, true, "AA", true},       // three-byte tag
        {"9F 00 01 AA", 0x9F, false, "", false},              // second byte 00
        {"9F 80 01 01 AA", 0x9F, false, "", false},           // second byte 80
        {"9F 1E 01 AA", 0x9F, false, "", false},              // second byte 1E
        {"9F 81 85 01 AA", 0x9F, false, "", false},           // third byte with bit 7
        {"9F", 0x9F, false, "", false},                       // tag cut short
        {"81 01 AA 82 01 BB", 0x82, true, "BB", false},
        {"81 01 AA 82 05 BB", 0x82, false, "", false},  // the wanted item overruns
        {"81 05 AA 82 01 BB", 0x82, false, "", false},  // an item before it overruns
        {"", 0x80, false, "", false},
    };
    for (const Case& c : cases) {
        const bytes data = hex(c.data);
        const CBERTLV reader(data, 0, data.size());
        const std::optional<CBERTLV> child = reader.getChild(c.tag);
        ASSERT_EQ(child.has_value(), c.found) << c.data;
        if (!c.found) continue;
        EXPECT_EQ(child->value(), hex(c.value)) << c.data;
        EXPECT_EQ(child->tag(), c.tag) << c.data;
        EXPECT_EQ(child->constructed(), c.constructed) << c.data;
    }
}

TEST(BerTlv, NestedItemsStayInsideTheirParent) {
    // 62 holds 80 01 AA; an 83 after the template is not inside it.
    const bytes answer = hex("62 03 80 01 AA 83 02 00 07 90 00");
    const CBERTLV reader = CBERTLV::fromResponse(answer);
    const std::optional<CBERTLV> fcp = reader.getChild(0x62);
    ASSERT_TRUE(fcp);
    EXPECT_FALSE(fcp->getChild(0x83));
    EXPECT_EQ(reader.getChild(0x83)->number(), 7u);
    // The status word is not part of the answer's value.
    EXPECT_FALSE(reader.getChild(0x90));
    // A primitive item has no children.
    EXPECT_FALSE(fcp->getChild(0x80)->getChild(0xAA));
    // A template whose length claims more than its parent holds is not found.
    const bytes overrun = hex("62 09 80 01 AA 90 00");
    EXPECT_FALSE(CBERTLV::fromResponse(overrun).getChild(0x62));
}

TEST(BerTlv, SearchBehindAnEarlierChild) {
    const bytes answer = hex("D2 02 00 01 D2 02 00 02 05 00 D2 01 07 90 00");
    const CBERTLV reader = CBERTLV::fromResponse(answer);
    std::optional<CBERTLV> first = reader.getChild(0xD2);
    ASSERT_TRUE(first);
    std::optional<CBERTLV> second = reader.getChild(0xD2, &*first);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->number(), 2u);
    std::optional<CBERTLV> third = reader.getChild(0xD2, &*second);
    ASSERT_TRUE(third);
    EXPECT_EQ(third->length(), 1u);
    EXPECT_FALSE(reader.getChild(0xD2, &*third));
    // number() reads at most the first four bytes.
    const bytes wide = hex("80 05 01 02 03 04 05");
    EXPECT_EQ(CBERTLV(wide, 0, wide.size()).getChild(0x80)->number(), 0x01020304u);
    // A reader over a range longer than its data is clipped.
    const bytes shortData = hex("80 01 AA");
    EXPECT_EQ(CBERTLV(shortData, 0, 100).length(), 3u);
    EXPECT_EQ(CBERTLV(shortData, 10, 100).length(), 0u);
}
