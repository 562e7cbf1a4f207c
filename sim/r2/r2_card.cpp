/*
 * Wraps the R2 applet in a token with the R2 ATR. It swaps the last two bytes of each answer so
 * that status words go out SW2 first. applet_ points to the installed applet without owning it.
 */
#include "sim/r2/r2_card.h"

#include <stdexcept>
#include <utility>

namespace zvsim {

R2Card::R2Card(R2CardOptions options) : Token(kR2Atr) {
    applet_ = &static_cast<R2Applet&>(install({}, std::make_unique<R2Applet>(std::move(options)), true));
}

bytes R2Card::transmit(const bytes& apdu) {
    bytes answer = Token::transmit(apdu);
    // Example: 90 00 goes out as 00 90. Answers shorter than two bytes pass unchanged.
    if (answer.size() >= 2) std::swap(answer[answer.size() - 2], answer[answer.size() - 1]);
    return answer;
}

void R2Card::setSerial(const bytes& serial) {
    if (serial.size() != kR2SerialLength) throw std::invalid_argument("an R2 serial has 4 bytes");
    applet_->options().serial = serial;
}

}  // namespace zvsim
