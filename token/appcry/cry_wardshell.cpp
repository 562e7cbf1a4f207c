/*
 * Finds and uses Wardshell keys by their file ids alone, without a stored container list. list
 * gathers key objects from the key directory and standalone certificate objects from the
 * certificate directory. select derives a key's certificate file and key file from its id, reads
 * the size and certificate, and stores the finished record in current_. decrypt uses that record:
 * it checks the data against the certificate's modulus, sends one extended decipher command
 * through command chaining, and extracts the plaintext from the BER-TLV answer.
 */
#include "token/appcry/cry_wardshell.h"

#include "token/appfs/fs_common.h"
#include "token/card_exchange.h"
#include "token/secret.h"

namespace vuvozez {

namespace {

const wchar_t kSource[] = L"../token/appcry/cry_wardshell.cpp";

const unsigned short kMasterFile = 0x3F00;
const unsigned short kKeyRoot = 0x3000;
const unsigned short kCertificateDirectory = 0x3001;
const unsigned short kKeyDirectory = 0x3002;
const std::size_t kCertificateLengthOffset = 125;
const std::size_t kCertificateOffset = 127;
const std::size_t kDecipherCapacity = 1024;
const unsigned char kObjectAttribute4 = 3;
const unsigned short kNotFound = 0x6A82;

path_t directoryPath(unsigned short directory) { return {kMasterFile, kKeyRoot, directory}; }

path_t filePath(unsigned short directory, unsigned short id) { return {kMasterFile, kKeyRoot, directory, id}; }

bool isKeyObject(unsigned short id) { return (id >> 8) == 0x02; }
bool isCertificateObject(unsigned short id) { return (id >> 8) == 0x84; }

bytes readCertificate(CAdapter adapter, const path_t& path) {
    adapter.fs->select(path);
    return WardshellCertificateFromFile(FileRead(adapter));
}

}  // namespace

bytes WardshellCertificateFromFile(const bytes& file) {
    // Checking the size first keeps the subtraction below from wrapping. Example: bytes 125 and
    // 126 equal to 03 2A give 810, so the file must hold at least 937 bytes.
    if (file.size() < kCertificateOffset) ExternalRaise(0x6281, kSource, __LINE__);
    const std::size_t length =
        (static_cast<std::size_t>(file[kCertificateLengthOffset]) << 8) | file[kCertificateLengthOffset + 1];
    if (file.size() - kCertificateOffset < length) ExternalRaise(0x6281, kSource, __LINE__);
    return bytes(file.begin() + kCertificateOffset, file.begin() + kCertificateOffset + length);
}

bytes WardshellDecipherCommand(const bytes& data) {
    bytes item = {0x82};
    // The item length uses the BER form 81 n below 256 and 82 hi lo from 256 up. A 256-byte
    // cryptogram gives 82 82 01 00 followed by the data, a 260-byte item.
    if (data.size() < 256) {
        item.push_back(0x81);
        item.push_back(static_cast<unsigned char>(data.size()));
    } else {
        if (data.size() > 0xFFFF) ExternalRaise(0x6700, kSource, __LINE__);
        item.push_back(0x82);
        item.push_back(static_cast<unsigned char>(data.size() >> 8));
        item.push_back(static_cast<unsigned char>(data.size() & 0xFF));
    }
    for (unsigned char dataByte : data) item.push_back(dataByte);
    if (item.size() > 0xFFFF) ExternalRaise(0x6700, kSource, __LINE__);
    // Lc always takes the extended form 00 hi lo, here 00 01 04 for the 260-byte item, and Le 00
    // 00 ends the command.
    bytes command = {0x00,
                     0x2A,
                     0x80,
                     0x0C,
                     0x00,
                     static_cast<unsigned char>(item.size() >> 8),
                     static_cast<unsigned char>(item.size() & 0xFF)};
    command.reserve(command.size() + item.size() + 2);
    for (unsigned char itemByte : item) command.push_back(itemByte);
    command.push_back(0x00);
    command.push_back(0x00);
    return command;
}

// Tags: one byte, or 1F followed by bytes while their bit 7 is set (a following byte 00, 80 or 1E is
// malformed). Lengths: one byte below 80, or 81 to 84 followed by that many bytes.
bytes WardshellDecipherResult(const bytes& data) {
    // Items are skipped one by one until the first whose first tag byte is 80. Running off the end
    // at any point, or finding no such item, throws a bare 0. Example: 80 81 80 followed by 128
    // bytes reads a length of 0x80 and returns those 128 bytes.
    std::size_t position = 0;
    while (position < data.size()) {
        const unsigned char first = data[position++];
        if (first == 0x1F) {
            unsigned char next = 0x80;
            while (next & 0x80) {
                if (position >= data.size()) throw 0;
                next = data[position++];
                if (next == 0x00 || next == 0x80 || next == 0x1E) throw 0;
            }
        }
        if (position >= data.size()) throw 0;
        std::size_t length = data[position++];
        if (length >= 0x80) {
            const std::size_t count = length - 0x80;
            // At most four length bytes are allowed, and the remaining-bytes test comes before
            // reading them, so position never passes the end.
            if (count == 0 || count > 4 || data.size() - position < count) throw 0;
            length = 0;
            for (std::size_t i = 0; i < count; ++i) length = (length << 8) | data[position++];
        }
        // Comparing with the bytes left, rather than adding the length to position, cannot
        // overflow for a large decoded length.
        if (data.size() - position < length) throw 0;
        if (first == 0x80) return bytes(data.begin() + position, data.begin() + position + length);
        position += length;
    }
    throw 0;
}

// The kind argument is ignored, and key objects come first. Certificate objects must have bit 0x40
// set. The certificate file paired with a key is built with AND 00BF, which clears that bit, so
// only standalone certificates are listed.
std::vector<path_t> CCryWardshell::list(unsigned short) {
    std::vector<path_t> paths;
    adapter_.fs->select(directoryPath(kKeyDirectory));
    for (unsigned short id : adapter_.fs->list(1))
        if (isKeyObject(id)) paths.push_back(filePath(kKeyDirectory, id));
    adapter_.fs->select(directoryPath(kCertificateDirectory));
    for (unsigned short id : adapter_.fs->list(1))
        if (isCertificateObject(id) && (id & 0x0040)) paths.push_back(filePath(kCertificateDirectory, id));
    return paths;
}

void CCryWardshell::select(path_t path) {
    if (path.empty()) ExternalRaise(0x6A82, kSource, __LINE__);
    const unsigned short object = path.back();
    CCryptoInfo record;
    record.providerId = providerId_;
    record.path = path;
    record.attr4 = kObjectAttribute4;
    // Example: key object 0201 maps to certificate file 8401 and to key file (0001 OR 0040) + 1 =
    // 0042. The id is then (0x42 - 1) AND 0x0F = 01.
    if (isKeyObject(object)) {
        record.attr3 = PinExtractAccess(adapter_.pin->pathUser());
        const unsigned short certificateFile = static_cast<unsigned short>((object & 0x00BF) | 0x8400);
        // Only a missing certificate is raised again under this file's source. Any other failure
        // passes on unchanged.
        try {
            adapter_.fs->select(filePath(kCertificateDirectory, certificateFile));
        } catch (const IException& e) {
            // The key's size and modulus come from its certificate: a key without one cannot be used.
            if (e.code() == kNotFound) ExternalRaise(kNotFound, kSource, __LINE__);
            throw;
        }
        record.certificate = WardshellCertificateFromFile(FileRead(adapter_));
        record.modulus = extractPublicKeyFromCert(record.certificate);
        const unsigned short keyFile = static_cast<unsigned short>(((object & 0x00BF) | 0x0040) + 1);
        adapter_.fs->select(filePath(kKeyDirectory, keyFile));
        record.keySize = adapter_.fs->info().size;
        record.keyBuffer = CryKeyBuffer(record.keySize);
        record.id = {static_cast<unsigned char>(((keyFile & 0xFF) - 1) & 0x0F)};
    } else if (isCertificateObject(object)) {
        // A certificate selection carries key size 0 and attr3 0, and its key buffer is not
        // filled.
        record.keySize = 0;
        record.attr3 = 0;
        record.certificate = readCertificate(adapter_, path);
        record.modulus = extractPublicKeyFromCert(record.certificate);
    } else {
        ExternalRaise(0x6A82, kSource, __LINE__);
    }
    // current_ changes only here, so a failure above leaves the previous selection in place.
    current_ = record;
}

bytes CCryWardshell::decrypt(const bytes& data) {
    // The data is checked against the certificate's modulus before the key buffer is tested.
    if (!isValidDataForRSA(current_.modulus, data)) ExternalRaise(0x6281, kSource, __LINE__);
    if (current_.keyBuffer.empty()) ExternalRaise(0x6A82, kSource, __LINE__);
    // The buffer leaves room for 1024 answer bytes. After CheckSW the status word is cut off, and
    // the plaintext is held in SecretBytes while it is parsed.
    SecretBytes answer(kDecipherCapacity, 0);
    applet_->pack()->chain(WardshellDecipherCommand(data), answer);
    CheckSW(applet_, answer);
    if (answer.size() < 2) ExternalRaise(0x6281, kSource, __LINE__);
    const SecretBytes plain(bytes(answer.begin(), answer.end() - 2));
    return WardshellDecipherResult(plain);
}

}  // namespace vuvozez
