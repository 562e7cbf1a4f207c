// The fresh PRO token: its files, its PIN objects and the keys its PINs derive.
#include <openssl/rand.h>

#include <stdexcept>

#include "sim/pro/pro_applet.h"
#include "sim/pro/pro_crypto.h"

namespace zvsim {

namespace {

constexpr std::uint16_t kApplicationDf = 0x6666;
constexpr std::uint16_t kChangeMarker = 0x0001;
constexpr std::uint16_t kSystemDf = 0x1000;
constexpr std::uint16_t kPinInfo = 0x0004;
constexpr std::uint16_t kLabelUtf8 = 0x0005;
constexpr std::uint16_t kLabelLocal = 0x0002;
constexpr std::uint16_t kFipsDf = 0x5000;
constexpr std::uint16_t kFipsPinInfo = 0x000F;

constexpr std::uint8_t kUserPin = 0x01;
constexpr std::uint8_t kAdminPin = 0x05;
constexpr std::uint8_t kFipsUserPin = 0x11;
constexpr std::uint8_t kFipsPins[] = {0x11, 0x12, 0x13, 0x1A, 0x1B, 0x1C};
constexpr std::uint8_t kFipsUserPin2 = 0x1A;
constexpr std::uint8_t kMacKeyId = 1;         // PKCS #12 id of user, signature and MAC keys
constexpr std::uint8_t kEncryptionKeyId = 3;  // PKCS #12 id of encryption keys
constexpr std::uint8_t kPinTries = 10;

constexpr std::uint16_t kPinInfoSize = 20;      // counters at 0-1; the first 20 bytes are the salt
constexpr std::uint16_t kFipsPinInfoSize = 43;  // salt at 0-19, counters at 41-42
constexpr std::uint16_t kLabelSize = 32;
constexpr std::uint16_t kChangeMarkerSize = 16;

bool isFipsUser(std::uint8_t reference) { return reference == kFipsUserPin || reference == kFipsUserPin2; }
bool isFipsEncryption(std::uint8_t reference) {
    return reference == kFipsUserPin + 1 || reference == kFipsUserPin2 + 1;
}

}  // namespace

// The layout of a fresh token: 3F00 (changes by the administrator), the application directory
// 6666 (free to create in, so a blank token gets its container root) with the change marker
// 0001, and the system directory 1000 with the PIN information file 0004 and the label files.
void ProApplet::personalise() {
    ProFileSystem& files = fileSystem();
    IsoFile& master = files.root();
    master.access.assign(kProDfAccessLength, kAdminPin);
    IsoFile& application = files.addDf(master, kApplicationDf, 0x00);
    files.addEf(application, kChangeMarker, kChangeMarkerSize, 0x00, 0x00);
    IsoFile& system = files.addDf(application, kSystemDf, kAdminPin);
    IsoFile& pinInfo = files.addEf(system, kPinInfo, kPinInfoSize, 0x00, 0x00);
    pinInfo.data[0] = kPinTries;
    pinInfo.data[1] = kPinTries;
    files.addEf(system, kLabelUtf8, kLabelSize, 0x00, kUserPin);
    files.addEf(system, kLabelLocal, kLabelSize, 0x00, kUserPin);
    const IsoPath applicationPath = application.path();
    security().putPin({applicationPath, kUserPin, {}, kPinTries, kPinTries});
    security().putPin({applicationPath, kAdminPin, {}, kPinTries, kPinTries});
    setPin(kUserPin, kProDefaultUserPin);

    if (!options_.fips) return;
    IsoFile& fips = files.addDf(application, kFipsDf, 0x00);
    IsoFile& fipsPinInfo = files.addEf(fips, kFipsPinInfo, kFipsPinInfoSize, 0x00, 0x00);
    if (RAND_bytes(fipsPinInfo.data.data(), 20) != 1) throw std::runtime_error("no random bytes for the salt");
    fipsPinInfo.data[41] = kPinTries;
    fipsPinInfo.data[42] = kPinTries;
    files.addEf(fips, kLabelLocal, kLabelSize, 0x00, kFipsUserPin);
    for (std::uint8_t reference : kFipsPins) security().putPin({fips.path(), reference, {}, kPinTries, kPinTries});
    setPin(kFipsUserPin, kProDefaultUserPin);
}

PinObject& ProApplet::pinObject(std::uint8_t reference) {
    PinObject* pin = security().pin(reference);
    if (!pin) throw std::invalid_argument("no PIN object with this reference");
    return *pin;
}

bytes ProApplet::fipsSalt() const {
    const IsoFile* info = fileSystem().find({kMasterFile, kApplicationDf, kFipsDf, kFipsPinInfo});
    if (!info || info->isDf() || info->data.size() < procrypto::kSaltSize) throw std::logic_error("no FIPS salt");
    return bytes(info->data.begin(), info->data.begin() + procrypto::kSaltSize);
}

void ProApplet::setKey(std::uint8_t reference, std::uint8_t id, const std::string& pin) {
    PinObject& object = pinObject(reference);
    object.replaceKey(options_.fips ? procrypto::pkcs12Key(id, pin, fipsSalt()) : procrypto::md5Key(pin));
}

void ProApplet::setPin(std::uint8_t reference, const std::string& pin) {
    if (!options_.fips || reference == kUserPin) {
        // Reference 01 lives beside the FIPS objects and keeps the plain derivation.
        PinObject& object = pinObject(reference);
        object.replaceKey(procrypto::md5Key(pin));
        return;
    }
    if (isFipsUser(reference)) {
        pinObject(reference + 1);
        pinObject(reference + 2);
        setKey(reference, kMacKeyId, pin);
        setKey(reference + 1, kEncryptionKeyId, pin);
        setKey(reference + 2, kMacKeyId, pin);
        return;
    }
    setKey(reference, isFipsEncryption(reference) ? kEncryptionKeyId : kMacKeyId, pin);
}

}  // namespace zvsim
