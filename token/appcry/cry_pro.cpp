/*
 * Handles key discovery and RSA decryption for the PRO applet family; the FIPS variants differ
 * only in their base directory and in how each command piece travels. The finders search base_ for
 * certificates and keys. selectKey takes the key size from the file size of the container's key
 * object. decrypt selects that object again, cuts the cryptogram into chained decipher commands
 * and sends each one through the virtual sendPiece. CCryPro4Fips overrides sendPiece to use secure
 * messaging, so the chaining loop in decrypt is shared by every class.
 */
#include "token/appcry/cry_pro.h"

#include "token/appfs/fs_common.h"
#include "token/card_exchange.h"
#include "token/secret.h"

namespace vuvozez {

namespace {

const wchar_t kSource[] = L"../token/appcry/cry_pro.cpp";

const std::size_t kKeyHeader = 6;
const unsigned short kKeyObject = 0x0002;
const std::size_t kPieceLimit = 231;
const std::size_t kPieceCapacity = 258;
const std::size_t kSmCapacity = 257;

// A container's key object is its child 0002. The caller's container path is copied and left
// unchanged.
path_t keyObjectPath(const path_t& container) {
    path_t path = container;
    path.push_back(kKeyObject);
    return path;
}

}  // namespace

path_t Pro4CryBase() { return {0x3F00, 0x6666, 0x0220}; }
path_t Pro4FipsCryBase() { return {0x3F00, 0x6666, 0x5000, 0x0220}; }

std::vector<bytes> ProDecipherCommands(const bytes& cryptogram) {
    bytes field;
    field.reserve(cryptogram.size() + 1);
    // The leading 00 is the padding indicator that precedes the cryptogram in the decipher data.
    field.push_back(0x00);
    for (unsigned char cryptogramByte : cryptogram) field.push_back(cryptogramByte);
    std::vector<bytes> commands;
    // Pieces hold at most 231 bytes, so Lc always fits one byte. A 256-byte cryptogram becomes a
    // 257-byte field, sent as 231 bytes with CLA 10 and then 26 bytes with CLA 00. A 128-byte
    // cryptogram fits one piece with CLA 00. An empty cryptogram still yields one piece holding
    // the 00.
    for (std::size_t offset = 0; offset < field.size(); offset += kPieceLimit) {
        const std::size_t length = std::min(kPieceLimit, field.size() - offset);
        const bool last = offset + length == field.size();
        bytes command = {static_cast<unsigned char>(last ? 0x00 : 0x10), 0x2A, 0x80, 0x86,
                         static_cast<unsigned char>(length)};
        command.reserve(command.size() + length + 1);
        for (std::size_t i = 0; i < length; ++i) command.push_back(field[offset + i]);
        command.push_back(0x00);
        commands.push_back(command);
    }
    return commands;
}

void CPro4Finder::getcerts() {
    const std::vector<CCryptoInfo> found = CryFindCertificates(adapter_, base_);
    certs_.insert(certs_.end(), found.begin(), found.end());
}

void CPro4Finder::getkeys() {
    const unsigned char access = PinExtractAccess(adapter_.pin->pathUser());
    const std::vector<CCryptoInfo> found = CryFindKeys(adapter_, base_, kKeyHeader, access);
    keys_.insert(keys_.end(), found.begin(), found.end());
}

std::unique_ptr<CCryFinder> CCryPro::makeFinder() { return std::unique_ptr<CCryFinder>(new CPro4Finder(adapter_)); }

std::unique_ptr<CCryFinder> CCryPro4Fips::makeFinder() {
    return std::unique_ptr<CCryFinder>(new CPro4FipsFinder(adapter_));
}

void CCryPro::selectKey() {
    adapter_.fs->select(keyObjectPath(current_.path));
    const unsigned short size = adapter_.fs->info().size;
    // Only 128 and 256 pass, and current_ is written only after the check.
    if (size != 128 && size != 256) ExternalRaise(0x6283, kSource, __LINE__);
    current_.keySize = size;
    current_.keyBuffer = CryKeyBuffer(size);
}

bytes CCryPro::decrypt(const bytes& data) {
    CryCheckCiphertext(current_, data);
    // The decipher command names no key, so it acts on the key object selected here.
    adapter_.fs->select(keyObjectPath(current_.path));
    const std::vector<bytes> pieces = ProDecipherCommands(data);
    SecretBytes answer;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        answer = sendPiece(pieces[i]);
        // Every piece except the last must answer exactly 90 00. The last answer is kept whole,
        // and its SW1 SW2 are cut off below to leave the plaintext.
        if (i + 1 < pieces.size() && answer != bytes{0x90, 0x00}) ExternalRaise(0x6281, kSource, __LINE__);
    }
    if (answer.size() < 2) ExternalRaise(0x6281, kSource, __LINE__);
    return bytes(answer.begin(), answer.end() - 2);
}

SecretBytes CCryPro::sendPiece(const bytes& command) { return Exchange(applet_, command, kPieceCapacity); }

SecretBytes CCryPro4Fips::sendPiece(const bytes& command) {
    // The 257-byte buffer bounds the secure-messaging answer. The status word is checked before
    // the length.
    SecretBytes answer(kSmCapacity, 0);
    applet_->pack()->sm(command, answer);
    CheckSW(applet_, answer);
    if (answer.size() < 2) ExternalRaise(0x6281, kSource, __LINE__);
    return answer;
}

}  // namespace vuvozez
