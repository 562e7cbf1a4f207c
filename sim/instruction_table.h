#pragma once
// INS dispatch for applets: a handler per (CLA, INS).
#include <functional>
#include <initializer_list>
#include <map>
#include <set>

#include "sim/apdu.h"

namespace zvsim {

class CommandTable {
public:
    using Handler = std::function<bytes(const Apdu&)>;

    CommandTable& on(std::uint8_t cla, std::uint8_t ins, Handler handler);
    CommandTable& on(std::initializer_list<std::uint8_t> classes, std::uint8_t ins, Handler handler);

    // Runs the handler of (CLA, INS). A CLA that no entry uses answers 6E 00; a known CLA with an
    // INS that has no handler for it answers 6D 00.
    bytes dispatch(const Apdu& command) const;
    // True when (CLA, INS) has a handler.
    bool handles(std::uint8_t cla, std::uint8_t ins) const;

private:
    std::map<std::uint16_t, Handler> handlers_;
    std::set<std::uint8_t> classes_;
};

}  // namespace zvsim
