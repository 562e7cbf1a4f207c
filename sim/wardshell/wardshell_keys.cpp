// The Wardshell card's keys: where a key pair is laid and the decipher (PERFORM SECURITY
// OPERATION 80 0C through the applet's command chaining).
//
// A key pair of index n (1 to 14) is the key object 3F00/3000/3002/02nn (three bytes: 05 and the
// modulus bits), the key file 3F00/3000/3002/00kk with kk = (n OR 40) + 1, whose size is the
// modulus length and which nobody reads or writes, and the certificate file 3F00/3000/3001/84nn.
// A certificate alone is 3F00/3000/3001/84mm with bit 40 of mm set. A certificate file holds a
// label in bytes 0 to 124, the certificate's length at 125-126 and the DER certificate from 127.
#include <algorithm>

#include "sim/wardshell/wardshell_applet.h"

namespace zvsim {

namespace {

constexpr std::uint16_t kSystemDf = 0x3000;
constexpr std::uint16_t kCertificateDf = 0x3001;
constexpr std::uint16_t kKeyDf = 0x3002;
constexpr std::uint16_t kKeyObjects = 0x0200;
constexpr std::uint16_t kCertificateFiles = 0x8400;
constexpr std::uint16_t kLoneCertificate = 0x0040;
constexpr std::uint16_t kMostPairIndex = 0x0E;
constexpr std::uint16_t kMostLoneIndex = 0x3F;
constexpr std::size_t kCertificateOffset = 127;
constexpr std::size_t kLengthOffset = 125;
constexpr std::uint8_t kRsaAlgorithm = 0x05;
constexpr std::uint8_t kChainedClass = 0x10;
constexpr std::uint8_t kCryptogramItem = 0x82;
constexpr std::uint8_t kPlainItem = 0x80;

bytes pairs(std::initializer_list<std::uint8_t> references) {
    bytes out;
    for (std::uint8_t reference : references) out.insert(out.end(), {0x00, reference});
    return out;
}

IsoFile& addFile(WardshellFileSystem& files, IsoFile& parent, std::uint16_t fid, const bytes& data,
                 const bytes& access) {
    if (data.size() > 0xFFFF) fail(sw::kNotEnoughMemory);
    IsoFile& file = files.addEf(parent, fid, static_cast<std::uint16_t>(data.size()), 0x00, 0x00);
    file.data = data;
    file.access = access;
    return file;
}

bytes certificateFile(const std::string& label, const bytes& certificate) {
    if (certificate.size() > 0xFFFF - kCertificateOffset) fail(sw::kNotEnoughMemory);
    bytes out(kCertificateOffset, 0x00);
    std::copy_n(label.begin(), std::min(label.size(), kLengthOffset), out.begin());
    out[kLengthOffset] = static_cast<std::uint8_t>(certificate.size() >> 8);
    out[kLengthOffset + 1] = static_cast<std::uint8_t>(certificate.size());
    out.insert(out.end(), certificate.begin(), certificate.end());
    return out;
}

// The cryptogram of the item 82 that the data is: a length below 80, or 81 L, or 82 Lh Ll.
bytes cryptogramOf(const bytes& data) {
    if (data.size() < 2 || data[0] != kCryptogramItem) fail(sw::kWrongData);
    std::size_t length = data[1];
    std::size_t header = 2;
    if (length == 0x81 || length == 0x82) {
        header = 2 + (length & 0x03);
        if (data.size() < header) fail(sw::kWrongData);
        length = data[2];
        if (header == 4) length = length << 8 | data[3];
    } else if (length >= 0x80) {
        fail(sw::kWrongData);
    }
    if (data.size() - header != length) fail(sw::kWrongData);
    return bytes(data.begin() + static_cast<std::ptrdiff_t>(header), data.end());
}

}  // namespace

PlacedKeyPair WardshellApplet::addKeyPair(const KeyPairRequest& request) {
    WardshellFileSystem& files = fileSystem();
    const std::uint8_t user = userPin();
    IsoFile& system = *files.find({kMasterFile, kSystemDf});
    IsoFile* keyDirectory = system.child(kKeyDf);
    if (!keyDirectory) fail(sw::kFileNotFound);
    IsoFile* certificates = system.child(kCertificateDf);
    if (!certificates) {
        certificates = &files.addDf(system, kCertificateDf, user);
        certificates->access = pairs({user, 0xFF, user, user, user, 0xFF});
    }

    std::uint16_t index = 1;
    const std::uint16_t most = request.privateKey ? kMostPairIndex : kMostLoneIndex;
    auto taken = [&](std::uint16_t n) {
        if (!request.privateKey) return certificates->child(kCertificateFiles | kLoneCertificate | n) != nullptr;
        return keyDirectory->child(kKeyObjects | n) || keyDirectory->child((n | kLoneCertificate) + 1) ||
               certificates->child(kCertificateFiles | n);
    };
    while (index <= most && taken(index)) ++index;
    if (index > most) fail(sw::kNotEnoughMemory);

    const MadeKeyPair made = makeKeyPair(request.bits, request.subject);
    const std::size_t modulusLength = made.modulus.size();
    PlacedKeyPair placed;
    placed.certificateDer = made.certificate;
    placed.modulusLength = modulusLength;
    const bytes readable = pairs({0x00, user, 0x00, user});
    const std::uint16_t certificateId =
        static_cast<std::uint16_t>(kCertificateFiles | (request.privateKey ? index : kLoneCertificate | index));
    placed.certificate =
        addFile(files, *certificates, certificateId, certificateFile(request.subject, made.certificate), readable)
            .path();
    placed.container = placed.certificate;
    if (!request.privateKey) return placed;

    const std::size_t bits = modulusLength * 8;
    placed.container = addFile(files, *keyDirectory, static_cast<std::uint16_t>(kKeyObjects | index),
                               {kRsaAlgorithm, static_cast<std::uint8_t>(bits >> 8), static_cast<std::uint8_t>(bits)},
                               pairs({0x00, 0xFF, 0x00, user}))
                           .path();
    IsoFile& keyFile = addFile(files, *keyDirectory, static_cast<std::uint16_t>((index | kLoneCertificate) + 1),
                               bytes(modulusLength, 0x00), pairs({0xFF, 0xFF, 0xFF, user}));
    placed.keyFile = keyFile.path();
    placed.id = {static_cast<std::uint8_t>(index & 0x0F)};
    keys().put(placed.keyFile, made.privateKey);
    return placed;
}

// 00 2A 80 0C with the item 82 and the cryptogram, in pieces of class 10 then 00 (or whole, in an
// extended APDU): deciphers with the key file selected last for a verified user and answers
// 80 L plaintext, through 61 xx when it does not fit.
bytes WardshellApplet::performSecurityOperation(const Apdu& command) {
    if (command.p1 != 0x80 || command.p2 != 0x0C) fail(sw::kWrongP1P2);
    if (!security().verified(userPin())) {
        keys().dropChain();
        fail(sw::kSecurityNotSatisfied);
    }
    if (command.data.empty()) fail(sw::kWrongLength);
    bool complete = false;
    bytes data = keys().collect(command.data, (command.cla & kChainedClass) == 0, complete);
    if (!complete) return status(sw::kSuccess);
    bytes cryptogram = cryptogramOf(data);
    wipe(data);
    bytes plain = keys().decipher(fileSystem(), cryptogram);
    bytes answer = {kPlainItem};
    if (plain.size() >= 0x80) answer.push_back(0x81);
    answer.push_back(static_cast<std::uint8_t>(plain.size()));
    answer.insert(answer.end(), plain.begin(), plain.end());
    wipe(plain);
    bytes response = chained(command, answer);
    wipe(answer);
    return response;
}

}  // namespace zvsim
