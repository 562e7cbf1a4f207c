/*
 * Drives key discovery and RSA decryption for the Java and Zovev applet families, which share one
 * design and differ only in the instruction bytes held in the two command tables. The finders
 * search the fixed base directory for certificates and keys. selectKey selects the chosen key
 * directory and stores the key size and key buffer in current_. decrypt reads current_, wraps the
 * data in one item 10 and sends it either plainly or under secure messaging, depending on the
 * token's FIPS flag.
 */
#include "token/appcry/cry_java.h"

#include "token/appfs/fs_common.h"
#include "token/appfs/fs_java.h"
#include "token/card_exchange.h"
#include "token/secret.h"
#include "token/tlv.h"

namespace vuvozez {

namespace {

const wchar_t kSource[] = L"../token/appcry/cry_java.cpp";

const std::size_t kKeyHeader = 6;
const std::size_t kKeyInfoCapacity = 258;
const std::size_t kDecipherCapacity = 1026;
const unsigned char kResultTag = 0x10;

}  // namespace

const CJavaCryCommands kJavaCryCommands = {0x07, 0x0C};
const CJavaCryCommands kZovevCryCommands = {0x14, 0x19};

path_t JavaCryBase() { return {0x3F00, 0x6666, 0x5000, 0x0220}; }

bytes JavaDecipherCommand(unsigned char ins, const bytes& data) {
    // The item is 10 FF Dh Dl followed by the data, so it has four header bytes. A 256-byte
    // cryptogram gives 260 = 0x0104, which becomes the extended Lc 00 01 04, with Dh Dl = 01 00.
    const std::size_t itemLength = data.size() + 4;
    if (itemLength > 0xFFFF) ExternalRaise(0x6700, kSource, __LINE__);
    const unsigned char itemHigh = static_cast<unsigned char>(itemLength >> 8);
    const unsigned char itemLow = static_cast<unsigned char>(itemLength & 0xFF);
    const unsigned char dataHigh = static_cast<unsigned char>(data.size() >> 8);
    const unsigned char dataLow = static_cast<unsigned char>(data.size() & 0xFF);
    bytes command =
        JavaCommand({0x80, ins, 0x03, 0x31, 0x00, itemHigh, itemLow, kResultTag, 0xFF, dataHigh, dataLow}, data);
    // Le 04 00 asks for up to 1024 bytes. Adding SW1 SW2 gives the 1026-byte capacity that decrypt
    // reserves for the answer.
    command.push_back(0x04);
    command.push_back(0x00);
    return command;
}

bytes JavaDecipherResult(const bytes& data) {
    // Only the first item tagged 10 in the whole answer counts. When there is none, a bare 0 is
    // thrown instead of a coded exception.
    const CTlvItem item = TlvFind(data, 0, data.size(), kResultTag);
    if (!item.found) throw 0;
    return TlvValue(data, item);
}

void CJavaFinder::getcerts() {
    const std::vector<CCryptoInfo> found = CryFindCertificates(adapter_, JavaCryBase());
    certs_.insert(certs_.end(), found.begin(), found.end());
}

void CJavaFinder::getkeys() {
    // The access byte is the low byte of the last id in the user PIN path. It is handed to
    // CryFindKeys together with the 6-byte key attribute header.
    const unsigned char access = PinExtractAccess(adapter_.pin->pathUser());
    const std::vector<CCryptoInfo> found = CryFindKeys(adapter_, JavaCryBase(), kKeyHeader, access);
    keys_.insert(keys_.end(), found.begin(), found.end());
}

std::unique_ptr<CCryFinder> CCryJava::makeFinder() { return std::unique_ptr<CCryFinder>(new CJavaFinder(adapter_)); }

std::unique_ptr<CCryFinder> CCryZovev::makeFinder() { return std::unique_ptr<CCryFinder>(new CZovevFinder(adapter_)); }

void CCryJava::selectKey() {
    adapter_.fs->select(current_.path);
    const bytes command = {0x80, commands_.keyInfoIns, 0x00, 0x31, 0x03, 0x10, 0x01, 0x1A, 0x00};
    const bytes answer = Exchange(applet_, command, kKeyInfoCapacity);
    // The length check runs first, so bytes 2 and 3 exist before they are read.
    if (answer.size() < 7) ExternalRaise(0x6281, kSource, __LINE__);
    if (answer[2] != 0x05) ExternalRaise(0x6283, kSource, __LINE__);
    // Bit 0x04 of byte 3 selects a 256-byte key; any other value gives 128 bytes.
    current_.keySize = (answer[3] & 0x04) ? 256 : 128;
    current_.keyBuffer = CryKeyBuffer(current_.keySize);
}

bytes CCryJava::decrypt(const bytes& data) {
    CryCheckCiphertext(current_, data);
    const bytes command = JavaDecipherCommand(commands_.decipherIns, data);
    SecretBytes answer;
    // Both branches must end with the answer minus SW1 SW2, the form JavaDecipherResult parses.
    // The FIPS branch strips the status word itself, after CheckSW.
    if (!adapter_.info->isFips()) {
        answer = ExchangeData(applet_, command, kDecipherCapacity);
    } else {
        SecretBytes protectedAnswer(kDecipherCapacity, 0);
        applet_->pack()->sm(command, protectedAnswer);
        CheckSW(applet_, protectedAnswer);
        if (protectedAnswer.size() < 2) ExternalRaise(0x6281, kSource, __LINE__);
        answer = bytes(protectedAnswer.begin(), protectedAnswer.end() - 2);
    }
    return JavaDecipherResult(answer);
}

}  // namespace vuvozez
