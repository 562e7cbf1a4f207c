// The components of each applet family.
#include "token/applet_wiring.h"

#include <type_traits>

#include "token/app_error.h"
#include "token/appcry/cry_java.h"
#include "token/appcry/cry_pro.h"
#include "token/appcry/cry_wardshell.h"
#include "token/appfs/fs_datastore.h"
#include "token/appfs/fs_gost.h"
#include "token/appfs/fs_java.h"
#include "token/appfs/fs_pro.h"
#include "token/appfs/fs_r2.h"
#include "token/appfs/fs_wardshell.h"
#include "token/appfs/fs_zovev.h"
#include "token/appinfo/info_datastore.h"
#include "token/appinfo/info_gost.h"
#include "token/appinfo/info_java.h"
#include "token/appinfo/info_pro.h"
#include "token/appinfo/info_r2.h"
#include "token/appinfo/info_wardshell.h"
#include "token/appinfo/info_zovev.h"
#include "token/applabel/label_datastore.h"
#include "token/applabel/label_gost.h"
#include "token/applabel/label_java.h"
#include "token/applabel/label_pro.h"
#include "token/applabel/label_r2.h"
#include "token/applabel/label_wardshell.h"
#include "token/applabel/label_zovev.h"
#include "token/apppack/pack_gost.h"
#include "token/apppack/pack_java.h"
#include "token/apppack/pack_pro.h"
#include "token/apppack/pack_wardshell.h"
#include "token/apppack/pack_zovev.h"
#include "token/apppin/pin_datastore.h"
#include "token/apppin/pin_gost.h"
#include "token/apppin/pin_java.h"
#include "token/apppin/pin_pro.h"
#include "token/apppin/pin_r2.h"
#include "token/apppin/pin_wardshell.h"
#include "token/apppin/pin_zovev.h"

namespace vuvozez {

namespace {
// A concern the family leaves to the IApplet default.
struct None {};
}  // namespace

// Each concern's component is made with new and given the applet, then handed to the applet's
// setter. For a None argument, if constexpr drops the call at compile time, so None never needs a
// constructor and the applet keeps its default for that concern.
template <class Error, class Fs, class Pin, class Info, class Label, class Pack, class Crypto>
void CAppletWiring::wire(IApplet& applet) {
    // Error has no None case, so every family names a status-word mapping; helvagard names the
    // base IAppError.
    applet.setError(new Error);
    if constexpr (!std::is_same_v<Fs, None>) applet.setFs(new Fs(&applet));
    if constexpr (!std::is_same_v<Pin, None>) applet.setPin(new Pin(&applet));
    if constexpr (!std::is_same_v<Info, None>) applet.setInfo(new Info(&applet));
    if constexpr (!std::is_same_v<Label, None>) applet.setLabel(new Label(&applet));
    if constexpr (!std::is_same_v<Pack, None>) applet.setPack(new Pack(&applet));
    // Last: the key component takes the other components as it finds them.
    if constexpr (!std::is_same_v<Crypto, None>) applet.setCrypto(new Crypto(&applet));
}

// PRO16 and PRO32 take CCryPro with all the other components in one step, with no FIPS check.
void CAppletWiring::pro(IApplet& applet) {
    wire<CErrorPro, CFSPro, CPinPro, CInfoPro, CLabelPro, CPackPro, CCryPro>(applet);
}

// Crypto is None here, so the applet keeps the default key component until pro42Keys runs after
// init has learned the FIPS mode.
void CAppletWiring::pro42(IApplet& applet) {
    wire<CErrorPro, CFSPro4, CPinPro4, CInfoPro, CLabelPro, CPackPro, None>(applet);
}

// Picks the key class from the flag alone; the caller must supply a mode already read, as
// CAppletPro does from info()->isFips() after init.
void CAppletWiring::pro42Keys(IApplet& applet, bool fips) {
    if (fips)
        applet.setCrypto(new CCryPro4Fips(&applet));
    else
        applet.setCrypto(new CCryPro4(&applet));
}

// For callers that already know the mode; it runs pro42 first so that the key component is still
// made last, after the components it takes.
void CAppletWiring::pro42(IApplet& applet, bool fips) {
    pro42(applet);
    pro42Keys(applet, fips);
}

// R2 has no secure messaging and no key component; both keep the IApplet defaults.
void CAppletWiring::r2(IApplet& applet) { wire<CErrorR2, CFSR2, CPinR2, CInfoR2, CLabelR2, None, None>(applet); }

void CAppletWiring::java(IApplet& applet) {
    wire<CErrorJava, CFSJava, CPinJava, CInfoJava, CLabelJava, CPackJava, CCryJava>(applet);
}

// Only the status-word mapping, shared with the Java family, and an information component are set;
// file system, PIN, label, secure messaging and keys stay the defaults.
void CAppletWiring::javaManager(IApplet& applet) {
    wire<CErrorJava, None, None, CInfoJavaManager, None, None, None>(applet);
}

void CAppletWiring::zovev(IApplet& applet) {
    wire<CErrorZovev, CFSZovev, CPinZovev, CInfoZovev, CLabelZovev, CPackZovev, CCryZovev>(applet);
}

void CAppletWiring::wardshell(IApplet& applet) {
    wire<CErrorWardshell, CFSWardshell, CPinWardshell, CInfoWardshell, CLabelWardshell, CPackWardshell, CCryWardshell>(
        applet);
}

// GOST has CPackGost for its key slots but no key component.
void CAppletWiring::gost(IApplet& applet) {
    wire<CErrorGost, CFSGost, CPinGost, CInfoGost, CLabelGost, CPackGost, None>(applet);
}

void CAppletWiring::helvagard(IApplet& applet) { wire<IAppError, None, None, None, None, None, None>(applet); }

// DataStore has neither secure messaging nor keys.
void CAppletWiring::dataStore(IApplet& applet) {
    wire<CErrorDataStore, CFSDataStore, CPinDataStore, CInfoDataStore, CLabelDataStore, None, None>(applet);
}

}  // namespace vuvozez
