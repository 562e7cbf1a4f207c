// The Zovev applet family.
#include "token/applet_wiring.h"
#include "token/applets.h"
#include "token/card_exchange.h"

namespace vuvozez {

bool CAppletZovev::checkIfExist(ISender* sender) { return AppletSelectAnswers9000(sender, kAidZovev); }

CAppletZovev::CAppletZovev(ISender* sender) {
    sender_ = sender;
    CAppletWiring::zovev(*this);
    init();
}

// The FIPS mode (file 000A) is read here, once per construction, and cached by the information component.
void CAppletZovev::init() {
    Exchange(this, AppletSelectCommand(kAidZovev));
    info()->isFips();
}

}  // namespace vuvozez
