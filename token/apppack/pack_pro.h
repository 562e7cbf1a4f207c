#pragma once
// Secure messaging of PRO tokens: encrypted data object, expected length, retail MAC.

#include "token/apppack/pack_common.h"

namespace vuvozez {

// Key slots used by PRO: MAC key and encryption key (24 bytes each).
enum : unsigned long { PRO_SLOT_MAC = 1, PRO_SLOT_ENC = 3 };

class CPackPro : public CPackCommon {
public:
    explicit CPackPro(IApplet* applet) : CPackCommon(applet) {}
    void sm(const bytes& command, bytes& response) override;
    void chain(const bytes& command, bytes& response) override;
};

// The protected command for a plain one, and the MAC input of an answer (exposed for tests).
bytes ProSmWrap(const bytes& command, const bytes& macKey, const bytes& encKey);

}  // namespace vuvozez
