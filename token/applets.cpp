// The applet catalogue: which family an identifier names, its detection and its construction.
#include "token/vuvozez.h"

namespace vuvozez {

namespace {
const wchar_t kSource[] = L"../token/vuvozez.cpp";

bool knownApplet(unsigned short appletId) {
    switch (appletId) {
        case APPLET_R2: case APPLET_PRO: case APPLET_JAVA: case APPLET_JAVAMANAGER: case APPLET_WARDSHELL:
        case APPLET_GOST: case APPLET_HELVAGARD: case APPLET_ZOVEV: case APPLET_DATASTORE:
            return true;
        default:
            return false;
    }
}
}  // namespace

bool AppletCheckIfExist(unsigned short appletId, ISender*) {
    if (!knownApplet(appletId)) ExternalRaise(0xFACE, kSource, __LINE__);
    // Families are not built yet.
    ExternalRaise(0xFACE, kSource, __LINE__);
}

std::unique_ptr<IApplet> AppletCreate(unsigned short appletId, ISender*) {
    if (!knownApplet(appletId)) ExternalRaise(0xFACE, kSource, __LINE__);
    ExternalRaise(0xFACE, kSource, __LINE__);
}

}  // namespace vuvozez
