/*
 * Defines the seven accessors of each of the ten descriptor classes, with one macro call per
 * model. Names come from string literals. The ATR, its mask and its length come from static
 * TTokenType records. A descriptor therefore holds no data of its own, and every instance of a
 * class answers the same way.
 */
#include "reader/model_descriptors.h"

using vuvozez::TTokenType;

// One descriptor: its names and the token type record that holds its ATR.
// A null prefix means the prefix is the identifier name.
#define ZV_DEFINE_MODEL(Class, ui, idName, prefix, crvn, record, lengthRecord)             \
    std::string Class::GetIDName() const { return idName; }                                \
    std::string Class::GetIDPrefix() const {                                               \
        const char* fixed = prefix;                                                        \
        return fixed ? std::string(fixed) : GetIDName();                                   \
    }                                                                                      \
    std::string Class::GetUIName() const { return ui; }                                    \
    const unsigned char* Class::GetATR() const { return TTokenType::record.atr; }          \
    const unsigned char* Class::GetATRMask() const { return TTokenType::record.mask; }     \
    unsigned char Class::GetATRSize() const { return TTokenType::lengthRecord.atrLength; } \
    std::string Class::GetCRVNIDName() const { return crvn; }

// The macro arguments are, in order: the class, the UI name, the identifier name, a prefix or
// nullptr, the CRVN name, the record that supplies the ATR and mask, and the record that supplies
// the length. With nullptr, GetIDPrefix returns the identifier name. The fourth and fifth models
// share one fixed prefix, and the eighth and ninth share one CRVN name.
ZV_DEFINE_MODEL(TZorvikR2Info, "Zorvik R2", "Zorvik_R2", nullptr, "ZorvikHS", TCorvaneR2, TCorvaneR2)
ZV_DEFINE_MODEL(TZorvikPro16Info, "Zorvik PRO16", "Zorvik_PRO16", nullptr, "ZorvikOS4 (T1 16k)", TCorvanePro16,
                TCorvanePro16)
ZV_DEFINE_MODEL(TZorvikPro32Info, "Zorvik PRO32", "Zorvik_PRO32", nullptr, "ZorvikOS4 (T1 32k)", TCorvanePro32,
                TCorvanePro32)
ZV_DEFINE_MODEL(TZorvikProM420Info, "Zorvik PRO / DX-OTP", "Zorvik_PRO_M420", "Zorvik_PRO", "ZorvikCard/M4.20",
                TCorvanePro42, TCorvanePro42)
ZV_DEFINE_MODEL(TZorvikProM420bInfo, "Zorvik PRO v4.20b", "Zorvik_PRO_M420b", "Zorvik_PRO", "ZorvikCard/M4.20b",
                TCorvanePro42b, TCorvanePro42b)
ZV_DEFINE_MODEL(TZorvikJava10Info, "Zorvik Java v1.0", "Zorvik_JAVA_10", "Zorvik_JAVA", "ZorvikCard/JC1.0",
                TCorvaneJava10, TCorvaneJava10)
// The 1.0b descriptor takes its ATR length from the 1.0 record (both are 14).
ZV_DEFINE_MODEL(TZorvikJava10bInfo, "Zorvik Java v1.0b", "Zorvik_JAVA_10b", "Zorvik_JAVA", "ZorvikCard/JC1.0b",
                TCorvaneJava10b, TCorvaneJava10)
ZV_DEFINE_MODEL(TOlvaniWardshellInfo, "Olvani Wardshell", "Olvani_Wardshell", nullptr, "Wardshell (F)",
                TOlvaniWardshell, TOlvaniWardshell)
ZV_DEFINE_MODEL(TOlvaniTarviskInfo, "Tarvisk", "Tarvisk", nullptr, "Wardshell (F)", TOlvaniTarvisk, TOlvaniTarvisk)
ZV_DEFINE_MODEL(TOlvaniTarviskLTInfo, "Tarvisk LT", "Tarvisk_LT", nullptr, "Tarvisk LT", TOlvaniTarviskLT,
                TOlvaniTarviskLT)

#undef ZV_DEFINE_MODEL
