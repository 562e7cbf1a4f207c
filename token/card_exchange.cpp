/*
 * Splits a card command into sending (Transmit) and status checking (CheckSW), and joins the two
 * in Exchange and ExchangeData, with every answer kept in a SecretBytes buffer.
 */
#include "token/card_exchange.h"

namespace vuvozez {

namespace {
const wchar_t kSource[] = L"../token/exchange.cpp";
}

SecretBytes Transmit(IApplet* applet, const bytes& command, std::size_t capacity) {
    if (!applet || !applet->sender()) ExternalRaise(0xFACE, kSource, __LINE__);
    SecretBytes response(capacity, 0);
    // The buffer starts at capacity bytes; the answer's length is whatever the sender leaves in
    // it.
    applet->sender()->send(command, response);
    return response;
}

void CheckSW(IApplet* applet, const bytes& answer, SWTranslation translate) {
    if (!applet) ExternalRaise(0xFACE, kSource, __LINE__);
    IAppError* error = applet->error();
    unsigned short sw = error->extractSW(answer);
    // The translation runs before raiseSW, so a family can map a card status to the one its
    // callers expect.
    if (translate) sw = translate(sw);
    error->raiseSW(sw);
}

SecretBytes Exchange(IApplet* applet, const bytes& command, std::size_t capacity, SWTranslation translate) {
    SecretBytes response = Transmit(applet, command, capacity);
    CheckSW(applet, response, translate);
    // A successful status word means the answer holds at least SW1 SW2.
    if (response.size() < 2) ExternalRaise(0x6281, kSource, __LINE__);
    return response;
}

SecretBytes ExchangeData(IApplet* applet, const bytes& command, std::size_t capacity, SWTranslation translate) {
    SecretBytes response = Exchange(applet, command, capacity, translate);
    // Exchange guarantees at least two bytes, so this resize cannot underflow.
    response.resize(response.size() - 2);
    return response;
}

}  // namespace vuvozez
