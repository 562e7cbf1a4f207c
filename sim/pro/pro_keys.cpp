// The PRO card's keys: where a key pair is laid and the decipher (PERFORM SECURITY OPERATION).
#include "sim/key_layout.h"
#include "sim/pro/pro_applet.h"

namespace zvsim {

namespace {

constexpr std::uint16_t kApplicationDf = 0x6666;
constexpr std::uint16_t kFipsDf = 0x5000;
constexpr std::uint16_t kKeyBase = 0x0220;
constexpr std::uint8_t kUserPin = 0x01;
constexpr std::uint8_t kFipsUserPin = 0x11;
constexpr std::uint8_t kFipsUserPin2 = 0x1A;
constexpr std::uint8_t kChainedClass = 0x10;
constexpr std::uint8_t kProtectedClass = 0x0C;
constexpr std::uint8_t kPaddingIndicator = 0x00;

}  // namespace

IsoPath ProApplet::keyBaseDirectory() const {
    if (options_.fips) return {kMasterFile, kApplicationDf, kFipsDf, kKeyBase};
    return {kMasterFile, kApplicationDf, kKeyBase};
}

PlacedKeyPair ProApplet::addKeyPair(const KeyPairRequest& request) {
    const DirectoryKeyLayout layout{keyBaseDirectory(), options_.fips ? kFipsUserPin : kUserPin, true};
    return layKeyPairInDirectories(fileSystem(), keys(), layout, request);
}

// 00 2A 80 86 Lc 00 cryptogram Le: deciphers with the key object selected last, for a verified
// user. Pieces with class bit 10 are collected until the last. A FIPS card takes it only under
// secure messaging (class 0C or 1C), the plain class 00 or 10 elsewhere.
bytes ProApplet::performSecurityOperation(const Apdu& command) {
    if (command.p1 != 0x80 || command.p2 != 0x86) fail(sw::kWrongP1P2);
    const bool isProtected = (command.cla & kProtectedClass) != 0;
    if (options_.fips != isProtected) fail(sw::kSecurityNotSatisfied);
    const bool verified = options_.fips ? security().verified(kFipsUserPin) || security().verified(kFipsUserPin2)
                                        : security().verified(kUserPin);
    if (!verified) {
        keys().dropChain();
        fail(sw::kSecurityNotSatisfied);
    }
    if (command.data.empty()) fail(sw::kWrongLength);
    bool complete = false;
    bytes data = keys().collect(command.data, (command.cla & kChainedClass) == 0, complete);
    if (!complete) return status(sw::kSuccess);
    if (data[0] != kPaddingIndicator) {
        wipe(data);
        fail(sw::kWrongData);
    }
    bytes plain = keys().decipher(fileSystem(), bytes(data.begin() + 1, data.end()));
    wipe(data);
    bytes answer = answerWithin(command, plain);
    wipe(plain);
    return answer;
}

}  // namespace zvsim
