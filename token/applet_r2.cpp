// The R2 applet family, recognised by the ATR; no initialisation dialogue.
#include "token/app_error.h"
#include "token/appfs/fs_r2.h"
#include "token/appinfo/info_r2.h"
#include "token/applabel/label_r2.h"
#include "token/applets.h"
#include "token/apppin/pin_r2.h"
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
    setError(new CErrorR2);
    setFs(new CFSR2(this));
    setInfo(new CInfoR2(this));
    setPin(new CPinR2(this));
    setLabel(new CLabelR2(this));
}

}  // namespace vuvozez
