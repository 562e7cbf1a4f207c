// The DataStore applet family.
#include "token/applet_wiring.h"
#include "token/applets.h"
#include "token/card_exchange.h"

namespace vuvozez {

// True only when selecting the DataStore AID answers 9000.
bool CAppletDataStore::checkIfExist(ISender* sender) { return AppletSelectAnswers9000(sender, kAidDataStore); }

CAppletDataStore::CAppletDataStore(ISender* sender) {
    sender_ = sender;
    // Wiring comes before init, which sends the select through this applet.
    CAppletWiring::dataStore(*this);
    init();
}

void CAppletDataStore::init() { Exchange(this, AppletSelectCommand(kAidDataStore)); }

}  // namespace vuvozez
