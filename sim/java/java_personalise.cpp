// The fresh Java or Zovev token: its files, its PIN objects and the keys its PINs derive.
#include <openssl/evp.h>

#include <algorithm>
#include <stdexcept>

#include "sim/card_crypto.h"
#include "sim/java/java_applet.h"
#include "sim/java/java_crypto.h"

namespace zvsim {

namespace {

constexpr std::uint16_t kApplicationDf = 0x6666;
constexpr std::uint16_t kApplicationSubDf = 0x5000;
constexpr std::uint16_t kModeFile = 0x000A;
constexpr std::uint16_t kSaltFile = 0x000F;
constexpr std::uint16_t kModeFileSize = 2;
constexpr std::uint16_t kLabelFile = 0x0002;

}  // namespace

// The layout of a fresh token: 3F00 and the application directory 6666/5000 (free to create
// in, so a blank token gets its container root), with the mode file 000A and the salt file 000F.
void JavaApplet::personalise() {
    JavaFileSystem& files = fileSystem();
    IsoFile& master = files.root();
    master.access.assign(kJavaAccessLength, kJavaAdminPin);
    IsoFile& application = files.addDf(master, kApplicationDf, kJavaAdminPin);
    IsoFile& directory = files.addDf(application, kApplicationSubDf, 0x00);
    IsoFile& mode = files.addEf(directory, kModeFile, kModeFileSize, 0x00, kJavaAdminPin);
    mode.data[1] = options_.fips ? 0x01 : 0x00;
    IsoFile& salt = files.addEf(directory, kSaltFile, javacrypto::kSaltSize, 0x00, kJavaAdminPin);
    // The label: empty until the user sets its size and writes it.
    files.addEf(directory, kLabelFile, 0, 0x00, kJavaUserPin);
    // The salt is fixed by the serial, so that a fresh token of a serial always derives the same keys.
    bytes digest(EVP_MAX_MD_SIZE);
    unsigned int digestLength = 0;
    const bytes input = [&] {
        bytes text = hex("4A 61 76 61 20 73 61 6C 74");  // "Java salt"
        text.insert(text.end(), options_.serial.begin(), options_.serial.end());
        return text;
    }();
    if (EVP_Digest(input.data(), input.size(), digest.data(), &digestLength, EVP_sha1(), nullptr) != 1 ||
        digestLength != javacrypto::kSaltSize)
        throw std::runtime_error("no salt digest");
    std::copy_n(digest.begin(), javacrypto::kSaltSize, salt.data.begin());

    const IsoPath path = directory.path();
    if (options_.fips) {
        for (std::size_t i = 0; i < kJavaBankSize; ++i) {
            security().putPin({path, static_cast<std::uint8_t>(kJavaUserPin + i), {}, kJavaPinTries, kJavaPinTries});
            security().putPin({path, static_cast<std::uint8_t>(kJavaUserPin2 + i),
                               cardcrypto::randomBytes(javacrypto::kKeySize), kJavaPinTries, kJavaPinTries});
        }
    } else {
        security().putPin({path, kJavaUserPin, {}, kJavaPinTries, kJavaPinTries});
    }
    security().putPin({path, kJavaAdminPin, {}, kJavaPinTries, kJavaPinTries});
    setPin(kJavaUserPin, kJavaDefaultUserPin);
    setPin(kJavaAdminPin, kJavaDefaultAdminPin);
}

bytes JavaApplet::salt() const {
    const IsoFile* file = fileSystem().find({kMasterFile, kApplicationDf, kApplicationSubDf, kSaltFile});
    if (!file || file->isDf() || file->data.size() < javacrypto::kSaltSize) throw std::logic_error("no salt file");
    return bytes(file->data.begin(), file->data.begin() + javacrypto::kSaltSize);
}

bool JavaApplet::isBankObject(std::uint8_t reference) const {
    if (!options_.fips) return false;
    return (reference >= kJavaUserPin && reference < kJavaUserPin + kJavaBankSize) ||
           (reference >= kJavaUserPin2 && reference < kJavaUserPin2 + kJavaBankSize);
}

bytes JavaApplet::keyOf(std::uint8_t reference, const std::string& pin) const {
    if (!isBankObject(reference)) return javacrypto::pinKey(3, pin, salt());
    const std::uint8_t first = reference >= kJavaUserPin2 ? kJavaUserPin2 : kJavaUserPin;
    return javacrypto::pinKey(static_cast<std::uint8_t>(reference - first), pin, salt());
}

PinObject& JavaApplet::pinObject(std::uint8_t reference) {
    PinObject* pin = security().pin(reference);
    if (!pin) throw std::invalid_argument("no PIN object with this reference");
    return *pin;
}

void JavaApplet::setPin(std::uint8_t reference, const std::string& pin) {
    const bool bank = isBankObject(reference) && (reference == kJavaUserPin || reference == kJavaUserPin2);
    const std::size_t count = bank ? kJavaBankSize : 1;
    for (std::size_t i = 0; i < count; ++i) pinObject(static_cast<std::uint8_t>(reference + i));
    for (std::size_t i = 0; i < count; ++i) {
        PinObject& object = pinObject(static_cast<std::uint8_t>(reference + i));
        object.replaceKey(keyOf(object.reference, pin));
    }
}

}  // namespace zvsim
