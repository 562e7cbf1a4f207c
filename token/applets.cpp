// The applet catalogue: which family an identifier names, its detection and its construction.
#include "token/applets.h"

namespace vuvozez {

namespace {
const wchar_t kSource[] = L"../token/vuvozez.cpp";
}  // namespace

// Each identifier becomes the data of AppletSelectCommand, and its length becomes the one-byte Lc
// there, so no identifier may exceed 255 bytes.
const bytes kAidJava = {0xA0, 0x00, 0x00, 0x03, 0x12, 0x02, 0x02};
const bytes kAidJavaManager = {0xA0, 0x00, 0x00, 0x01, 0x51, 0x00, 0x00};
const bytes kAidWardshell = {0xA0, 0x00, 0x00, 0x01, 0x64, 0x4B, 0x41, 0x5A, 0x45, 0x4E, 0x00, 0x01};
const bytes kAidGost = {0xA0, 0x00, 0x00, 0x04, 0x48, 0x01, 0x01, 0x01, 0x06, 0x02};
const bytes kAidHelvagard = {0xA0, 0x00, 0x00, 0x04, 0x48, 0x01, 0x02, 0x01, 0x02, 0x02};
const bytes kAidZovev = {0xA0, 0x00, 0x00, 0x04, 0x48, 0x00, 0x04, 0x01};
const bytes kAidDataStore = {0xA0, 0x00, 0x00, 0x04, 0x48, 0x00, 0x03, 0x01};

// For example, the 8-byte kAidZovev gives 00 A4 04 00 08, the 8 identifier bytes and a final 00:
// 14 bytes, which is the aid.size() + 6 reserved.
bytes AppletSelectCommand(const bytes& aid) {
    bytes command;
    command.reserve(aid.size() + 6);
    for (unsigned char headerByte : {0x00, 0xA4, 0x04, 0x00}) command.push_back(headerByte);
    command.push_back(static_cast<unsigned char>(aid.size()));
    for (unsigned char aidByte : aid) command.push_back(aidByte);
    command.push_back(0x00);
    return command;
}

bool AppletSelectAnswers9000(ISender* sender, const bytes& aid) {
    if (!sender) ExternalRaise(0xFACE, kSource, __LINE__);
    // 258 bytes leave room for 256 data bytes and the status word. The check reads the last two
    // bytes of response as send leaves it. A response shorter than 2 bytes gives false, not an
    // error.
    bytes response(258, 0);
    sender->send(AppletSelectCommand(aid), response);
    return response.size() >= 2 && response[response.size() - 2] == 0x90 && response[response.size() - 1] == 0x00;
}

// The switch dispatches to the family's static detection. An unknown identifier raises 0xFACE
// rather than returning false.
bool AppletCheckIfExist(unsigned short appletId, ISender* sender) {
    switch (appletId) {
        case APPLET_R2: return CAppletR2::checkIfExist(sender);
        case APPLET_PRO: return CAppletPro::checkIfExist(sender);
        case APPLET_JAVA: return CAppletJava::checkIfExist(sender);
        case APPLET_JAVAMANAGER: return CAppletJavaManager::checkIfExist(sender);
        case APPLET_WARDSHELL: return CAppletWardshell::checkIfExist(sender);
        case APPLET_GOST: return CAppletGost::checkIfExist(sender);
        case APPLET_HELVAGARD: return CAppletHelvagard::checkIfExist(sender);
        case APPLET_ZOVEV: return CAppletZovev::checkIfExist(sender);
        case APPLET_DATASTORE: return CAppletDataStore::checkIfExist(sender);
        default: ExternalRaise(0xFACE, kSource, __LINE__);
    }
}

// The caller owns the new applet through the unique_ptr. A constructor that raises, for example on
// a failed opening dialogue, propagates out of here, and an unknown identifier raises 0xFACE.
std::unique_ptr<IApplet> AppletCreate(unsigned short appletId, ISender* sender) {
    switch (appletId) {
        case APPLET_R2: return std::unique_ptr<IApplet>(new CAppletR2(sender));
        case APPLET_PRO: return std::unique_ptr<IApplet>(new CAppletPro(sender));
        case APPLET_JAVA: return std::unique_ptr<IApplet>(new CAppletJava(sender));
        case APPLET_JAVAMANAGER: return std::unique_ptr<IApplet>(new CAppletJavaManager(sender));
        case APPLET_WARDSHELL: return std::unique_ptr<IApplet>(new CAppletWardshell(sender));
        case APPLET_GOST: return std::unique_ptr<IApplet>(new CAppletGost(sender));
        case APPLET_HELVAGARD: return std::unique_ptr<IApplet>(new CAppletHelvagard(sender));
        case APPLET_ZOVEV: return std::unique_ptr<IApplet>(new CAppletZovev(sender));
        case APPLET_DATASTORE: return std::unique_ptr<IApplet>(new CAppletDataStore(sender));
        default: ExternalRaise(0xFACE, kSource, __LINE__);
    }
}

}  // namespace vuvozez
