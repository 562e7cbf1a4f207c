// The Java and JavaManager applet families.
#include "token/app_error.h"
#include "token/applets.h"
#include "token/exchange.h"

namespace vuvozez {

bool CAppletJava::checkIfExist(ISender* sender) { return AppletSelectAnswers9000(sender, kAidJava); }

CAppletJava::CAppletJava(ISender* sender) {
    sender_ = sender;
    setError(new CErrorJava);
    // CFSJava, CPinJava, CInfoJava, CLabelJava, CPackJava, CCryJava: later Parts; defaults until then.
    init();
}

void CAppletJava::init() {
    Exchange(this, AppletSelectCommand(kAidJava));
    info()->isFips();
}

bool CAppletJavaManager::checkIfExist(ISender* sender) { return AppletSelectAnswers9000(sender, kAidJavaManager); }

CAppletJavaManager::CAppletJavaManager(ISender* sender) {
    sender_ = sender;
    setError(new CErrorJava);
    // CInfoJavaManager arrives with the Java family; default until then.
    init();
}

void CAppletJavaManager::init() { Exchange(this, AppletSelectCommand(kAidJavaManager)); }

}  // namespace vuvozez
