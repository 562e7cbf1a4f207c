// The one send-and-check step of every plain card command.
#pragma once

#include <cstddef>

#include "token/vuvozez.h"

namespace vuvozez {

// A family's local translation of a status word, applied before its error component sees it.
typedef unsigned short (*SWTranslation)(unsigned short sw);

// Sends command through the applet's sender with a response buffer of capacity bytes, translates
// the status word when a translation is given, and passes it to the applet's error component,
// which raises on failure. Returns the answer with its SW1 SW2 (at least those two bytes).
bytes Exchange(IApplet* applet, const bytes& command, std::size_t capacity = 258, SWTranslation translate = nullptr);

// As Exchange, returning only the data before SW1 SW2.
bytes ExchangeData(IApplet* applet, const bytes& command, std::size_t capacity = 258,
                   SWTranslation translate = nullptr);

}  // namespace vuvozez
