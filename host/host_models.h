#pragma once
// The ten token models a media module serves, as the host knows them.
#include <array>
#include <cstdint>
#include <string>

#include "sim/virtual_card.h"

namespace zvhost {

using zvsim::bytes;

struct ModelInfo {
    const char* uiName;          // name shown to users
    const char* handleFunction;  // exported <model>_media_get_handle
    std::uint64_t idBase;        // first identifier of the model's ids block
    const char* uniqueIdPrefix;  // upper-case prefix of the unique identifier, without the '_' that follows it
    const char* referenceAtr;    // reference answer-to-reset, hexadecimal

    bytes atr() const { return zvsim::hex(referenceAtr); }
};

extern const std::array<ModelInfo, 10> kModels;

// nullptr when no model has that handle function.
const ModelInfo* findModel(const std::string& handleFunction);

}  // namespace zvhost
