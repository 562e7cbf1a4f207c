// The Helvagard applet: plain IAppError, every other component the default.
#include "token/applet_wiring.h"
#include "token/applets.h"
#include "token/card_exchange.h"

namespace vuvozez {

namespace {
const wchar_t kSource[] = L"../token/applet_helvagard.cpp";
}

bool CAppletHelvagard::checkIfExist(ISender* sender) { return AppletSelectAnswers9000(sender, kAidHelvagard); }

CAppletHelvagard::CAppletHelvagard(ISender* sender) {
    sender_ = sender;
    // The components are wired first, because init exchanges through this applet.
    CAppletWiring::helvagard(*this);
    try {
        init();
    } catch (const IException&) {
        // Any library failure of the select is replaced by 0xFACE, so a failed construction always
        // reports that code whatever the card answered.
        ExternalRaise(0xFACE, kSource, __LINE__);
    }
}

void CAppletHelvagard::init() { Exchange(this, AppletSelectCommand(kAidHelvagard)); }

}  // namespace vuvozez
