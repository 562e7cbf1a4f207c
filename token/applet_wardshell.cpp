// The Wardshell applet family.
#include "token/applet_wiring.h"
#include "token/applets.h"
#include "token/card_exchange.h"

namespace vuvozez {

namespace {
const wchar_t kSource[] = L"../token/applet_wardshell.cpp";
}

bool CAppletWardshell::checkIfExist(ISender* sender) { return AppletSelectAnswers9000(sender, kAidWardshell); }

CAppletWardshell::CAppletWardshell(ISender* sender) {
    sender_ = sender;
    // Wiring comes before init, because init uses the PIN, file system and information components
    // that this call sets.
    CAppletWiring::wardshell(*this);
    init();
}

void CAppletWardshell::init() {
    Exchange(this, AppletSelectCommand(kAidWardshell));
    pin()->logout();
    IAppFS* files = fs();
    files->select({0x3F00, 0x3000, 0xC000});
    const CFileInfo description = files->info();
    // The size is checked before the read so that byte 97 exists, and checked again after it
    // because read takes content by reference.
    if (description.size < 98) ExternalRaise(0x6400, kSource, __LINE__);
    bytes content(description.size, 0);
    files->read(content, 0);
    // Byte 97 must be at least 4; a lower value raises the same 0x6400 as a short file.
    if (content.size() < 98 || content[97] < 4) ExternalRaise(0x6400, kSource, __LINE__);
    // This reads the FIPS mode during construction, as the Java and Zovev init do; the result is
    // not used here.
    info()->isFips();
}

}  // namespace vuvozez
