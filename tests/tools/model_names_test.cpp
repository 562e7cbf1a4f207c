// Token models by typed name and by the ATR of an inserted card.
#include <gtest/gtest.h>

#include <string>

#include "tools/model_names.h"

namespace zvtool {
namespace {

// A lookup that finds nothing becomes the string "(none)", so a miss compares as text and shows up
// in the failure message without dereferencing a null pointer.
std::string handleOf(const zvhost::ModelInfo* model) { return model ? model->handleFunction : "(none)"; }

// Each spelling below must resolve to the model with the listed handle function: lowercase or
// uppercase, with the vendor prefix, with spaces and slashes, or the full handle function name
// itself.
TEST(ModelNames, EverySpellingOfAModelFindsIt) {
    struct Case {
        const char* typed;
        const char* handleFunction;
    };
    const Case cases[] = {
        {"pro32", "zorvik_pro32_media_get_handle"},
        {"PRO32", "zorvik_pro32_media_get_handle"},
        {"zorvik_pro32", "zorvik_pro32_media_get_handle"},
        {"Zorvik PRO32", "zorvik_pro32_media_get_handle"},
        {"zorvik_pro32_media_get_handle", "zorvik_pro32_media_get_handle"},
        {"pro-m420b", "zorvik_pro_m420b_media_get_handle"},
        {"Zorvik PRO / DX-OTP", "zorvik_pro_m420_media_get_handle"},
        {"wardshell", "olvani_wardshell_media_get_handle"},
        {"tarvisk", "tarvisk_media_get_handle"},
        {"Tarvisk LT", "tarvisk_lt_media_get_handle"},
        {"java_10b", "zorvik_java_10b_media_get_handle"},
    };
    for (const Case& c : cases) EXPECT_EQ(handleOf(findModelByName(c.typed)), c.handleFunction) << c.typed;
    // The empty string, a prefix of a real short name ("pro"), an unknown model, and bare vendor
    // or family words must all give no model.
    for (const char* unknown : {"", "pro", "pro64", "zorvik", "java"})
        EXPECT_EQ(findModelByName(unknown), nullptr) << unknown;
}

TEST(ModelNames, ShortNamesAreUniqueAndFindTheirModel) {
    for (const zvhost::ModelInfo& model : zvhost::kModels) {
        // The test compares pointers, so the check fails if two entries of kModels share a short
        // name. Each short name must also appear in the list of names that modelNameList returns.
        EXPECT_EQ(findModelByName(shortName(model)), &model) << shortName(model);
        EXPECT_NE(modelNameList().find(shortName(model)), std::string::npos);
    }
}

// Every model's own reference ATR must lead back to that same model.
TEST(ModelNames, EveryReferenceAtrGivesItsOwnModel) {
    for (const zvhost::ModelInfo& model : zvhost::kModels)
        EXPECT_EQ(handleOf(modelFromAtr(model.atr())), model.handleFunction) << model.uiName;
}

TEST(ModelNames, AtrsBeyondTheReferences) {
    struct Case {
        const char* atr;
        const char* handleFunction;  // "(none)" for an unknown token type
    };
    // ATRs that are not references. Masked bytes may vary, the EMV forms fall to the Tarvisk, and
    // an extra trailing byte, a changed last byte or an empty ATR must match nothing.
    const Case cases[] = {
        // The PRO M4.20 mask leaves bytes 4 and 12 free.
        {"3B F2 18 00 7F C1 0A 31 FE 55 C8 06 AA", "zorvik_pro_m420_media_get_handle"},
        // The Tarvisk's EMV forms are driven as the Tarvisk.
        {"3B FC 13 00 FF 81 31 FE 45 80 73 C8 21 13 66 01 06 11 59 00 01 3A", "tarvisk_media_get_handle"},
        {"3B 6C 00 FF 80 73 C8 21 13 66 01 06 11 59 00 01", "tarvisk_media_get_handle"},
        // One byte too many, a changed byte, nothing.
        {"3B F2 98 00 FF C1 10 31 FE 55 C8 03 15 00", "(none)"},
        {"3B F2 98 00 FF C1 10 31 FE 55 C8 03 16", "(none)"},
        {"", "(none)"},
    };
    // hex("") gives empty bytes, so the last case passes an empty ATR.
    for (const Case& c : cases) EXPECT_EQ(handleOf(modelFromAtr(zvsim::hex(c.atr))), c.handleFunction) << c.atr;
}

}  // namespace
}  // namespace zvtool
