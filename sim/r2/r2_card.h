#pragma once
// The virtual R2 token: the R2 reference ATR, the R2 card OS present by ATR, and status words
// sent with their two bytes reversed (SW2 first), as the R2 token answers.
#include <memory>

#include "sim/r2/r2_applet.h"
#include "sim/token.h"

namespace zvsim {

inline const bytes kR2Atr = {0x3B, 0x81, 0x1F, 0x00, 0xCC, 0x52};

class R2Card : public Token {
public:
    explicit R2Card(R2CardOptions options = {});

    bytes transmit(const bytes& apdu) override;

    R2Applet& applet() { return *applet_; }
    const R2Applet& applet() const { return *applet_; }
    // Throws std::invalid_argument unless the serial has kR2SerialLength bytes.
    void setSerial(const bytes& serial);

private:
    R2Applet* applet_;
};

}  // namespace zvsim
