#include "sim/r2/r2_rows.h"

#include "sim/r2/r2_state.h"

namespace zvsim {

namespace {

std::unique_ptr<Token> freshR2Card(const bytes& serial) {
    R2CardOptions options;
    if (!serial.empty()) {
        if (serial.size() != kR2SerialLength) throw std::invalid_argument("an R2 serial has 4 bytes");
        options.serial = serial;
    }
    return std::make_unique<R2Card>(options);
}

std::unique_ptr<Token> loadR2Card(const bytes& state) { return loadR2CardState(state); }

bytes saveR2Card(const Token& card) {
    const auto* r2 = dynamic_cast<const R2Card*>(&card);
    if (!r2) throw StateError("not a virtual R2 token");
    return saveR2CardState(*r2);
}

const char* r2ModelOf(const Token& card) {
    return dynamic_cast<const R2Card*>(&card) ? "zorvik_r2_media_get_handle" : nullptr;
}

}  // namespace

VirtualCardRow r2Row() {
    return {"R2",
            "R2",
            "zorvik_r2_media_get_handle",
            "r2",
            kR2DefaultUserPin,
            kR2SerialLength,
            &freshR2Card,
            &loadR2Card,
            &saveR2Card,
            &r2ModelOf,
            nullptr};
}

}  // namespace zvsim
