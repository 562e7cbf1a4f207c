/*
 * Checks that TTokenType::fromAtr maps an answer-to-reset to a known record. Each record's
 * reference ATR must find that same record. An empty ATR, a 256-byte one, a known ATR with one
 * byte added, or one that differs in bits the mask keeps must give TUnknown.
 */
#include <gtest/gtest.h>

#include "token/token_type.h"

using vuvozez::TTokenType;
typedef std::vector<unsigned char> bytes;

namespace {
// Rebuilds a record's reference ATR from its stored bytes and length.
bytes reference(const TTokenType& t) { return bytes(t.atr, t.atr + t.atrLength); }
}  // namespace

TEST(TokenType, EveryReferenceAtrFindsItsRecord) {
    const TTokenType* all[] = {
        &TTokenType::TCorvaneR2,          &TTokenType::TCorvanePro16,       &TTokenType::TCorvanePro32,
        &TTokenType::TCorvanePro42,       &TTokenType::TCorvanePro42b,      &TTokenType::TCorvaneJava10,
        &TTokenType::TCorvaneJava10b,     &TTokenType::TOlvaniWardshell,    &TTokenType::TOlvaniTarvisk,
        &TTokenType::TOlvaniTarviskEMVT1, &TTokenType::TOlvaniTarviskEMVT0, &TTokenType::TOlvaniTarviskLT};
    // Addresses are compared, so fromAtr must return the record object itself, not an equal copy.
    for (const TTokenType* t : all) EXPECT_EQ(&TTokenType::fromAtr(reference(*t)), t);
}

TEST(TokenType, MasksAndLengths) {
    struct Case {
        bytes atr;
        const TTokenType* expected;
    };
    // A reference ATR with one trailing byte added must not match, so lengths have to agree
    // exactly.
    bytes longer = reference(TTokenType::TCorvanePro32);
    longer.push_back(0x00);
    const Case cases[] = {
        {{}, &TTokenType::TUnknown},
        {bytes(256, 0x3B), &TTokenType::TUnknown},
        {longer, &TTokenType::TUnknown},
        {{0x3B, 0xF2, 0x18, 0x00, 0x7F, 0xC1, 0x0A, 0x31, 0xFE, 0x55, 0xC8, 0x06, 0xAA}, &TTokenType::TCorvanePro42},
        {{0x3B, 0xD5, 0x77, 0xFF, 0x8A, 0x91, 0xFE, 0x1F, 0xC3, 0x80, 0x73, 0xC8, 0x21, 0x1F, 0x55},
         &TTokenType::TOlvaniWardshell},
        // A masked-out high nibble is not free.
        {{0x3B, 0xD5, 0x00, 0xFF, 0x90, 0x91, 0xFE, 0x1F, 0xC3, 0x80, 0x73, 0xC8, 0x21, 0x10, 0x00},
         &TTokenType::TUnknown},
    };
    for (const Case& c : cases) EXPECT_EQ(&TTokenType::fromAtr(c.atr), c.expected) << c.atr.size();
    // These two distinct records share one model value.
    EXPECT_EQ(TTokenType::TCorvanePro42.model, TTokenType::TCorvanePro42b.model);
}
