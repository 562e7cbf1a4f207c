// The GOST applet family.
#include "token/applet_wiring.h"
#include "token/applets.h"
#include "token/card_exchange.h"

namespace vuvozez {

namespace {
const wchar_t kSource[] = L"../token/applet_gost.cpp";
}

bool CAppletGost::checkIfExist(ISender* sender) { return AppletSelectAnswers9000(sender, kAidGost); }

CAppletGost::CAppletGost(ISender* sender) {
    sender_ = sender;
    CAppletWiring::gost(*this);
    init();
}

void CAppletGost::init() {
    Exchange(this, AppletSelectCommand(kAidGost));
    const bytes status = Exchange(this, {0x80, 0x15, 0x10, 0x00, 0x00});
    // Data and status word together: at least 16 bytes, bit 0x08 of byte 15 set (the applet is initialised).
    if (status.size() < 16 || (status[15] & 0x08) == 0) ExternalRaise(0x6400, kSource, __LINE__);
}

}  // namespace vuvozez
