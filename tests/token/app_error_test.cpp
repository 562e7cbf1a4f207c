/*
 * Checks how status words become error codes. raiseSW on IAppError either returns for a passing
 * word or throws a CSCardException, and the tests compare its code() with the expected canonical
 * value; each family subclass maps some words its own way. extractSW is checked for the byte order
 * it reads, and parse_capdu for splitting every short and extended command form into header, data
 * and Le, throwing with code 6B00 when the frame fits no form.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "token/app_error.h"

using namespace vuvozez;

namespace {

// The code raised for a status word, or 0 when it passes.
unsigned raised(IAppError& error, unsigned short sw) {
    // A return from raiseSW counts as passing and gives 0, so a case expecting 0, such as 9000 or
    // 61xx, fails if anything is thrown; an exception of any other type is not caught here and
    // ends the test.
    try {
        error.raiseSW(sw);
        return 0;
    } catch (const CSCardException& e) {
        // Every raised exception must carry the same value in code() and rawCode(); a mismatch is
        // reported, but code() is still returned for the caller's comparison.
        EXPECT_EQ(e.code(), e.rawCode());
        return e.code();
    }
}

struct SwCase {
    unsigned short sw;
    unsigned expected;
};

}  // namespace

TEST(StatusWords, CanonicalMapping) {
    // The base table: 90xx and 61xx pass, other words fall into a small set of canonical codes,
    // and words outside every group, such as 6B01, 0000 or 9100, give FFFF.
    const SwCase cases[] = {
        {0x9000, 0},      {0x9001, 0},      {0x90FF, 0},      {0x6100, 0},      {0x61FF, 0},      {0x6200, 0x6200},
        {0x6287, 0x6200}, {0x6281, 0x6281}, {0x6284, 0x6281}, {0x6282, 0x6282}, {0x6283, 0x6283}, {0x6285, 0x6283},
        {0x6981, 0x6283}, {0x6286, 0x6286}, {0x6300, 0x6300}, {0x6380, 0x6300}, {0x6381, 0x6400}, {0x6382, 0x6300},
        {0x63C2, 0x6300}, {0x6400, 0x6400}, {0x65FF, 0x6400}, {0x6A84, 0x6400}, {0x6600, 0x6900}, {0x6900, 0x6900},
        {0x6982, 0x6900}, {0x6985, 0x6900}, {0x6983, 0x6983}, {0x6986, 0x6A82}, {0x6A82, 0x6A82}, {0x6A83, 0x6A82},
        {0x6A88, 0x6A82}, {0x6A89, 0x6A89}, {0x6A8A, 0x6A89}, {0x6700, 0x6B00}, {0x68FF, 0x6B00}, {0x6A00, 0x6B00},
        {0x6A81, 0x6B00}, {0x6A85, 0x6B00}, {0x6A87, 0x6B00}, {0x6A8B, 0x6B00}, {0x6B00, 0x6B00}, {0x6B01, 0xFFFF},
        {0x6BFF, 0xFFFF}, {0x6C00, 0x6B00}, {0x6EFF, 0x6B00}, {0x6F00, 0x6F00}, {0x6FFF, 0x6F00}, {0x0000, 0xFFFF},
        {0x60FF, 0xFFFF}, {0x7000, 0xFFFF}, {0x8FFF, 0xFFFF}, {0x9100, 0xFFFF}, {0xFFFF, 0xFFFF},
    };
    IAppError error;
    // std::hex makes a failure message show the status word in hex.
    for (const SwCase& c : cases) EXPECT_EQ(raised(error, c.sw), c.expected) << std::hex << c.sw;
}

TEST(StatusWords, FamilyDialects) {
    struct FamilyCase {
        const char* family;
        std::function<IAppError*()> make;
        unsigned short sw;
        unsigned expected;
    };
    // Each factory returns a new object that the unique_ptr in the loop owns and deletes, so every
    // case starts from a fresh instance.
    auto pro = [] { return new CErrorPro; };
    auto r2 = [] { return new CErrorR2; };
    auto java = [] { return new CErrorJava; };
    auto zovev = [] { return new CErrorZovev; };
    auto gost = [] { return new CErrorGost; };
    auto ward = [] { return new CErrorWardshell; };
    auto ds = [] { return new CErrorDataStore; };
    // One word can map differently by family: 6F00 gives 6400 for ds but 6F00 in the base table,
    // and gost maps 0101, outside every base range, to 6900.
    const FamilyCase cases[] = {
        {"pro", pro, 0x6F86, 0x6A82},   {"pro", pro, 0x9850, 0x6F00},     {"pro", pro, 0x6A82, 0x6A82},
        {"r2", r2, 0x6F86, 0x6A82},     {"r2", r2, 0x9850, 0x6F00},       {"ward", ward, 0x6B00, 0x6400},
        {"ward", ward, 0x6A82, 0x6A82}, {"ds", ds, 0x6701, 0x6A82},       {"ds", ds, 0x6702, 0x6400},
        {"ds", ds, 0x6703, 0x6300},     {"ds", ds, 0x6707, 0x6300},       {"ds", ds, 0x6704, 0x6983},
        {"ds", ds, 0x6706, 0x6983},     {"ds", ds, 0x6708, 0x6A89},       {"ds", ds, 0x6709, 0x6900},
        {"ds", ds, 0x670B, 0x6B00},     {"ds", ds, 0x6F00, 0x6400},       {"java", java, 0x6701, 0x6283},
        {"java", java, 0x6702, 0x6F00}, {"java", java, 0x6703, 0x6A89},   {"java", java, 0x6704, 0x6B00},
        {"java", java, 0x6705, 0x6300}, {"java", java, 0x6707, 0x6A82},   {"java", java, 0x6709, 0x6B00},
        {"java", java, 0x670A, 0x6B00}, {"java", java, 0x6710, 0x6F00},   {"java", java, 0x6721, 0x6B00},
        {"java", java, 0x6722, 0x6F00}, {"java", java, 0x6731, 0x6B00},   {"java", java, 0x6733, 0x6F00},
        {"java", java, 0x6734, 0x6A82}, {"java", java, 0x6735, 0x6400},   {"java", java, 0x6736, 0x6900},
        {"java", java, 0x67FF, 0x6F00}, {"zovev", zovev, 0x6707, 0x6A82}, {"zovev", zovev, 0x6736, 0x6900},
        {"gost", gost, 0x6D12, 0x6A82}, {"gost", gost, 0x6E31, 0x6400},   {"gost", gost, 0x6D01, 0xFFFF},
        {"gost", gost, 0x6EA4, 0x6983}, {"gost", gost, 0x0101, 0x6900},   {"gost", gost, 0x9000, 0},
    };
    for (const FamilyCase& c : cases) {
        std::unique_ptr<IAppError> error(c.make());
        EXPECT_EQ(raised(*error, c.sw), c.expected) << c.family << " " << std::hex << c.sw;
    }
}

TEST(StatusWords, ExtractByteOrder) {
    IAppError iso;
    CErrorR2 r2;
    // extractSW reads the last two bytes, so the leading 01 is ignored; a one-byte response gives
    // 0, which raiseSW then reports as FFFF.
    EXPECT_EQ(iso.extractSW({0x01, 0x90, 0x00}), 0x9000);
    EXPECT_EQ(iso.extractSW({0x90}), 0);
    EXPECT_EQ(raised(iso, iso.extractSW({0x90})), 0xFFFFu);
    // CErrorR2 reads the two bytes reversed: 90 00 gives 0090, which fails, while 00 90 gives 9000
    // and passes.
    EXPECT_EQ(r2.extractSW({0x90, 0x00}), 0x0090);
    EXPECT_EQ(raised(r2, r2.extractSW({0x90, 0x00})), 0xFFFFu);
    EXPECT_EQ(raised(r2, r2.extractSW({0x00, 0x90})), 0u);
}

TEST(ParseCapdu, SplitsEveryCoding) {
    struct Case {
        bytes capdu;
        bool fails;
        bytes data;
        unsigned short le;
    };
    // After Lc and its data the trailing bytes give Le: one byte as is (20), two bytes big-endian
    // (01 00 is 100), three only with a leading 00 (00 01 02 is 102); three with another first
    // byte, four, data shorter than Lc and a frame shorter than a header are refused.
    const Case cases[] = {
        {{0x00, 0xA4, 0x04, 0x00}, false, {}, 0},
        {{0x00, 0xB0, 0x00, 0x00, 0x10}, false, {}, 0x10},
        {{0x00, 0xD6, 0x00, 0x00, 0x02, 0xAA, 0xBB}, false, {0xAA, 0xBB}, 0},
        {{0x00, 0xD6, 0x00, 0x00, 0x02, 0xAA, 0xBB, 0x20}, false, {0xAA, 0xBB}, 0x20},
        {{0x00, 0xD6, 0x00, 0x00, 0x02, 0xAA, 0xBB, 0x01, 0x00}, false, {0xAA, 0xBB}, 0x100},
        {{0x00, 0xD6, 0x00, 0x00, 0x02, 0xAA, 0xBB, 0x00, 0x01, 0x02}, false, {0xAA, 0xBB}, 0x102},
        {{0x00, 0xD6, 0x00, 0x00, 0x02, 0xAA, 0xBB, 0x01, 0x01, 0x02}, true, {}, 0},
        {{0x00, 0xD6, 0x00, 0x00, 0x02, 0xAA, 0xBB, 1, 2, 3, 4}, true, {}, 0},
        {{0x00, 0xD6, 0x00, 0x00, 0x02, 0xAA}, true, {}, 0},
        {{0x00, 0xD6, 0x00, 0x00, 0x00, 0x00, 0x02, 0xAA, 0xBB}, false, {0xAA, 0xBB}, 0},
        {{0x00, 0xB0, 0x00, 0x00, 0x00, 0x01, 0x00}, false, {}, 0x100},
        {{0x00, 0xB0, 0x00}, true, {}, 0},
    };
    for (const Case& c : cases) {
        bytes header, data;
        // 0xDEAD makes a parse that leaves le untouched show up as a mismatch, since no case
        // expects that value.
        unsigned short le = 0xDEAD;
        if (c.fails) {
            try {
                IAPDUDefinitions::parse_capdu(c.capdu, header, data, le);
                ADD_FAILURE() << "accepted a malformed command of " << c.capdu.size() << " bytes";
            } catch (const CSCardException& e) {
                EXPECT_EQ(e.code(), 0x6B00);
            }
            continue;
        }
        IAPDUDefinitions::parse_capdu(c.capdu, header, data, le);
        // The header is always the first four bytes, whatever the coding.
        EXPECT_EQ(header, bytes(c.capdu.begin(), c.capdu.begin() + 4));
        EXPECT_EQ(data, c.data);
        EXPECT_EQ(le, c.le);
    }
}
