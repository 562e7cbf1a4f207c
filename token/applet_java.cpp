// The Java and JavaManager applet families.
#include "token/app_error.h"
#include "token/appcry/cry_java.h"
#include "token/appfs/fs_java.h"
#include "token/appinfo/info_java.h"
#include "token/applabel/label_java.h"
#include "token/applets.h"
#include "token/apppack/pack_java.h"
#include "token/apppin/pin_java.h"
#include "token/exchange.h"

namespace vuvozez {

bool CAppletJava::checkIfExist(ISender* sender) { return AppletSelectAnswers9000(sender, kAidJava); }

CAppletJava::CAppletJava(ISender* sender) {
    sender_ = sender;
    setError(new CErrorJava);
    setFs(new CFSJava(this));
    setPin(new CPinJava(this));
    setInfo(new CInfoJava(this));
    setLabel(new CLabelJava(this));
    setPack(new CPackJava(this));
    setCrypto(new CCryJava(this));
    init();
}

// The FIPS mode (file 000A) is read here, once per construction, and cached by the information component.
void CAppletJava::init() {
    Exchange(this, AppletSelectCommand(kAidJava));
    info()->isFips();
}

bool CAppletJavaManager::checkIfExist(ISender* sender) { return AppletSelectAnswers9000(sender, kAidJavaManager); }

CAppletJavaManager::CAppletJavaManager(ISender* sender) {
    sender_ = sender;
    setError(new CErrorJava);
    setInfo(new CInfoJavaManager(this));
    init();
}

void CAppletJavaManager::init() { Exchange(this, AppletSelectCommand(kAidJavaManager)); }

}  // namespace vuvozez
