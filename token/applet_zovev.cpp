// The Zovev applet family.
#include "token/app_error.h"
#include "token/appcry/cry_java.h"
#include "token/appfs/fs_zovev.h"
#include "token/appinfo/info_zovev.h"
#include "token/applabel/label_zovev.h"
#include "token/applets.h"
#include "token/apppack/pack_zovev.h"
#include "token/apppin/pin_zovev.h"
#include "token/exchange.h"

namespace vuvozez {

bool CAppletZovev::checkIfExist(ISender* sender) { return AppletSelectAnswers9000(sender, kAidZovev); }

CAppletZovev::CAppletZovev(ISender* sender) {
    sender_ = sender;
    setError(new CErrorZovev);
    setFs(new CFSZovev(this));
    setPin(new CPinZovev(this));
    setInfo(new CInfoZovev(this));
    setLabel(new CLabelZovev(this));
    setPack(new CPackZovev(this));
    setCrypto(new CCryZovev(this));
    init();
}

// The FIPS mode (file 000A) is read here, once per construction, and cached by the information component.
void CAppletZovev::init() {
    Exchange(this, AppletSelectCommand(kAidZovev));
    info()->isFips();
}

}  // namespace vuvozez
