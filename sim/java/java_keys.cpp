// The Java and Zovev cards' keys: where a key pair is laid, the key information and the decipher.
#include "sim/java/java_applet.h"
#include "sim/key_layout.h"

namespace zvsim {

namespace {

constexpr std::uint16_t kApplicationDf = 0x6666;
constexpr std::uint16_t kApplicationSubDf = 0x5000;
constexpr std::uint16_t kKeyBase = 0x0220;
constexpr std::uint8_t kKeyInformationProperty = 0x1A;
constexpr std::uint8_t kRsaAlgorithm = 0x05;
constexpr std::uint8_t kLongKey = 0x04;  // a 2048-bit key in the information's second byte
constexpr std::uint8_t kDataItem = 0x10;
constexpr std::uint8_t kProtectedClass = 0x84;

// The value of the one item 10 that the data is; anything else is malformed.
bytes onlyDataItem(const bytes& data) {
    if (data.size() < 2 || data[0] != kDataItem) fail(sw::kWrongData);
    std::size_t length = data[1];
    std::size_t header = 2;
    if (length == 0xFF) {
        if (data.size() < 4) fail(sw::kWrongData);
        length = static_cast<std::size_t>(data[2]) << 8 | data[3];
        header = 4;
    }
    if (data.size() - header != length) fail(sw::kWrongData);
    return bytes(data.begin() + static_cast<std::ptrdiff_t>(header), data.end());
}

}  // namespace

PlacedKeyPair JavaApplet::addKeyPair(const KeyPairRequest& request) {
    const DirectoryKeyLayout layout{{kMasterFile, kApplicationDf, kApplicationSubDf, kKeyBase}, kJavaUserPin, false};
    return layKeyPairInDirectories(fileSystem(), keys(), layout, request);
}

// Properties of the key reference 31 with the one property 1A: 1A 04, then 05 (RSA), 04 for a
// 2048-bit key or 00 for a 1024-bit one, and the modulus bits. No PIN is needed.
bytes JavaApplet::keyInformation(const Apdu& command) {
    if (onlyDataItem(command.data) != bytes{kKeyInformationProperty}) fail(sw::kWrongData);
    const std::size_t length = keys().modulusLength(keys().chosen());
    if (length == 0) fail(sw::kDataNotFound);
    const std::size_t bits = length * 8;
    bytes answer;
    javaitems::append(answer, kKeyInformationProperty,
                      {kRsaAlgorithm, static_cast<std::uint8_t>(length == 256 ? kLongKey : 0x00),
                       static_cast<std::uint8_t>(bits >> 8), static_cast<std::uint8_t>(bits)});
    return answerWithin(command, answer);
}

// 80 ins 03 31, data 10 FF Dh Dl cryptogram (extended length; a short item form is taken too),
// Le: deciphers with the key chosen last for a verified user and answers 10 L plaintext. A FIPS
// card takes it only in the protected format (class 84).
bytes JavaApplet::decipher(const Apdu& command) {
    if (command.p1 != 0x03 || command.p2 != kJavaKeyReference) fail(sw::kWrongP1P2);
    if (options_.fips != (command.cla == kProtectedClass)) fail(sw::kSecurityNotSatisfied);
    const bool verified = security().verified(kJavaUserPin) || (options_.fips && security().verified(kJavaUserPin2));
    if (!verified) fail(sw::kSecurityNotSatisfied);
    bytes cryptogram = onlyDataItem(command.data);
    bytes plain = keys().decipher(fileSystem(), cryptogram);
    bytes answer;
    javaitems::append(answer, kDataItem, plain);
    wipe(plain);
    bytes response = answerWithin(command, answer);
    wipe(answer);
    return response;
}

}  // namespace zvsim
