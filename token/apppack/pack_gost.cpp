/*
 * Only the inherited key slots work for the GOST family; both protected-exchange calls raise
 * before anything is sent.
 */
#include "token/apppack/pack_gost.h"

namespace vuvozez {

namespace {
const wchar_t kSource[] = L"../token/apppack/pack_gost.cpp";
}

void CPackGost::sm(const bytes&, bytes&) { ExternalRaise(0xFACE, kSource, __LINE__); }

void CPackGost::chain(const bytes&, bytes&) { ExternalRaise(0xFACE, kSource, __LINE__); }

}  // namespace vuvozez
