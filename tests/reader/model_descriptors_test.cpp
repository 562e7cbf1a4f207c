/*
 * Checks every model descriptor class, and a clone of each, against a table of expected names and
 * token-type ATR data. It also checks the translation of card status codes to host codes, the host
 * function-name lookup, and the hex text and case-insensitive comparison used for token
 * identifiers.
 */
#include <gtest/gtest.h>

#include <memory>

#include "reader/ZVContext.h"
#include "reader/handles.h"
#include "reader/model_descriptors.h"

using vuvozez::TTokenType;

TEST(Models, Descriptors) {
    // Each row pairs a freshly allocated model with the strings its getters must return and the
    // token type whose ATR, mask and length it must report.
    struct Case {
        std::unique_ptr<ISCardInfo> model;
        const char* ui;
        const char* idName;
        const char* prefix;
        const char* crvn;
        const TTokenType* type;
    };
    Case cases[] = {
        {std::unique_ptr<ISCardInfo>(new TZorvikR2Info), "Zorvik R2", "Zorvik_R2", "Zorvik_R2", "ZorvikHS",
         &TTokenType::TCorvaneR2},
        {std::unique_ptr<ISCardInfo>(new TZorvikPro16Info), "Zorvik PRO16", "Zorvik_PRO16", "Zorvik_PRO16",
         "ZorvikOS4 (T1 16k)", &TTokenType::TCorvanePro16},
        {std::unique_ptr<ISCardInfo>(new TZorvikPro32Info), "Zorvik PRO32", "Zorvik_PRO32", "Zorvik_PRO32",
         "ZorvikOS4 (T1 32k)", &TTokenType::TCorvanePro32},
        {std::unique_ptr<ISCardInfo>(new TZorvikProM420Info), "Zorvik PRO / DX-OTP", "Zorvik_PRO_M420", "Zorvik_PRO",
         "ZorvikCard/M4.20", &TTokenType::TCorvanePro42},
        {std::unique_ptr<ISCardInfo>(new TZorvikProM420bInfo), "Zorvik PRO v4.20b", "Zorvik_PRO_M420b", "Zorvik_PRO",
         "ZorvikCard/M4.20b", &TTokenType::TCorvanePro42b},
        {std::unique_ptr<ISCardInfo>(new TZorvikJava10Info), "Zorvik Java v1.0", "Zorvik_JAVA_10", "Zorvik_JAVA",
         "ZorvikCard/JC1.0", &TTokenType::TCorvaneJava10},
        {std::unique_ptr<ISCardInfo>(new TZorvikJava10bInfo), "Zorvik Java v1.0b", "Zorvik_JAVA_10b", "Zorvik_JAVA",
         "ZorvikCard/JC1.0b", &TTokenType::TCorvaneJava10b},
        {std::unique_ptr<ISCardInfo>(new TOlvaniWardshellInfo), "Olvani Wardshell", "Olvani_Wardshell",
         "Olvani_Wardshell", "Wardshell (F)", &TTokenType::TOlvaniWardshell},
        {std::unique_ptr<ISCardInfo>(new TOlvaniTarviskInfo), "Tarvisk", "Tarvisk", "Tarvisk", "Wardshell (F)",
         &TTokenType::TOlvaniTarvisk},
        {std::unique_ptr<ISCardInfo>(new TOlvaniTarviskLTInfo), "Tarvisk LT", "Tarvisk_LT", "Tarvisk_LT", "Tarvisk LT",
         &TTokenType::TOlvaniTarviskLT},
    };
    for (Case& c : cases) {
        std::unique_ptr<ISCardInfo> clone(c.model->Clone());
        // The original and its clone go through identical checks, so `Clone` must carry every
        // descriptor value across.
        for (const ISCardInfo* d : {c.model.get(), clone.get()}) {
            EXPECT_EQ(d->GetUIName(), c.ui);
            EXPECT_EQ(d->GetIDName(), c.idName);
            EXPECT_EQ(d->GetIDPrefix(), c.prefix);
            EXPECT_EQ(d->GetCRVNIDName(), c.crvn);
            EXPECT_EQ(d->GetATR(), c.type->atr);
            EXPECT_EQ(d->GetATRMask(), c.type->mask);
            EXPECT_EQ(d->GetATRSize(), c.type->atrLength);
        }
        // A clone is a new object of the same model class.
        EXPECT_NE(clone.get(), c.model.get());
        // `typeid` on a dereferenced polymorphic object yields its dynamic type, so this fails if
        // `Clone` returns an object of any other class, even one with equal getter results.
        EXPECT_EQ(typeid(*clone), typeid(*c.model));
    }
}

TEST(HostCodes, InternalCodesMapByTheirLowBits) {
    // Only the low 16 bits decide the result: 0x16A82 maps like 0x6A82, and -1 maps like 0xFFFF.
    // Codes absent from the table, such as 0x9000, 0xFACE and 0x6900, fall through to 0x1002.
    const std::pair<std::int64_t, std::uint32_t> cases[] = {
        {0x6281, 0x300C}, {0x6282, 0x3005}, {0x6283, 0x300C},  {0x6300, 0x3006}, {0x6400, 0x3009},
        {0x6983, 0x3008}, {0x6A82, 0x300A}, {0x16A82, 0x300A}, {0x6A84, 0x3009}, {0x6A89, 0x300B},
        {0xFFFF, 0x3001}, {0x9000, 0x1002}, {0xFACE, 0x1002},  {0x6900, 0x1002}, {-1, 0x3001},
    };
    // `std::hex` makes a failure report the input code in hex, matching the table.
    for (const auto& c : cases) EXPECT_EQ(ZORVIKERR_TO_SUPERR(c.first), c.second) << std::hex << c.first;
}

TEST(HostCodes, FunctionNames) {
    // Numbers next to known ones, such as 17 beside 18 and 29444 beside 29443, must still give
    // "Unknown function", so the lookup is by exact value.
    const std::pair<std::uint32_t, const char*> cases[] = {
        {0, "SUPSYS_FUN_VERSION"},          {13, "SUPSYS_FUN_CALL"},
        {17, "Unknown function"},           {18, "SUPSYS_FUN_VERSIONSUPPORT"},
        {771, "Unknown function"},          {4106, "SUPSYS_FUN_CONNECT_REMOVE"},
        {8966, "READER_FUN_LOCAL_MACHINE"}, {21248, "READER_FUN_PASSWD_CLEAR"},
        {29443, "READER_FUN_LENGTH"},       {29444, "Unknown function"},
    };
    for (const auto& c : cases) EXPECT_STREQ(GetFunName(c.first), c.second) << c.first;
}

TEST(Context, TokenIdentifierText) {
    // Each byte becomes two lowercase hex digits with its leading zero kept: {0x0A, 0xFF} gives
    // "0aff". No bytes give no text.
    EXPECT_EQ(TZorvikContext::GetZorvikStringID({0x0A, 0xFF}), "0aff");
    EXPECT_EQ(TZorvikContext::GetZorvikStringID({}), "");
    // `ci_string` equality ignores letter case but still requires equal length, as the second
    // check shows.
    EXPECT_TRUE(ci_string("0AFF") == ci_string("0aff"));
    EXPECT_FALSE(ci_string("0aff0") == ci_string("0aff"));
}
