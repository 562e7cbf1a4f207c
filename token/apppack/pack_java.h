#pragma once
// Secure messaging of the Java applet family (CPackJava): the command data encrypted under a fresh
// IV, a host random number and a fresh card challenge bound into a triple-DES CBC-MAC over the
// whole command, and an answer that carries its own MAC over the host random number and the status
// word. The Zovev family (CPackZovev) differs only in the challenge instruction.

#include "token/apppack/pack_common.h"
#include "token/secret.h"

namespace vuvozez {

// Key slots of the protected format (24 bytes each).
enum : unsigned long {
    JAVA_SLOT_COMMAND_ENC = 1,
    JAVA_SLOT_COMMAND_MAC = 2,
    JAVA_SLOT_RESPONSE_ENC = 3,
    JAVA_SLOT_RESPONSE_MAC = 4,
};

// The protected command for a plain one, with the IV, the host random number and the card
// challenge given (both already incremented): header with CLA | 04, Lc (one byte, or 00 and two),
// objects 32 22 34 33 0D, and the two-byte Le + 0x20. responseCapacity receives Le + 0x20 + 2.
bytes JavaSmWrap(const bytes& command, const bytes& encKey, const bytes& macKey, const bytes& iv,
                 const bytes& hostRandom, const bytes& cardChallenge, std::size_t& responseCapacity);

// The plain answer (data and SW1 SW2) for a protected one whose status word is a success: checks the
// response MAC (0x6281 on a mismatch or an answer shorter than 12 bytes) and decrypts item 32 under
// the IV of item 22 (malformed or undecryptable items: 0x6281).
// The result is a wiping buffer: on the decipher path it holds the plaintext.
SecretBytes JavaSmUnwrap(const bytes& answer, const bytes& decKey, const bytes& macKey, const bytes& hostRandom);

class CPackJava : public CPackCommon {
public:
    explicit CPackJava(IApplet* applet) : CPackJava(applet, 0x17) {}

    // Wraps, sends, raises a card error, checks and unwraps; response receives the plain data and SW1 SW2.
    void sm(const bytes& command, bytes& response) override;
    void chain(const bytes& command, bytes& response) override;

    // 80 ins 01 00 08: the card's 8-byte challenge for one protected command.
    bytes challengeGet();

protected:
    CPackJava(IApplet* applet, unsigned char challengeIns) : CPackCommon(applet), challengeIns_(challengeIns) {}

private:
    unsigned char challengeIns_;
};

}  // namespace vuvozez
