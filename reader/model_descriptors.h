/*
 * Declares the descriptor interface that the register entries lend to zorvik_register, and one
 * concrete class per token model. A single macro generates every class, so all ten have the same
 * overrides. The classes have no fields, and Clone returns a new default instance of the same
 * class.
 */
#pragma once
// Descriptors of the ten token models: names, identifier prefix and reference ATR.

#include <string>

#include "token/token_type.h"

class ISCardInfo {
public:
    // Virtual because zorvik_register_model deletes the concrete descriptor through a unique_ptr
    // to this base.
    virtual ~ISCardInfo() = default;
    // The returned object is heap-allocated, and the caller must delete it through this base.
    virtual ISCardInfo* Clone() const = 0;
    virtual std::string GetIDName() const = 0;
    virtual std::string GetIDPrefix() const = 0;
    virtual std::string GetUIName() const = 0;
    // GetATR and GetATRMask point into static token type records, and GetATRSize gives how many
    // bytes of them to compare. The caller neither owns nor frees these pointers.
    virtual const unsigned char* GetATR() const = 0;
    virtual const unsigned char* GetATRMask() const = 0;
    virtual unsigned char GetATRSize() const = 0;
    virtual std::string GetCRVNIDName() const = 0;
};

#define ZV_DECLARE_MODEL(Class)                                  \
    class Class : public ISCardInfo {                            \
    public:                                                      \
        ISCardInfo* Clone() const override { return new Class; } \
        std::string GetIDName() const override;                  \
        std::string GetIDPrefix() const override;                \
        std::string GetUIName() const override;                  \
        const unsigned char* GetATR() const override;            \
        const unsigned char* GetATRMask() const override;        \
        unsigned char GetATRSize() const override;               \
        std::string GetCRVNIDName() const override;              \
    };

ZV_DECLARE_MODEL(TZorvikR2Info)
ZV_DECLARE_MODEL(TZorvikPro16Info)
ZV_DECLARE_MODEL(TZorvikPro32Info)
ZV_DECLARE_MODEL(TZorvikProM420Info)
ZV_DECLARE_MODEL(TZorvikProM420bInfo)
ZV_DECLARE_MODEL(TZorvikJava10Info)
ZV_DECLARE_MODEL(TZorvikJava10bInfo)
ZV_DECLARE_MODEL(TOlvaniWardshellInfo)
ZV_DECLARE_MODEL(TOlvaniTarviskInfo)
ZV_DECLARE_MODEL(TOlvaniTarviskLTInfo)

#undef ZV_DECLARE_MODEL
