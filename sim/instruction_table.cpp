/*
 * Keeps one handler per (CLA, INS) pair in a map, plus the set of CLA bytes any entry uses, so
 * dispatch can tell an unknown class from an unknown instruction.
 */
#include "sim/instruction_table.h"

namespace zvsim {

// CLA goes in the high byte and INS in the low byte; for example, 80 17 becomes 8017.
static std::uint16_t key(std::uint8_t cla, std::uint8_t ins) { return static_cast<std::uint16_t>(cla << 8 | ins); }

CommandTable& CommandTable::on(std::uint8_t cla, std::uint8_t ins, Handler handler) {
    handlers_[key(cla, ins)] = std::move(handler);
    classes_.insert(cla);
    return *this;
}

CommandTable& CommandTable::on(std::initializer_list<std::uint8_t> classes, std::uint8_t ins, Handler handler) {
    // Each listed class gets its own copy of the same handler.
    for (std::uint8_t cla : classes) on(cla, ins, handler);
    return *this;
}

bool CommandTable::handles(std::uint8_t cla, std::uint8_t ins) const { return handlers_.count(key(cla, ins)) != 0; }

bytes CommandTable::dispatch(const Apdu& command) const {
    if (!classes_.count(command.cla)) return status(sw::kClaNotSupported);
    auto found = handlers_.find(key(command.cla, command.ins));
    if (found == handlers_.end()) return status(sw::kInsNotSupported);
    return found->second(command);
}

}  // namespace zvsim
