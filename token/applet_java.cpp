// The Java and JavaManager applet families.
#include "token/applet_wiring.h"
#include "token/applets.h"
#include "token/card_exchange.h"

namespace vuvozez {

bool CAppletJava::checkIfExist(ISender* sender) { return AppletSelectAnswers9000(sender, kAidJava); }

CAppletJava::CAppletJava(ISender* sender) {
    sender_ = sender;
    CAppletWiring::java(*this);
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
    CAppletWiring::javaManager(*this);
    init();
}

void CAppletJavaManager::init() { Exchange(this, AppletSelectCommand(kAidJavaManager)); }

}  // namespace vuvozez
