#pragma once
// ATR records of the known card models and the classification of an ATR.

#include <vector>

namespace vuvozez {

struct TTokenType {
    unsigned char vendor;
    unsigned char line;
    unsigned char model;
    unsigned char atrLength;
    unsigned char atr[36];
    unsigned char mask[36];
    unsigned char kind;

    // The first record whose masked ATR equals the given one, or TUnknown. Records compare by address.
    static const TTokenType& fromAtr(const std::vector<unsigned char>& atr);

    static const TTokenType TUnknown;
    static const TTokenType TCorvaneR2;
    static const TTokenType TCorvanePro16;
    static const TTokenType TCorvanePro32;
    static const TTokenType TCorvanePro42;
    static const TTokenType TCorvanePro42b;
    static const TTokenType TCorvaneJava10;
    static const TTokenType TCorvaneJava10b;
    static const TTokenType TOlvaniWardshell;
    static const TTokenType TOlvaniTarvisk;
    static const TTokenType TOlvaniTarviskEMVT1;
    static const TTokenType TOlvaniTarviskEMVT0;
    static const TTokenType TOlvaniTarviskLT;
};

static_assert(sizeof(TTokenType) == 77, "token type record is 77 bytes");

}  // namespace vuvozez
