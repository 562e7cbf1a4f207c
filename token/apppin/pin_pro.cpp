#include "token/apppin/pin_pro.h"

namespace vuvozez {

namespace {
const wchar_t kSource[] = L"../token/apppin/pin_pro.cpp";
}

CPinPro::CPinPro(IApplet* applet) : CPinCommon(applet) {}

void CPinPro::NamesInitProc() {
    if (!applet_) ExternalRaise(0xFACE, kSource, __LINE__);
    const bool fips = applet_->info()->isFips();
    pathUser_.clear();
    pathAdmin_.clear();
    pathGlobal_.clear();
    pathEnc_.clear();
    pathSig_.clear();
    pathUser2_.clear();
    pathEnc2_.clear();
    pathSig2_.clear();
    if (!fips) {
        pathUser_ = {0x0001};
        pathAdmin_ = {0x0005};
        return;
    }
    pathUser_ = {0x0011};
    pathEnc_ = {0x0012};
    pathSig_ = {0x0013};
    pathUser2_ = {0x001A};
    pathEnc2_ = {0x001B};
    pathSig2_ = {0x001C};
}

path_t CPinPro::pathEnc() {
    NamesInit();
    return pathEnc_;
}
path_t CPinPro::pathSig() {
    NamesInit();
    return pathSig_;
}
path_t CPinPro::pathUser2() {
    NamesInit();
    return pathUser2_;
}
path_t CPinPro::pathEnc2() {
    NamesInit();
    return pathEnc2_;
}
path_t CPinPro::pathSig2() {
    NamesInit();
    return pathSig2_;
}

unsigned short CPinPro::offset_userpin() {
    if (!applet_) ExternalRaise(0xFACE, kSource, __LINE__);
    return applet_->info()->isFips() ? 41 : 0;
}

path_t CPinPro::pathPinInfo() {
    if (!applet_) ExternalRaise(0xFACE, kSource, __LINE__);
    if (applet_->info()->isFips()) return {0x3F00, 0x6666, 0x5000, 0x000F};
    return {0x3F00, 0x6666, 0x1000, 0x0004};
}

void CPinPro::select(const path_t& path) {
    if (path.empty()) ExternalRaise(0x6A82, kSource, __LINE__);
    if (!applet_) ExternalRaise(0xFACE, kSource, __LINE__);
    selectedPath_ = path;
    directoryPath_.assign(path.begin(), path.end() - 1);
    pinReference_ = path.back();

    triesLeft_ = 0xFF;
    triesMax_ = 0xFF;
    loginState_ = 0x10;
    minLength_ = 0;
    maxLength_ = 0;

    bytes response(256, 0);
    applet_->sender()->send({0x00, 0xCA, 0x01, 0x84, 0x00}, response);
    IAppError* error = applet_->error();
    error->raiseSW(error->extractSW(response));
    loginState_ = 0x00;
    const unsigned char reference = static_cast<unsigned char>(pinReference_ & 0xFF);
    for (std::size_t i = 0; i + 2 < response.size(); ++i) {
        if (response[i] == reference) {
            loginState_ = 0xFF;
            break;
        }
    }

    minLength_ = 6;
    maxLength_ = 16;

    try {
        if (selectedPath_ != pathUser()) return;
        IAppFS* fs = applet_->fs();
        fs->select(pathPinInfo());
        bytes counters(2, 0);
        fs->read(counters, offset_userpin());
        triesLeft_ = counters[0];
        triesMax_ = counters[1];
    } catch (const CAException&) {
        // The token-side retry counter is informative; failing to read it leaves "unknown".
    }
}

std::uint64_t CPinPro::info() {
    return std::uint64_t(minLength_) | (std::uint64_t(maxLength_) << 16) | (std::uint64_t(triesLeft_) << 32) |
           (std::uint64_t(triesMax_) << 40) | (std::uint64_t(loginState_) << 48);
}

}  // namespace vuvozez
