/*
 * Holds the ten models the host knows, each with its display name, exported handle-function name,
 * id base, unique-identifier prefix and reference answer-to-reset in hex, and finds one by its
 * handle-function name.
 */
#include "host/host_models.h"

namespace zvhost {

// Two pairs of rows share a unique-identifier prefix, so the prefix alone cannot tell those rows
// apart; the handle-function name can.
const std::array<ModelInfo, 10> kModels = {{
    {"Zorvik R2", "zorvik_r2_media_get_handle", 1000, "ZORVIK_R2", "3B 81 1F 00 CC 52"},
    {"Zorvik PRO16", "zorvik_pro16_media_get_handle", 2000, "ZORVIK_PRO16", "3B E2 00 FF C1 10 31 FE 55 C8 02 9C"},
    {"Zorvik PRO32", "zorvik_pro32_media_get_handle", 3000, "ZORVIK_PRO32", "3B F2 98 00 FF C1 10 31 FE 55 C8 03 15"},
    {"Zorvik PRO / DX-OTP", "zorvik_pro_m420_media_get_handle", 4000, "ZORVIK_PRO",
     "3B F2 18 00 00 C1 0A 31 FE 55 C8 06 00"},
    {"Zorvik PRO v4.20b", "zorvik_pro_m420b_media_get_handle", 5000, "ZORVIK_PRO",
     "3B F2 18 00 02 C1 0A 31 FE 58 C8 09 75"},
    {"Zorvik Java v1.0", "zorvik_java_10_media_get_handle", 7000, "ZORVIK_JAVA",
     "3B D5 18 00 81 31 FE 7D 80 73 C8 21 10 F4"},
    {"Zorvik Java v1.0b", "zorvik_java_10b_media_get_handle", 6000, "ZORVIK_JAVA",
     "3B D5 18 00 81 31 3A 7D 80 73 C8 21 10 30"},
    {"Olvani Wardshell", "olvani_wardshell_media_get_handle", 8000, "OLVANI_WARDSHELL",
     "3B D5 00 FF 80 91 FE 1F C3 80 73 C8 21 10 00"},
    {"Tarvisk", "tarvisk_media_get_handle", 9000, "TARVISK",
     "3B DC 18 FF 81 91 FE 1F C3 80 73 C8 21 13 66 01 06 11 59 00 01 28"},
    {"Tarvisk LT", "tarvisk_lt_media_get_handle", 10000, "TARVISK_LT",
     "3B DC 18 FF 81 11 FE 80 73 C8 21 13 66 01 06 01 30 80 01 8D"},
}};

// A linear, case-sensitive exact match; the result points into kModels, which lives as long as the
// program, or is nullptr.
const ModelInfo* findModel(const std::string& handleFunction) {
    for (const ModelInfo& model : kModels)
        if (handleFunction == model.handleFunction) return &model;
    return nullptr;
}

}  // namespace zvhost
