// The PRO applet family (PRO16, PRO32, PRO / DX-OTP and PRO v4.20b tokens).
#include "token/applet_wiring.h"
#include "token/applets.h"
#include "token/card_exchange.h"
#include "token/token_type.h"

namespace vuvozez {

namespace {
const wchar_t kSource[] = L"../token/applet_pro.cpp";

bool isProClassic(const TTokenType& type) {
    return &type == &TTokenType::TCorvanePro16 || &type == &TTokenType::TCorvanePro32;
}
bool isPro42(const TTokenType& type) {
    return &type == &TTokenType::TCorvanePro42 || &type == &TTokenType::TCorvanePro42b;
}
}  // namespace

bool CAppletPro::checkIfExist(ISender* sender) {
    if (!sender) ExternalRaise(0xFACE, kSource, __LINE__);
    const TTokenType& type = TTokenType::fromAtr(sender->atr());
    return isProClassic(type) || isPro42(type);
}

CAppletPro::CAppletPro(ISender* sender) {
    sender_ = sender;
    if (!sender) ExternalRaise(0xFACE, kSource, __LINE__);
    const TTokenType& type = TTokenType::fromAtr(sender->atr());
    if (isProClassic(type)) {
        CAppletWiring::pro(*this);
        init();
    } else if (isPro42(type)) {
        CAppletWiring::pro42(*this);
        init();
        // The answer is cached, so this sends nothing.
        CAppletWiring::pro42Keys(*this, info()->isFips());
    } else {
        ExternalRaise(0xFACE, kSource, __LINE__);
    }
}

void CAppletPro::init() {
    fs()->select({0x3F00, 0x6666});
    const bytes configuration = Exchange(this, {0x00, 0xCA, 0x01, 0x83, 0x00});
    fs()->select({0x3F00});
    // The first data byte decides; an answer without data is malformed.
    if (configuration.size() < 3) ExternalRaise(0x6281, kSource, __LINE__);
    if (configuration[0] == 0x10) Exchange(this, {0x80, 0x10, 0x00, 0x00}, 2);
    info()->isFips();
}

}  // namespace vuvozez
