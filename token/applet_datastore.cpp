// The DataStore applet family.
#include "token/app_error.h"
#include "token/applets.h"
#include "token/exchange.h"

namespace vuvozez {

bool CAppletDataStore::checkIfExist(ISender* sender) { return AppletSelectAnswers9000(sender, kAidDataStore); }

CAppletDataStore::CAppletDataStore(ISender* sender) {
    sender_ = sender;
    setError(new CErrorDataStore);
    // CInfoDataStore, CLabelDataStore, CPinDataStore, CFSDataStore: later Parts; defaults until then.
    init();
}

void CAppletDataStore::init() { Exchange(this, AppletSelectCommand(kAidDataStore)); }

}  // namespace vuvozez
