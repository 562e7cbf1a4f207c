// The R2 applet family, recognised by the ATR; no initialisation dialogue.
#include "token/applet_wiring.h"
#include "token/applets.h"
#include "token/token_type.h"

namespace vuvozez {

namespace {
const wchar_t kSource[] = L"../token/applet_r2.cpp";
}

bool CAppletR2::checkIfExist(ISender* sender) {
    if (!sender) ExternalRaise(0xFACE, kSource, __LINE__);
    return &TTokenType::fromAtr(sender->atr()) == &TTokenType::TCorvaneR2;
}

CAppletR2::CAppletR2(ISender* sender) {
    sender_ = sender;
    if (!sender || &TTokenType::fromAtr(sender->atr()) != &TTokenType::TCorvaneR2)
        ExternalRaise(0xFACE, kSource, __LINE__);
    CAppletWiring::r2(*this);
}

}  // namespace vuvozez
