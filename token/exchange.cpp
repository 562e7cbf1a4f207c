/*
 * Sends a command through the applet's sender and checks its status word in one step, returning
 * the answer in an ordinary byte vector rather than a wiping buffer.
 */
#include "token/exchange.h"

namespace vuvozez {

namespace {
const wchar_t kSource[] = L"../token/exchange.cpp";
}

bytes Exchange(IApplet* applet, const bytes& command, std::size_t capacity, SWTranslation translate) {
    if (!applet || !applet->sender()) ExternalRaise(0xFACE, kSource, __LINE__);
    bytes response(capacity, 0);
    applet->sender()->send(command, response);
    IAppError* error = applet->error();
    unsigned short sw = error->extractSW(response);
    // The translation, when given, is applied before raiseSW decides whether to raise.
    if (translate) sw = translate(sw);
    error->raiseSW(sw);
    // A successful status word means the answer holds at least SW1 SW2.
    if (response.size() < 2) ExternalRaise(0x6281, kSource, __LINE__);
    return response;
}

bytes ExchangeData(IApplet* applet, const bytes& command, std::size_t capacity, SWTranslation translate) {
    bytes response = Exchange(applet, command, capacity, translate);
    // Exchange guarantees at least two bytes, so dropping SW1 SW2 cannot underflow.
    response.resize(response.size() - 2);
    return response;
}

}  // namespace vuvozez
