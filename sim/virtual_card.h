#pragma once
// The interface every virtual card offers: power up, answer-to-reset, one APDU in, one response out.
// The same object serves tests in process, a socket bridge and record/replay.
#include "sim/apdu.h"

namespace zvsim {

class VirtualCard {
public:
    virtual ~VirtualCard() = default;
    virtual void reset() = 0;
    virtual bytes atr() const = 0;
    // A whole command frame in, data followed by SW1 SW2 out. Never throws for a bad frame.
    virtual bytes transmit(const bytes& apdu) = 0;
};

}  // namespace zvsim
