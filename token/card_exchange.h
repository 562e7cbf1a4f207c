#pragma once
// The one send-and-check step of every plain card command. Answers come back in a wiping buffer, as
// some carry secrets (a deciphered plaintext); a caller that keeps a secret answer keeps it so too.

#include <cstddef>

#include "token/secret.h"
#include "token/vuvozez.h"

namespace vuvozez {

// A family's local translation of a status word, applied before its error component sees it.
typedef unsigned short (*SWTranslation)(unsigned short sw);

// Sends command through the applet's sender with a response buffer of capacity bytes, translates
// the status word when a translation is given, and passes it to the applet's error component,
// which raises on failure. Returns the answer with its SW1 SW2 (at least those two bytes).
SecretBytes Exchange(IApplet* applet, const bytes& command, std::size_t capacity = 258,
                     SWTranslation translate = nullptr);

// As Exchange, returning only the data before SW1 SW2.
SecretBytes ExchangeData(IApplet* applet, const bytes& command, std::size_t capacity = 258,
                         SWTranslation translate = nullptr);

// The two halves of Exchange, for the few commands whose status word is read before it is checked
// (a login that updates a retry counter first) or whose answer is unwrapped first (secure messaging).
// Sends command through the applet's sender with a response buffer of capacity bytes and returns the
// answer as the sender left it, unchecked.
SecretBytes Transmit(IApplet* applet, const bytes& command, std::size_t capacity = 258);
// Translates the status word of answer when a translation is given and passes it to the applet's
// error component, which raises on failure.
void CheckSW(IApplet* applet, const bytes& answer, SWTranslation translate = nullptr);

}  // namespace vuvozez
