// The DataStore applet family.
#include "token/app_error.h"
#include "token/appfs/fs_datastore.h"
#include "token/appinfo/info_datastore.h"
#include "token/applabel/label_datastore.h"
#include "token/applets.h"
#include "token/apppin/pin_datastore.h"
#include "token/exchange.h"

namespace vuvozez {

bool CAppletDataStore::checkIfExist(ISender* sender) { return AppletSelectAnswers9000(sender, kAidDataStore); }

CAppletDataStore::CAppletDataStore(ISender* sender) {
    sender_ = sender;
    setError(new CErrorDataStore);
    setInfo(new CInfoDataStore(this));
    setLabel(new CLabelDataStore(this));
    setPin(new CPinDataStore(this));
    setFs(new CFSDataStore(this));
    init();
}

void CAppletDataStore::init() { Exchange(this, AppletSelectCommand(kAidDataStore)); }

}  // namespace vuvozez
