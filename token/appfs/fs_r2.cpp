/*
 * Drives the R2 applet's file commands. Each method builds one APDU, packs offsets, lengths, sizes
 * and ids low byte first, and sends it through Exchange or ExchangeData, passing along a status
 * mapper where one is needed. Only select rewrites current_. remove, list, read_bit and write_bit
 * rely on what it recorded: list needs a directory, reads and writes are bounded by the recorded
 * size, and remove takes its kind byte from the recorded type.
 */
#include "token/appfs/fs_r2.h"

#include <algorithm>

#include "token/card_exchange.h"
#include "token/secret.h"

namespace vuvozez {

namespace {
const wchar_t kSource[] = L"../token/appfs/fs_r2.cpp";

const unsigned short kMasterFile = 0x3F00;
// Select asks for 8 data bytes, and its answer must be exactly kSelectAnswer + 2 bytes long.
const std::size_t kSelectAnswer = 8;
// Room for the two leading bytes plus 1025 two-byte identifiers.
const std::size_t kListCapacity = 2052;
// Lc = 2n + 2 must fit one byte.
const std::size_t kMaxSelectIds = 126;

unsigned char high(unsigned short value) { return static_cast<unsigned char>(value >> 8); }
unsigned char low(unsigned short value) { return static_cast<unsigned char>(value & 0xFF); }

// Each mapper turns one card status word into another and passes every other word unchanged; each
// is handed to Exchange with its own command.
unsigned short selectStatus(unsigned short sw) { return sw == 0x6407 ? 0x6A82 : sw; }
unsigned short createStatus(unsigned short sw) { return sw == 0x6408 ? 0x6A89 : sw; }
unsigned short deleteStatus(unsigned short sw) { return sw == 0x6406 ? 0x6900 : sw; }
}  // namespace

// Data is the offset, then the data length, both low byte first, then the data, so Lc is the data
// size plus 4. A 10-byte chunk at offset 0x0102 gives Lc 14 and fields 02 01 0A 00. A full
// 255-byte chunk gives Lc 259, which passes one byte.
bytes R2WriteCommand(const bytes& data, unsigned short offset) {
    const std::size_t lc = data.size() + 4;
    // Keeping Lc within two bytes also keeps the length cast below lossless.
    if (lc > 0xFFFF) ExternalRaise(0x6B00, kSource, __LINE__);
    bytes command = {0x00, 0xD0, 0x00, 0x00};
    CommandAppendLc(command, lc);
    const unsigned short length = static_cast<unsigned short>(data.size());
    for (unsigned char b : {low(offset), high(offset), low(length), high(length)}) command.push_back(b);
    command.insert(command.end(), data.begin(), data.end());
    // The extended form ends with an empty Le, as the sender's extended rule expects.
    if (lc > 255) command.push_back(0x00);
    return command;
}

CFSR2::CFSR2(IApplet* applet) : CFSCommon(applet) { current_ = FileUnselectedInfo(); }

void CFSR2::select(path_t path) {
    // path is a copy, so the caller's vector is untouched; a path already starting at 3F00 is sent
    // as it stands.
    if (path.empty() || path.front() != kMasterFile) path.insert(path.begin(), kMasterFile);
    if (path.size() > kMaxSelectIds) ExternalRaise(0x6B00, kSource, __LINE__);
    // Data is 00, the id count, then each id low byte first, and Lc counts those 2n + 2 bytes.
    // {3F00, 1000} gives Lc 06, data 00 02 00 3F 00 10, then Le 08.
    bytes command = {0x00,
                     0xA4,
                     0x00,
                     0x00,
                     static_cast<unsigned char>(2 * path.size() + 2),
                     0x00,
                     static_cast<unsigned char>(path.size())};
    for (unsigned short id : path) {
        command.push_back(low(id));
        command.push_back(high(id));
    }
    command.push_back(kSelectAnswer);
    const bytes answer = Exchange(applet_, command, kSelectAnswer + 2, selectStatus);
    // A raise anywhere before the last line leaves current_ as the previous select set it.
    if (answer.size() != kSelectAnswer + 2) ExternalRaise(0x6281, kSource, __LINE__);

    const unsigned char access = userAccessByte();
    CFileInfo info;
    // Answer byte 2 set to 02 means directory, byte 3 says whether a file's read access is the
    // user access byte or 0, and bytes 4 and 5 give the size low byte first.
    info.size = static_cast<unsigned short>(answer[4] | (answer[5] << 8));
    if (answer[2] == 0x02) {
        info.type = 2;
        info.readAccess = 0;
    } else {
        info.type = 1;
        info.readAccess = answer[3] ? access : 0;
    }
    info.writeAccess = access;
    current_ = info;
}

void CFSR2::create(unsigned short fid, CFileInfo info) {
    if (FileIdReserved(fid)) ExternalRaise(0x6900, kSource, __LINE__);
    bytes command;
    if (info.type == 1) {
        command = {0x00,     0xE0,      0x00, 0x00, 0x06, 0x01, info.readAccess, low(info.size), high(info.size),
                   low(fid), high(fid), 0x00};
    } else if (info.type == 2) {
        command = {0x00, 0xE0, 0x00, 0x00, 0x06, 0x02, 0x00, 0x00, 0x00, low(fid), high(fid), 0x00};
    } else {
        ExternalRaise(0xFACE, kSource, __LINE__);
    }
    Exchange(applet_, command, 2, createStatus);
}

void CFSR2::remove() {
    // The card deletes its own selection; the kind byte comes from the type the last select
    // recorded.
    const unsigned char kind = current_.type == 2 ? 0x02 : 0x01;
    Exchange(applet_, {0x00, 0xE2, 0x00, 0x00, 0x01, kind}, 2, deleteStatus);
}

std::vector<unsigned short> CFSR2::list(unsigned char kind) {
    if (current_.type != 2) ExternalRaise(0x6283, kSource, __LINE__);
    const unsigned char k = kind == 2 ? 0x02 : 0x01;
    const bytes data = ExchangeData(applet_, {0x00, 0xD2, 0x00, 0x00, 0x03, 0x00, 0x04, k, 0x00}, kListCapacity);
    // Two leading bytes, then the identifiers two bytes each.
    if (data.size() < 2 || data.size() % 2 != 0) ExternalRaise(0x6281, kSource, __LINE__);
    std::vector<unsigned short> ids;
    // A data answer of 00 00 01 10 02 20 yields 0x1001 and 0x2002; a 2-byte answer yields an empty
    // list.
    for (std::size_t at = 2; at < data.size(); at += 2)
        ids.push_back(static_cast<unsigned short>(data[at] | (data[at + 1] << 8)));
    return ids;
}

void CFSR2::read_bit(bytes& data, unsigned short offset) {
    // The range check comes before the empty check, so even an empty read past the size raises. On
    // a 12-byte file, 4 bytes at offset 10 end at 14 and raise 0x6282.
    if (offset > current_.size || offset + data.size() > current_.size) ExternalRaise(0x6282, kSource, __LINE__);
    if (data.empty()) return;
    if (data.size() > bit_size()) ExternalRaise(0x6B00, kSource, __LINE__);
    const unsigned short length = static_cast<unsigned short>(data.size());
    // Only the leading data.size() bytes of the SecretBytes answer are copied out.
    const SecretBytes answer(
        Exchange(applet_, {0x00, 0xB0, 0x00, 0x00, 0x04, low(offset), high(offset), low(length), high(length), 0x00},
                 data.size() + 2));
    if (answer.size() != data.size() + 2) ExternalRaise(0x6282, kSource, __LINE__);
    std::copy_n(answer.begin(), data.size(), data.begin());
}

void CFSR2::write_bit(const bytes& data, unsigned short offset) {
    // Same bounds as read_bit, but raising 0x6A84; oversized chunks are refused before
    // R2WriteCommand runs.
    if (offset > current_.size || offset + data.size() > current_.size) ExternalRaise(0x6A84, kSource, __LINE__);
    if (data.empty()) return;
    if (data.size() > bit_size()) ExternalRaise(0x6B00, kSource, __LINE__);
    const SecretBytes command(R2WriteCommand(data, offset));
    Exchange(applet_, command, 2);
}

}  // namespace vuvozez
