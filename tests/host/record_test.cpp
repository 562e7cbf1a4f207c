// Host records: exact allocation, little-endian fields, and builders that leave out the
// fields a deliberately small record cannot hold.
#include <gtest/gtest.h>

#include "host/codes.h"
#include "host/record.h"

using namespace zvhost;

namespace {

TEST(Record, FieldsAreLittleEndianAtTheirOffsets) {
    Record record(24);
    EXPECT_EQ(record.size(), 24u);
    EXPECT_EQ(record.sizeWord(), 24u);
    record.setU64(8, 0x0102030405060708ULL);
    record.setU32(16, 0xA1B2C3D4);
    const auto* raw = static_cast<const std::uint8_t*>(record.data());
    EXPECT_EQ(raw[0], 24);
    EXPECT_EQ(raw[8], 0x08);
    EXPECT_EQ(raw[15], 0x01);
    EXPECT_EQ(raw[16], 0xD4);
    EXPECT_EQ(raw[19], 0xA1);
    EXPECT_TRUE(record.zeroFrom(20));
    EXPECT_THROW(record.u64(17), std::out_of_range);
    EXPECT_THROW(record.setU32(21, 0), std::out_of_range);
}

TEST(Record, SmallRecordsKeepTheSizeWordAndDropFieldsThatDoNotFit) {
    Record tiny(5);  // the size word is always there, even in a record that claims less
    EXPECT_EQ(tiny.size(), 8u);
    EXPECT_EQ(tiny.sizeWord(), 5u);

    char pin[] = "1234";
    Record full = records::login(pin, 4);
    EXPECT_EQ(full.u64(layout::login::kPinLength), 4u);
    EXPECT_EQ(full.ptr(layout::login::kPin), pin);

    Record small = records::login(pin, 4, 20);  // the PIN pointer at 16 would end at 24
    EXPECT_EQ(small.size(), 20u);
    EXPECT_EQ(small.u64(layout::login::kPinLength), 4u);
    EXPECT_TRUE(small.zeroFrom(16));

    Record connect = records::connectCarrier(pin, pin, 95);
    EXPECT_EQ(connect.size(), 95u);
    EXPECT_EQ(connect.ptr(layout::connect::kTransmit), pin);
}

TEST(Codes, NamesOfHostCodesAndFunctions) {
    EXPECT_STREQ(superrName(0x1003), "SUPERR_BAD_ARGUMENT");
    EXPECT_STREQ(superrName(0x30FC), "SUPERR_SHORT_TRANSFER");
    EXPECT_STREQ(superrName(0x3004), "unknown host code");
    EXPECT_EQ(describeCode(0x300A), "0x300A SUPERR_FILE_NOT_FOUND");
    for (std::size_t i = 1; i < 28; ++i) EXPECT_LT(kServedFunctions[i - 1], kServedFunctions[i]);
    for (std::uint32_t id : kServedFunctions) EXPECT_STRNE(functionName(id), "unknown function") << id;
}

}  // namespace
