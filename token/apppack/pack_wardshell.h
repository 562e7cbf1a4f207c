#pragma once
// Secure messaging of the Wardshell applet family: every protected command runs on a channel of its
// own, keyed by a Diffie-Hellman agreement with the card, and closed again afterwards. Also command
// chaining with response retrieval for commands and answers longer than one short APDU.

#include "token/apppack/pack_common.h"

namespace vuvozez {

// The group and card value of one key agreement, as the card sent them (big-endian bytes).
struct CWardshellParameters {
    bytes g;
    bytes p;
    bytes Y;
};

// Reads g (80), p (81) and Y (82) from the answer to the parameter request (data followed by
// SW1 SW2): a run of items whose tag is one byte, or two or three bytes when the first is 1F (a
// second byte 00, 80 or 1E, or a third byte with bit 7 set, is malformed), and whose length is one
// byte below 80, or 81 to 84 and that many bytes. The first item of each tag counts; other tags are
// skipped. A malformed item anywhere, or a missing object, raises 0x6281.
CWardshellParameters WardshellParseParameters(const bytes& answer);

// Refuses (0x6281) a group or card value that would fix or weaken the shared secret: p must be odd
// and at least 40 significant bytes, 1 < g < p and 1 < Y < p - 1; p must also be short enough for
// the host value to travel in one short APDU.
void WardshellCheckParameters(const CWardshellParameters& parameters);

class CPackWardshell : public CPackCommon {
public:
    explicit CPackWardshell(IApplet* applet) : CPackCommon(applet) {}

    // Protects one command on a fresh channel: parameter request, host public value, protected
    // command, close. response receives only the protected command's SW1 SW2, which the caller
    // raises; the close's own status never replaces it.
    void sm(const bytes& command, bytes& response) override;
    // Sends command in parts of at most 255 data bytes and collects the answer through GET RESPONSE
    // while the card answers 61 xx; response receives all data followed by the final SW1 SW2. No copy
    // of the answer data is left unwiped. An answer of more than 64 KiB, or a GET RESPONSE that brings
    // no data and asks for more (61 xx), raises 0x6281; one that brings none with a final status
    // word ends the chain.
    void chain(const bytes& command, bytes& response) override;

    // The most answer data chain() collects.
    static constexpr std::size_t kMaxChainData = 65536;
    // The most data bytes sm() can protect in one short APDU.
    static constexpr std::size_t kMaxProtectedData = 239;
};

}  // namespace vuvozez
