/*
 * Drives the Java-family file system over APDUs whose parameters travel as small TLV items. The
 * instruction bytes come from a CJavaFSCommands table, so another family can reuse the code.
 * select turns a path into a select-by-path command and parses the answer with JavaParseSelect,
 * then replaces current_ and currentPath_, the state the other methods read. create checks the
 * depth of currentPath_, remove deletes its last identifier from the parent, and list needs a
 * selected directory. create and remove end with the change marker; read_bit and write_bit each
 * move one chunk at an offset.
 */
#include "token/appfs/fs_java.h"

#include <algorithm>

#include "crypto/derive.h"
#include "token/card_exchange.h"
#include "token/secret.h"

namespace vuvozez {

namespace {
// Source name passed with every ExternalRaise in this file.
const wchar_t kSource[] = L"../token/appfs/fs_java.cpp";

// Relative paths are rooted at 6666/5000 under the master file 3F00.
const unsigned short kMasterFile = 0x3F00;
const unsigned short kApplicationDirectory = 0x6666;
const unsigned short kApplicationSubdirectory = 0x5000;
// Select by path carries 2 bytes per identifier in a one-byte Lc.
const std::size_t kMaxSelectIds = 127;
// A directory deeper than this cannot take new objects.
const std::size_t kMaxCreateDepth = 30;
const unsigned short kListPage = 100;
const unsigned short kListIndexLimit = 65500;

// Big-endian split of an identifier or offset: 0x3F00 gives 3F, then 00.
unsigned char high(unsigned short value) { return static_cast<unsigned char>(value >> 8); }
unsigned char low(unsigned short value) { return static_cast<unsigned char>(value & 0xFF); }

// 6707 (not found in the applets' dialect) answered to create or delete means "not allowed".
unsigned short createDeleteTranslation(unsigned short sw) { return sw == 0x6707 ? 0x6900 : sw; }

}  // namespace

// select 00 A4, create 80 16, delete 00 E4, list 80 01, read 80 18, write 80 15, change marker 80 1B.
const CJavaFSCommands kJavaFSCommands = {0x00, 0xA4, 0x16, 0x00, 0xE4, 0x01, 0x18, 0x15, 0x1B};

// Adds no Lc or Le of its own; callers put those bytes in the header.
bytes JavaCommand(std::initializer_list<unsigned char> header, const bytes& data) {
    bytes command;
    command.reserve(header.size() + data.size());
    command.assign(header.begin(), header.end());
    for (unsigned char dataByte : data) command.push_back(dataByte);
    return command;
}

// A missing tag raises 0x6281, the same code the parsers use for malformed answers.
CTlvItem JavaTlvRequire(const bytes& data, std::size_t begin, std::size_t end, unsigned char tag) {
    const CTlvItem item = TlvFind(data, begin, end, tag);
    if (!item.found) ExternalRaise(0x6281, kSource, __LINE__);
    return item;
}

// Item 01 makes a directory (2) only when its first value byte is 01; any other byte, or an empty
// value, makes a file (1). Item 04 is read only once the type is known: a directory keeps read
// access 0 and takes the first byte as write, while a file takes read, then write. Without item 01
// the type stays 0 and item 04 is ignored.
CFileInfo JavaParseSelect(const bytes& data) {
    CFileInfo info = FileUnselectedInfo();

    const CTlvItem size = TlvFind(data, 0, data.size(), 0x03);
    if (size.found) info.size = static_cast<unsigned short>(TlvNumber(data, size) & 0xFFFF);

    const CTlvItem kind = TlvFind(data, 0, data.size(), 0x01);
    if (kind.found) info.type = (kind.length > 0 && data[kind.begin] == 0x01) ? 2 : 1;

    const CTlvItem access = TlvFind(data, 0, data.size(), 0x04);
    if (access.found && access.length > 0) {
        if (info.type == 2) {
            info.readAccess = 0;
            info.writeAccess = data[access.begin];
        } else if (info.type == 1) {
            info.readAccess = data[access.begin];
            // A single access byte: the write byte is absent.
            if (access.length >= 2) info.writeAccess = data[access.begin + 1];
        }
    }
    return info;
}

// Example: item 0A with value 10 01 20 02 and item 0B with value 01 give ids 1001 and 2002 with
// more = true; an empty 0B counts as no more.
CJavaListPage JavaParseListPage(const bytes& data) {
    const CTlvItem ids = JavaTlvRequire(data, 0, data.size(), 0x0A);
    const CTlvItem more = JavaTlvRequire(data, 0, data.size(), 0x0B);
    CJavaListPage page;
    // An odd trailing byte is not an identifier.
    for (std::size_t i = 0; i + 1 < ids.length; i += 2)
        page.ids.push_back(static_cast<unsigned short>((data[ids.begin + i] << 8) | data[ids.begin + i + 1]));
    page.more = more.length > 0 && TlvNumber(data, more) != 0;
    return page;
}

// Lc 12 covers the TLV header 10 10 (tag 10, length 16) and the 16 random bytes. Forcing bit 0
// keeps the marker from ever being all zeros, and only the status word is expected back.
void JavaChangeMarker(IApplet* applet, unsigned char ins) {
    bytes marker(16, 0);
    crypto_random(marker.data(), static_cast<int>(marker.size()));
    marker[0] |= 0x01;
    const bytes command = JavaCommand({0x80, ins, 0x00, 0x00, 0x12, 0x10, 0x10}, marker);
    Exchange(applet, command, 2);
}

// commands_ is a reference, so the table passed in must outlive the object; kJavaFSCommands is a
// namespace-scope constant.
CFSJava::CFSJava(IApplet* applet, const CJavaFSCommands& commands) : CFSCommon(applet), commands_(commands) {
    current_ = FileUnselectedInfo();
}

// Example: {1001} becomes 6666 5000 1001, sent with P1 08 and Lc 06, and {3F00, 6666} becomes just
// 6666. An empty path counts as relative and selects 6666/5000, while {3F00} alone leaves no
// identifiers and sends the data-less form.
void CFSJava::select(path_t path) {
    path_t ids;
    if (path.empty() || path.front() != kMasterFile) {
        ids = {kApplicationDirectory, kApplicationSubdirectory};
        ids.insert(ids.end(), path.begin(), path.end());
    } else {
        ids.assign(path.begin() + 1, path.end());
    }
    // Raised before anything is sent, so an overlong path leaves the previous selection.
    if (ids.size() > kMaxSelectIds) ExternalRaise(0x6B00, kSource, __LINE__);

    bytes command;
    if (ids.empty()) {
        command = {commands_.selectCla, commands_.selectIns, 0x00, 0x04, 0x00};
    } else {
        command = {commands_.selectCla, commands_.selectIns, 0x08, 0x04, static_cast<unsigned char>(2 * ids.size())};
        for (unsigned short id : ids) {
            command.push_back(high(id));
            command.push_back(low(id));
        }
        command.push_back(0x00);
    }
    // Parse before touching the state: a malformed answer leaves the previous selection.
    const CFileInfo parsed = JavaParseSelect(ExchangeData(applet_, command));

    current_ = parsed;
    // The stored path is always absolute, with 3F00 put back in front, so remove can drop its last
    // element to get the parent.
    currentPath_.assign(1, kMasterFile);
    currentPath_.insert(currentPath_.end(), ids.begin(), ids.end());
}

void CFSJava::create(unsigned short fid, CFileInfo info) {
    // Every check raises before a command is built. The size must fit in 15 bits, and a
    // currentPath_ of up to 30 identifiers, 3F00 included, still accepts new objects.
    if (FileIdReserved(fid)) ExternalRaise(0x6900, kSource, __LINE__);
    if (info.size >= 0x8000) ExternalRaise(0x6400, kSource, __LINE__);
    if (currentPath_.size() > kMaxCreateDepth) ExternalRaise(0x6400, kSource, __LINE__);
    const unsigned char r = info.readAccess, w = info.writeAccess;
    bytes command;
    if (info.type == 1) {
        // Lc 12 gives 18 data bytes: kind 01 01 02 (file), identifier 02 02, size 03 02, and
        // access 04 05 with the read byte followed by four copies of the write byte.
        command = {0x80,
                   commands_.createIns,
                   0x01,
                   0x00,
                   0x12,
                   0x01,
                   0x01,
                   0x02,
                   0x02,
                   0x02,
                   high(fid),
                   low(fid),
                   0x03,
                   0x02,
                   high(info.size),
                   low(info.size),
                   0x04,
                   0x05,
                   r,
                   w,
                   w,
                   w,
                   w};
    } else if (info.type == 2) {
        // Same 18-byte layout, with kind value 01, size 0 and all five access bytes set to the
        // write byte.
        command = {0x80,      commands_.createIns,
                   0x01,      0x00,
                   0x12,      0x01,
                   0x01,      0x01,
                   0x02,      0x02,
                   high(fid), low(fid),
                   0x03,      0x02,
                   0x00,      0x00,
                   0x04,      0x05,
                   w,         w,
                   w,         w,
                   w};
    } else {
        ExternalRaise(0xFACE, kSource, __LINE__);
    }
    // A refused create raises here, so the marker is sent only after the card carried it out.
    Exchange(applet_, command, 258, createDeleteTranslation);
    markChange();
}

void CFSJava::remove() {
    // The master file or nothing selected: there is no parent to delete from.
    if (currentPath_.size() < 2) ExternalRaise(0x6900, kSource, __LINE__);
    // The identifier is taken before select overwrites currentPath_ with the parent's path; if
    // selecting the parent fails, nothing is deleted.
    const unsigned short fid = currentPath_.back();
    select(path_t(currentPath_.begin(), currentPath_.end() - 1));
    const bytes command = {commands_.deleteCla, commands_.deleteIns, 0x00, 0x00, 0x02, high(fid), low(fid)};
    Exchange(applet_, command, 2, createDeleteTranslation);
    markChange();
}

CFileInfo CFSJava::info() { return current_; }

std::vector<unsigned short> CFSJava::list(unsigned char kind) {
    // Kind 2 maps to P1 01 and kind 1 to P1 02.
    if (current_.type != 2) ExternalRaise(0x6283, kSource, __LINE__);
    if (kind != 1 && kind != 2) ExternalRaise(0xFACE, kSource, __LINE__);
    const unsigned char p1 = kind == 2 ? 0x01 : 0x02;
    std::vector<unsigned short> result;
    // The index grows by a page per round and stops below 65500: at most 655 rounds.
    for (unsigned index = 0;;) {
        // Lc 04 carries item 09 with the 2-byte start index; Le is CD.
        const bytes command = {0x80,
                               commands_.listIns,
                               p1,
                               0x00,
                               0x04,
                               0x09,
                               0x02,
                               high(static_cast<unsigned short>(index)),
                               low(static_cast<unsigned short>(index)),
                               0xCD};
        const CJavaListPage page = JavaParseListPage(ExchangeData(applet_, command));
        result.insert(result.end(), page.ids.begin(), page.ids.end());
        if (!page.more) break;
        // The index advances by 100 whatever this page held: 0, 100, 200 and so on.
        index += kListPage;
        if (index >= kListIndexLimit) break;
    }
    return result;
}

void CFSJava::read_bit(bytes& data, unsigned short offset) {
    // When checkReadChunk declines the chunk, nothing is sent and data is left as it was.
    if (!checkReadChunk(data, offset)) return;
    const std::size_t length = data.size();
    const bytes command = {0x80,        commands_.readIns,
                           0x00,        0x00,
                           0x04,        0x0E,
                           0x02,        high(offset),
                           low(offset), static_cast<unsigned char>(length)};
    // File contents may be key material.
    const SecretBytes answer = ExchangeData(applet_, command, length + 2);
    // ExchangeData's answer has no status word, so it must hold exactly the asked length;
    // otherwise 0x6282 is raised before data is touched.
    if (answer.size() != length) ExternalRaise(0x6282, kSource, __LINE__);
    std::copy(answer.begin(), answer.end(), data.begin());
}

void CFSJava::write_bit(const bytes& data, unsigned short offset) {
    if (!checkWriteChunk(data, offset)) return;
    const std::size_t length = data.size();
    // Lc is length + 6: item 0E 02 with the offset, then the header 10 and the length, then the
    // data. Example: 10 bytes at offset 0x0020 give Lc 16 (hex 10) and 0E 02 00 20 10 0A before
    // the data; a 245-byte chunk, the bit_size, gives Lc 251.
    const SecretBytes command =
        JavaCommand({0x80, commands_.writeIns, 0x00, 0x00, static_cast<unsigned char>(length + 6), 0x0E, 0x02,
                     high(offset), low(offset), 0x10, static_cast<unsigned char>(length)},
                    data);
    Exchange(applet_, command, 2);
}

void CFSJava::volatile_update() { JavaChangeMarker(applet_, commands_.markerIns); }

void CFSJava::markChange() {
    try {
        volatile_update();
    } catch (const IException&) {
        // The card refused the marker; the create or remove it follows has already happened.
    }
}

}  // namespace vuvozez
