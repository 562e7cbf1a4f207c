// The Zovev applet family.
#include "token/app_error.h"
#include "token/applets.h"
#include "token/exchange.h"

namespace vuvozez {

bool CAppletZovev::checkIfExist(ISender* sender) { return AppletSelectAnswers9000(sender, kAidZovev); }

CAppletZovev::CAppletZovev(ISender* sender) {
    sender_ = sender;
    setError(new CErrorZovev);
    // CFSZovev, CPinZovev, CInfoZovev, CLabelZovev, CPackZovev, CCryZovev: later Parts; defaults until then.
    init();
}

void CAppletZovev::init() {
    Exchange(this, AppletSelectCommand(kAidZovev));
    info()->isFips();
}

}  // namespace vuvozez
