#pragma once
// The four PRO token models the virtual card emulates: their answer-to-reset, the create
// template form their card OS accepts, and the figures their GET DATA objects report.
#include <cstdint>
#include <string>

#include "sim/apdu.h"

namespace zvsim {

enum class ProModel : std::uint8_t { Pro16 = 0, Pro32 = 1, Pro42 = 2, Pro42b = 3 };

// The card OS generation decides the create template and the size tag of an EF's FCI:
// Classic (PRO16, PRO32): template 6F, items 82 and 85 of 3 bytes, EF size under 81.
// Generation4 (PRO 4.2 models): template 62, items 82 and 85 of 1 byte, EF size under 80.
enum class ProTemplateForm : std::uint8_t { Classic, Generation4 };

struct ProModelProfile {
    ProModel model;
    const char* name;
    const char* handleFunction;  // the module's exported handle function of the model
    bytes atr;
    ProTemplateForm form;
    std::uint32_t totalMemory;  // bytes; a whole number of kilobytes
    bytes version;              // GET DATA 01 82
    std::uint8_t modelCode;     // byte 2 of GET DATA 01 81
    std::uint8_t variant;       // byte 3 of GET DATA 01 81
};

const ProModelProfile& proProfile(ProModel model);
// The model whose profile has this code (0 to 3); false for any other value.
bool proModelFromCode(std::uint8_t code, ProModel& model);

}  // namespace zvsim
