#include "fuzz/answers.h"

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

namespace zvfuzz {

using vuvozez::bytes;

void AnswerSender::send(const bytes&, bytes& response) {
    ++exchanges;
    if (position_ + 2 > size_) vuvozez::RaisePlain(0x1005);
    const std::size_t length = (std::size_t(data_[position_]) << 8) | data_[position_ + 1];
    position_ += 2;
    if (length > size_ - position_) vuvozez::RaisePlain(0x1005);
    const std::uint8_t* answer = data_ + position_;
    position_ += length;
    if (length < 2 || length > response.size()) vuvozez::RaisePlain(0x6281);
    response.assign(answer, answer + length);
}

namespace {

// The family's components wired as its applet wires them.
class FamilyApplet : public vuvozez::IApplet {
public:
    FamilyApplet(std::uint8_t choice, vuvozez::ISender* sender) {
        using namespace vuvozez;
        sender_ = sender;
        switch (choice % kFamilyCount) {
            case kPro:
                setError(new CErrorPro);
                setFs(new CFSPro(this));
                setPin(new CPinPro(this));
                setInfo(new CInfoPro(this));
                setPack(new CPackPro(this));
                setLabel(new CLabelPro(this));
                setCrypto(new CCryPro(this));
                break;
            case kPro4:
                setError(new CErrorPro);
                setFs(new CFSPro4(this));
                setPin(new CPinPro4(this));
                setInfo(new CInfoPro(this));
                setPack(new CPackPro(this));
                setLabel(new CLabelPro(this));
                setCrypto(new CCryPro4(this));
                break;
            case kR2:
                setError(new CErrorR2);
                setFs(new CFSR2(this));
                setInfo(new CInfoR2(this));
                setPin(new CPinR2(this));
                setLabel(new CLabelR2(this));
                break;
            case kJava:
                setError(new CErrorJava);
                setFs(new CFSJava(this));
                setPin(new CPinJava(this));
                setInfo(new CInfoJava(this));
                setPack(new CPackJava(this));
                setLabel(new CLabelJava(this));
                setCrypto(new CCryJava(this));
                break;
            case kZovev:
                setError(new CErrorZovev);
                setFs(new CFSZovev(this));
                setPin(new CPinZovev(this));
                setInfo(new CInfoZovev(this));
                setPack(new CPackZovev(this));
                setLabel(new CLabelZovev(this));
                setCrypto(new CCryZovev(this));
                break;
            case kWardshell:
                setError(new CErrorWardshell);
                setFs(new CFSWardshell(this));
                setPin(new CPinWardshell(this));
                setInfo(new CInfoWardshell(this));
                setPack(new CPackWardshell(this));
                setLabel(new CLabelWardshell(this));
                setCrypto(new CCryWardshell(this));
                break;
            case kGost:
                setError(new CErrorGost);
                setFs(new CFSGost(this));
                setPin(new CPinGost(this));
                setInfo(new CInfoGost(this));
                setPack(new CPackGost(this));
                setLabel(new CLabelGost(this));
                break;
            default:
                setError(new CErrorDataStore);
                setInfo(new CInfoDataStore(this));
                setPin(new CPinDataStore(this));
                setFs(new CFSDataStore(this));
                setLabel(new CLabelDataStore(this));
                break;
        }
    }
};

}  // namespace

std::unique_ptr<vuvozez::IApplet> familyApplet(std::uint8_t choice, vuvozez::ISender* sender) {
    return std::make_unique<FamilyApplet>(choice, sender);
}

unsigned short familyAppletId(std::uint8_t choice) {
    static const unsigned short ids[kFamilyCount] = {
        vuvozez::APPLET_PRO,   vuvozez::APPLET_PRO,       vuvozez::APPLET_R2,   vuvozez::APPLET_JAVA,
        vuvozez::APPLET_ZOVEV, vuvozez::APPLET_WARDSHELL, vuvozez::APPLET_GOST, vuvozez::APPLET_DATASTORE,
    };
    return ids[choice % kFamilyCount];
}

}  // namespace zvfuzz
