#pragma once
// The three token models with the Wardshell applet that the virtual card emulates: their
// answer-to-reset, memory, version and the user PIN object their PIN directory names.
#include <cstdint>

#include "sim/apdu.h"

namespace zvsim {

enum class WardshellModel : std::uint8_t { Wardshell = 0, Tarvisk = 1, TarviskLt = 2 };

struct WardshellModelProfile {
    WardshellModel model;
    const char* name;            // the card-side model name: "Wardshell", "Tarvisk", "TarviskLT"
    const char* handleFunction;  // the module's exported handle function of the model
    bytes atr;
    std::uint32_t totalMemory;       // bytes
    std::size_t memoryAnswerLength;  // 2 or 4: the width of the memory answers (80 CB 01 10 / 11)
    bytes version;                   // 00 CB 00 03
    // The user PIN object 3F00/00uu that the PIN directory 3F00/3000/3002 names in its access bytes.
    std::uint8_t userPin;
};

const WardshellModelProfile& wardshellProfile(WardshellModel model);
// The model whose profile has this code (0 to 2); false for any other value.
bool wardshellModelFromCode(std::uint8_t code, WardshellModel& model);

}  // namespace zvsim
