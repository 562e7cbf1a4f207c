#pragma once
// Secure messaging as a layer around a card's command dispatch: the layer says which commands it
// protects, turns a protected command into the plain one that the instruction table handles, and
// protects the plain answer on the way out. Handlers never see protected data.
#include "sim/apdu.h"

namespace zvsim {

class SecureMessaging {
public:
    virtual ~SecureMessaging() = default;
    // True for a command that arrives protected (by its class byte, typically).
    virtual bool protects(const Apdu& command) const = 0;
    // The plain command inside a protected one: same header, the recovered data. Throws
    // SwException when the protection is missing or does not check.
    virtual Apdu unwrap(const Apdu& command) = 0;
    // The protected form of a successful plain answer (data followed by SW1 SW2) to the command.
    virtual bytes wrap(const Apdu& command, const bytes& plainAnswer) = 0;
};

}  // namespace zvsim
