/*
 * Drives the PRO-family file system with ISO-style commands whose answers still end in the status
 * word. select builds a select-by-path from 3F00 and parses the FCI with ProParseFci. Only then
 * does it replace current_ and currentPath_, which remove and list rely on. create (one template
 * for CFSPro, another for CFSPro4) and remove end in volatile_update, which selects and rewrites
 * the change-marker file; after a successful marker write that file, not the working directory, is
 * selected. list pages by the count gathered so far, and read_bit and write_bit put the offset in
 * P1 P2.
 */
#include "token/appfs/fs_pro.h"

#include <algorithm>

#include "crypto/derive.h"
#include "token/card_exchange.h"
#include "token/tlv.h"

namespace vuvozez {

namespace {
const wchar_t kSource[] = L"../token/appfs/fs_pro.cpp";

const unsigned short kMasterFile = 0x3F00;
const unsigned short kApplicationDirectory = 0x6666;
const unsigned short kFipsDirectory = 0x5000;
// The change-marker file is always reached by the absolute path 3F00/6666/0001, with or without
// FIPS mode.
const unsigned short kChangeMarker = 0x0001;
// Select by path carries 2 bytes per identifier in a one-byte Lc.
const std::size_t kMaxSelectIds = 127;
// list() never returns more identifiers than this.
const std::size_t kMaxListEntries = 256;

// Big-endian split: 0x3F00 gives 3F, then 00.
unsigned char high(unsigned short value) { return static_cast<unsigned char>(value >> 8); }
unsigned char low(unsigned short value) { return static_cast<unsigned char>(value & 0xFF); }

// Parsing stops before SW1 SW2; an answer shorter than 2 bytes yields an empty range.
std::size_t dataEnd(const bytes& response) { return response.size() >= 2 ? response.size() - 2 : 0; }

// Local status words of PRO: 6A80 to a create means the file already exists (6A89); 6981 to a
// delete is a refusal (6900), not a deactivated file.
unsigned short translateCreate(unsigned short sw) { return sw == 0x6A80 ? 0x6A89 : sw; }
unsigned short translateRemove(unsigned short sw) { return sw == 0x6981 ? 0x6900 : sw; }
}  // namespace

// Only items inside the first 6F template count; without one the reset info comes back and nothing
// raises. Descriptor byte 38 means a directory; any other first byte means a file, and only a file
// reads its size under tagFileSize. Item 86 is used only once the type is known, and for a file a
// single byte sets write to FF.
CFileInfo ProParseFci(const bytes& response, unsigned char tagFileSize) {
    CFileInfo info = FileUnselectedInfo();

    const CTlvItem fci = TlvFind(response, 0, dataEnd(response), 0x6F);
    if (!fci.found) return info;
    const std::size_t fciEnd = fci.end();

    const CTlvItem descriptor = TlvFind(response, fci.begin, fciEnd, 0x82);
    if (descriptor.found) {
        // The file descriptor byte decides the type; an empty descriptor is malformed.
        if (descriptor.length == 0) ExternalRaise(0x6281, kSource, __LINE__);
        const bool directory = response[descriptor.begin] == 0x38;
        info.type = directory ? 2 : 1;
        if (!directory) {
            const CTlvItem size = TlvFind(response, fci.begin, fciEnd, tagFileSize);
            if (size.found) info.size = static_cast<unsigned short>(TlvNumber(response, size) & 0xFFFF);
        }
    }

    const CTlvItem access = TlvFind(response, fci.begin, fciEnd, 0x86);
    if (access.found && access.length > 0 && info.type != 0) {
        if (info.type == 2) {
            info.readAccess = 0;
            info.writeAccess = response[access.begin];
        } else {
            info.readAccess = response[access.begin];
            info.writeAccess = access.length >= 2 ? response[access.begin + 1] : 0xFF;
        }
    }
    return info;
}

// Walks the top-level items with TlvNext and skips non-6F items and 6F templates without an 86.
// Example: two 6F templates holding 86 02 10 01 and 86 02 10 02 give 1001, 1002.
std::vector<unsigned short> ProParseListing(const bytes& response) {
    std::vector<unsigned short> ids;
    const std::size_t end = dataEnd(response);
    std::size_t position = 0;
    CTlvItem item;
    while (TlvNext(response, position, end, item)) {
        if (item.tag != 0x6F) continue;
        const CTlvItem entry = TlvFind(response, item.begin, item.end(), 0x86);
        if (!entry.found) continue;
        // An entry without identifier bytes is malformed.
        if (entry.length == 0) ExternalRaise(0x6281, kSource, __LINE__);
        ids.push_back(static_cast<unsigned short>(TlvNumber(response, entry) & 0xFFFF));
    }
    return ids;
}

// currentPath_ starts empty, so remove raises 6900 until a select succeeds.
CFSPro::CFSPro(IApplet* applet) : CFSCommon(applet) { current_ = FileUnselectedInfo(); }

void CFSPro::select(path_t path) {
    path_t ids;
    if (path.empty() || path.front() != kMasterFile) {
        // Only the relative branch dereferences applet_, to ask about FIPS mode; a null applet
        // raises 0xFACE.
        if (!applet_) ExternalRaise(0xFACE, kSource, __LINE__);
        ids.push_back(kApplicationDirectory);
        if (applet_->info()->isFips()) ids.push_back(kFipsDirectory);
        ids.insert(ids.end(), path.begin(), path.end());
    } else {
        ids.assign(path.begin() + 1, path.end());
    }
    if (ids.size() > kMaxSelectIds) ExternalRaise(0x6B00, kSource, __LINE__);

    bytes command;
    if (ids.empty()) {
        // With 3F00 alone the command is P1 00 with no data. Otherwise P1 08 selects by path from
        // the master file; for example, {1001} on a FIPS token sends 66 66 50 00 10 01 with Lc 06.
        command = {0x00, 0xA4, 0x00, 0x00, 0x00};
    } else {
        command = {0x00, 0xA4, 0x08, 0x00, static_cast<unsigned char>(2 * ids.size())};
        for (unsigned short id : ids) {
            command.push_back(high(id));
            command.push_back(low(id));
        }
        command.push_back(0x00);
    }
    // Up to 256 data bytes plus the status word are expected.
    const bytes response = Exchange(applet_, command, 258);
    // Parse before touching the state: a malformed answer leaves the previous selection.
    const CFileInfo parsed = ProParseFci(response, tag_file_size());

    current_ = parsed;
    currentPath_.assign(1, kMasterFile);
    currentPath_.insert(currentPath_.end(), ids.begin(), ids.end());
}

void CFSPro::checkCreate(unsigned short fid, const CFileInfo& info) {
    if (FileIdReserved(fid)) ExternalRaise(0x6900, kSource, __LINE__);
    if (info.type != 1 && info.type != 2) ExternalRaise(0xFACE, kSource, __LINE__);
}

void CFSPro::sendCreate(const bytes& command) {
    // A refused create raises here and skips the marker.
    Exchange(applet_, command, 258, translateCreate);
    volatile_update();
}

void CFSPro::create(unsigned short fid, CFileInfo info) {
    checkCreate(fid, info);
    const unsigned char r = info.readAccess, w = info.writeAccess;
    bytes command;
    if (info.type == 1) {
        // Lc 1D: a 6F template of 1B bytes holding descriptor 82 (file byte 01), 85, identifier
        // 83, size 81, and access 86 with the read byte followed by six copies of the write byte.
        command = {0x00,           0xE0, 0x00, 0x00, 0x1D, 0x6F, 0x1B, 0x82,      0x03,     0x01, 0x00, 0x00,
                   0x85,           0x03, 0x00, 0x00, 0x00, 0x83, 0x02, high(fid), low(fid), 0x81, 0x02, high(info.size),
                   low(info.size), 0x86, 0x07, r,    w,    w,    w,    w,         w,        w};
    } else {
        // Directory: descriptor byte 38, size 0 and eight write bytes; the template becomes 1C
        // bytes and Lc becomes 1E.
        command = {0x00, 0xE0, 0x00, 0x00, 0x1E, 0x6F, 0x1C, 0x82,      0x03,     0x38, 0x00, 0x00,
                   0x85, 0x03, 0x00, 0x00, 0x00, 0x83, 0x02, high(fid), low(fid), 0x81, 0x02, 0x00,
                   0x00, 0x86, 0x08, w,    w,    w,    w,    w,         w,        w,    w};
    }
    sendCreate(command);
}

void CFSPro4::create(unsigned short fid, CFileInfo info) {
    checkCreate(fid, info);
    const unsigned char r = info.readAccess, w = info.writeAccess;
    bytes command;
    if (info.type == 1) {
        // PRO 4.2 uses template 62 with one-byte 82 and 85 values and the size under tag 80: a
        // 17-byte template, Lc 19.
        command = {0x00,           0xE0, 0x00, 0x00, 0x19, 0x62,      0x17,     0x82, 0x01, 0x01,
                   0x85,           0x01, 0x00, 0x83, 0x02, high(fid), low(fid), 0x80, 0x02, high(info.size),
                   low(info.size), 0x86, 0x07, r,    w,    w,         w,        w,    w,    w};
    } else {
        // Directory: descriptor 38 and eight write bytes, an 18-byte template, Lc 1A.
        command = {0x00, 0xE0, 0x00, 0x00, 0x1A,      0x62,     0x18, 0x82, 0x01, 0x38, 0x85,
                   0x01, 0x00, 0x83, 0x02, high(fid), low(fid), 0x81, 0x02, 0x00, 0x00, 0x86,
                   0x08, w,    w,    w,    w,         w,        w,    w,    w};
    }
    sendCreate(command);
}

void CFSPro::remove() {
    // The master file or nothing selected: there is no parent to delete from.
    if (currentPath_.size() < 2) ExternalRaise(0x6900, kSource, __LINE__);
    // The identifier is read before select overwrites currentPath_; a failed parent select deletes
    // nothing.
    const unsigned short fid = currentPath_.back();
    path_t parent(currentPath_.begin(), currentPath_.end() - 1);
    select(parent);

    const bytes command = {0x00, 0xE4, 0x00, 0x00, 0x02, high(fid), low(fid)};
    // The marker is renewed only after a successful delete, and it leaves the marker file selected
    // instead of the parent.
    Exchange(applet_, command, 2, translateRemove);
    volatile_update();
}

CFileInfo CFSPro::info() { return current_; }

std::vector<unsigned short> CFSPro::list(unsigned char kind) {
    if (current_.type != 2) ExternalRaise(0x6283, kSource, __LINE__);
    // P1 00 lists directories and P1 01 files. P2 is the count gathered so far, so a first page of
    // 40 gives P2 28 hex on the next round.
    const unsigned char p1 = kind == 2 ? 0x00 : 0x01;
    std::vector<unsigned short> result;
    // Every round adds at least one entry or ends the loop, so it runs at most 256 times.
    while (result.size() < kMaxListEntries) {
        const bytes command = {0x80, 0x16, p1, static_cast<unsigned char>(result.size() & 0xFF), 0x00};
        const bytes response = Exchange(applet_, command, 258);
        const std::vector<unsigned short> page = ProParseListing(response);
        // An empty page ends the listing; the 256 cap stops it too, so P2 never goes past FF.
        if (page.empty()) break;
        for (unsigned short id : page) {
            // A page that would pass 256 entries is cut off.
            if (result.size() >= kMaxListEntries) break;
            result.push_back(id);
        }
    }
    return result;
}

void CFSPro::read_bit(bytes& data, unsigned short offset) {
    // When checkReadChunk declines the chunk, nothing is sent.
    if (!checkReadChunk(data, offset)) return;
    const std::size_t length = data.size();
    // READ BINARY with the offset in P1 P2 and the chunk length as Le.
    const bytes command = {0x00, 0xB0, high(offset), low(offset), static_cast<unsigned char>(length)};
    const bytes response = Exchange(applet_, command, length + 2);
    // The response still carries SW1 SW2, so it must be exactly length + 2 bytes; only the first
    // length bytes are copied.
    if (response.size() != length + 2) ExternalRaise(0x6282, kSource, __LINE__);
    std::copy(response.begin(), response.begin() + length, data.begin());
}

void CFSPro::write_bit(const bytes& data, unsigned short offset) {
    if (!checkWriteChunk(data, offset)) return;
    // UPDATE BINARY with the chunk size as Lc; 255, what bit_size reports, is the largest one-byte
    // Lc.
    const unsigned char header[] = {0x00, 0xD6, high(offset), low(offset), static_cast<unsigned char>(data.size())};
    bytes command(sizeof header + data.size());
    std::copy(header, header + sizeof header, command.begin());
    std::copy(data.begin(), data.end(), command.begin() + sizeof header);
    Exchange(applet_, command, 2);
}

void CFSPro::volatile_update() {
    try {
        // The random bytes are made first, then written through write from offset 0 of the marker
        // file.
        bytes marker(16);
        crypto_random(marker.data(), static_cast<int>(marker.size()));
        select({kMasterFile, kApplicationDirectory, kChangeMarker});
        write(marker, 0);
    } catch (const IException&) {
        // A failed change marker never fails the create or remove that asked for it.
    }
}

}  // namespace vuvozez
