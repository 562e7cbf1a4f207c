#include "sim/pro/pro_applet.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

#include "sim/pro/pro_crypto.h"
#include "sim/pro/pro_secure_messaging.h"

namespace zvsim {

namespace {

constexpr std::uint8_t kFipsUserPin = 0x11;
constexpr std::uint8_t kFipsUserPin2 = 0x1A;

bool isFipsUser(std::uint8_t reference) { return reference == kFipsUserPin || reference == kFipsUserPin2; }

}  // namespace

ProApplet::ProApplet(ProModel model, ProCardOptions options) : model_(model), options_(std::move(options)) {
    if (options_.serial.size() != kProSerialLength) throw std::invalid_argument("a PRO serial has 6 bytes");
    if (options_.listingPageEntries == 0 || options_.listingPageEntries > kProMostListingEntries)
        throw std::invalid_argument("listing page entries out of range");
    setFileSystem(std::make_unique<ProFileSystem>(proProfile(model).form, proProfile(model).totalMemory, security()));
    setSecureMessaging(std::make_unique<ProSecureMessaging>(security(), options_.fips));
    personalise();

    commands.on(0x00, 0xA4, bind(&ProApplet::selectFile))
        .on(0x00, 0xB0, bind(&ProApplet::readBinary))
        .on(0x00, 0xD6, bind(&ProApplet::updateBinary))
        .on(0x00, 0xE0, bind(&ProApplet::createFile))
        .on(0x00, 0xE4, bind(&ProApplet::deleteFile))
        .on(0x00, 0xCA, bind(&ProApplet::getData))
        .on(0x00, 0x84, bind(&ProApplet::getChallenge))
        .on(0x80, 0x16, bind(&ProApplet::listDirectory))
        .on(0x80, 0x10, bind(&ProApplet::activate))
        .on(0x00, 0x82, bind(&ProApplet::externalAuthenticate))
        .on({0x00, 0x90}, 0x24, bind(&ProApplet::changeKey))
        .on(0x9C, 0x24, bind(&ProApplet::protectedChangeKey))
        .on({0x00, 0x10, 0x0C, 0x1C}, 0x2A, bind(&ProApplet::performSecurityOperation));
}

bytes ProApplet::configuration() const {
    return {static_cast<std::uint8_t>(options_.fips ? 0x01 : 0x00), options_.color, 0, 0, 0, 0, 0, 0};
}

void ProApplet::selected(const IsoFile& file) {
    if (&file == &fileSystem().root()) security().logout();
}

bytes ProApplet::serialAnswer() const {
    const ProModelProfile& profile = proProfile(model_);
    bytes answer(10 + kProSerialLength, 0x00);
    answer[0] = 0x01;  // maker
    answer[1] = 0x02;  // product line
    answer[2] = profile.modelCode;
    answer[3] = profile.variant;
    std::copy_n(options_.serial.begin(), std::min(options_.serial.size(), kProSerialLength), answer.begin() + 10);
    return answer;
}

// GET DATA 01 xx: 81 serial block, 82 version, 83 mode, 84 verified PIN references,
// 89 memory (bytes 2-3: total in kilobytes), 8A free memory in bytes (two bytes, at most FFFF).
bytes ProApplet::getData(const Apdu& command) {
    if (command.p1 != 0x01) fail(sw::kDataNotFound);
    bytes data;
    switch (command.p2) {
        case 0x81: data = serialAnswer(); break;
        case 0x82: data = proProfile(model_).version; break;
        case 0x83: data = {options_.modeByte, 0x00}; break;
        case 0x84: data = security().verifiedReferences(); break;
        case 0x89: {
            const std::uint32_t kilobytes = std::min<std::uint32_t>(fileSystem().memoryTotal() / 1024, 0xFFFF);
            data = {0x00, 0x00, static_cast<std::uint8_t>(kilobytes >> 8), static_cast<std::uint8_t>(kilobytes)};
            break;
        }
        case 0x8A: {
            const std::uint32_t free = std::min<std::uint32_t>(fileSystem().memoryFree(), 0xFFFF);
            data = {static_cast<std::uint8_t>(free >> 8), static_cast<std::uint8_t>(free)};
            break;
        }
        default: fail(sw::kDataNotFound);
    }
    return answerWithin(command, data);
}

// 80 16 P1 P2: P1 00 lists the DFs of the current DF, 01 its EFs; P2 is the index of the first
// entry. Each entry is 6F 04 86 02 fidH fidL; past the last entry the answer is empty.
bytes ProApplet::listDirectory(const Apdu& command) {
    FileType kind;
    if (command.p1 == 0x00)
        kind = FileType::Df;
    else if (command.p1 == 0x01)
        kind = FileType::Ef;
    else
        fail(sw::kWrongP1P2);
    const std::size_t capacity = command.hasLe ? std::min<std::size_t>(command.le, 256) : 256;
    const std::size_t perPage = std::min(options_.listingPageEntries, capacity / ProFileSystem::kListingEntrySize);
    const std::vector<std::uint16_t> ids = fileSystem().list(kind);
    bytes page;
    for (std::size_t index = command.p2; index < ids.size() && index < command.p2 + perPage; ++index) {
        const std::uint16_t fid = ids[index];
        page.insert(page.end(),
                    {0x6F, 0x04, 0x86, 0x02, static_cast<std::uint8_t>(fid >> 8), static_cast<std::uint8_t>(fid)});
    }
    return respond(page);
}

// 80 10 00 00: the start-of-session command the module sends when the mode byte is 10.
bytes ProApplet::activate(const Apdu& command) {
    requireP1P2Zero(command);
    return status(sw::kSuccess);
}

// EXTERNAL AUTHENTICATE 00 82 00 (ref|80) 08: the 8 bytes must be the triple-DES ECB of the last
// challenge under the object's key. Each challenge serves one attempt. Success verifies the
// reference and refills its tries; on a FIPS card a user object also opens the secure-messaging
// session under its key (MAC) and its encryption object's key.
bytes ProApplet::externalAuthenticate(const Apdu& command) {
    if (command.p1 != 0x00 || !(command.p2 & 0x80)) fail(sw::kWrongP1P2);
    if (command.data.size() != 8) fail(sw::kWrongLength);
    const auto reference = static_cast<std::uint8_t>(command.p2 & 0x7F);
    PinObject* pin = security().pin(reference);
    if (!pin) fail(sw::kDataNotFound);
    bytes challenge = security().takeChallenge();
    if (pin->blocked()) {
        wipe(challenge);
        fail(sw::kPinBlocked);
    }
    if (challenge.size() != 8) {
        wipe(challenge);
        fail(sw::kConditionsNotSatisfied);
    }
    if (pin->key.size() != procrypto::kKeySize) {
        wipe(challenge);
        fail(sw::kReferenceDataUnusable);
    }
    bytes expected = procrypto::des3Block(pin->key, challenge);
    const bool match = CRYPTO_memcmp(expected.data(), command.data.data(), expected.size()) == 0;
    wipe(expected);
    wipe(challenge);
    if (!security().present(*pin, match)) return status(wrongPinStatus(*pin));
    if (options_.fips && isFipsUser(reference)) {
        const PinObject* encryption = security().pin(static_cast<std::uint8_t>(reference + 1));
        if (encryption && encryption->key.size() == procrypto::kKeySize)
            security().openSecureSession(pin->key, encryption->key);
    }
    return status(sw::kSuccess);
}

// 00 24 01 (ref|80) 18 key and 90 24 00 (ref|80) 18 key: a new key for a verified reference.
// A FIPS card takes key changes only under secure messaging.
bytes ProApplet::changeKey(const Apdu& command) {
    if (command.p1 != (command.cla == 0x00 ? 0x01 : 0x00) || !(command.p2 & 0x80)) fail(sw::kWrongP1P2);
    if (command.data.size() != procrypto::kKeySize) fail(sw::kWrongLength);
    const auto reference = static_cast<std::uint8_t>(command.p2 & 0x7F);
    PinObject* pin = security().pin(reference);
    if (!pin) fail(sw::kDataNotFound);
    if (options_.fips || !security().verified(reference)) fail(sw::kSecurityNotSatisfied);
    pin->replaceKey(command.data);
    return status(sw::kSuccess);
}

// 9C 24 P1 (ref|80) with the 24-byte key, as the secure-messaging layer recovered it from the
// protected command (the session of the user verified last); the layer protects the answer.
bytes ProApplet::protectedChangeKey(const Apdu& command) {
    if ((command.p1 != 0x00 && command.p1 != 0x10) || !(command.p2 & 0x80)) fail(sw::kWrongP1P2);
    if (command.data.size() != procrypto::kKeySize) fail(sw::kWrongLength);
    PinObject* pin = security().pin(static_cast<std::uint8_t>(command.p2 & 0x7F));
    if (!pin) fail(sw::kDataNotFound);
    pin->replaceKey(command.data);
    return status(sw::kSuccess);
}

}  // namespace zvsim
