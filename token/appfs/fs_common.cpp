/*
 * Provides shared file-system plumbing over the adapter's current selection. It covers chunked
 * reads and writes split by bit_size(), range checks against the selected file's size, and
 * file-info builders whose access bytes come from the user PIN path. It also has path helpers that
 * create, fill or delete trees through repeated select calls. Except for FileRead, which reads
 * whatever is selected, each helper selects the file or parent it acts on before creating, writing
 * or removing.
 */
#include "token/appfs/fs_common.h"

#include <algorithm>

namespace vuvozez {

namespace {
const wchar_t kSource[] = L"../token/appfs/fs_common.cpp";

// An absolute path starts at the master file 3F00; an empty path is never absolute.
bool isAbsolute(const path_t& path) { return !path.empty() && path.front() == 0x3F00; }

// False for an empty chunk; outsideCode when the chunk does not lie inside a file of size bytes.
bool checkChunk(std::size_t length, unsigned short offset, unsigned short size, std::size_t maximum,
                unsigned short outsideCode) {
    // The range check runs before the empty check, so even an empty chunk past the end raises.
    // Example: size 100, offset 90 and length 20 give 110 > 100, which raises the caller's outside
    // code.
    if (offset > size || offset + length > size) ExternalRaise(outsideCode, kSource, __LINE__);
    if (length == 0) return false;
    // A chunk larger than one transfer unit raises 0x6B00.
    if (length > maximum) ExternalRaise(0x6B00, kSource, __LINE__);
    return true;
}
}  // namespace

void CFSCommon::read(bytes& data, unsigned short offset) {
    const std::size_t chunkSize = bit_size();
    // Empty data returns before the zero chunk size check, so it never raises.
    if (data.empty()) return;
    if (chunkSize == 0) ExternalRaise(0xFACE, kSource, __LINE__);
    // Example: with chunk size 200, 500 bytes are read as chunks of 200, 200 and 100 at offset,
    // offset+200 and offset+400. Offsets wrap at 16 bits.
    for (std::size_t done = 0; done < data.size(); done += chunkSize) {
        bytes chunk(std::min(chunkSize, data.size() - done));
        read_bit(chunk, static_cast<unsigned short>((offset + done) & 0xFFFF));
        // read_bit leaves exactly the chunk's length; never copy past the caller's buffer.
        std::copy_n(chunk.begin(), std::min(chunk.size(), data.size() - done), data.begin() + done);
    }
}

void CFSCommon::write(const bytes& data, unsigned short offset) {
    const std::size_t chunkSize = bit_size();
    if (data.empty()) return;
    if (chunkSize == 0) ExternalRaise(0xFACE, kSource, __LINE__);
    for (std::size_t done = 0; done < data.size(); done += chunkSize) {
        const std::size_t length = std::min(chunkSize, data.size() - done);
        bytes chunk(data.begin() + done, data.begin() + done + length);
        write_bit(chunk, static_cast<unsigned short>((offset + done) & 0xFFFF));
    }
}

bool CFSCommon::checkReadChunk(const bytes& chunk, unsigned short offset) {
    // An out-of-range read raises 0x6282 and an out-of-range write raises 0x6A84. Both are
    // measured against the selected file's size.
    return checkChunk(chunk.size(), offset, info().size, bit_size(), 0x6282);
}

bool CFSCommon::checkWriteChunk(const bytes& chunk, unsigned short offset) {
    return checkChunk(chunk.size(), offset, info().size, bit_size(), 0x6A84);
}

unsigned char CFSCommon::userAccessByte() {
    if (!applet_) ExternalRaise(0xFACE, kSource, __LINE__);
    return PinExtractAccess(applet_->pin()->pathUser());
}

CFileInfo FileUnselectedInfo() {
    CFileInfo info;
    info.type = 0;
    info.size = 0;
    info.readAccess = 0xFF;
    info.writeAccess = 0xFF;
    return info;
}

void CommandAppendLc(bytes& command, std::size_t lc) {
    // Lc from 0 to 255 takes the short one-byte form; anything larger takes the extended form 00
    // hi lo, so 300 becomes 00 01 2C.
    if (lc <= 255) {
        command.push_back(static_cast<unsigned char>(lc));
    } else {
        command.push_back(0x00);
        command.push_back(static_cast<unsigned char>(lc >> 8));
        command.push_back(static_cast<unsigned char>(lc & 0xFF));
    }
}

bool FileIdReserved(unsigned short fid) { return fid == 0x0000 || fid == 0xFFFF || fid == 0x3FFF || fid == 0x3F00; }

unsigned char PinExtractAccess(const path_t& pinPath) {
    if (pinPath.empty()) return 0;
    // The access byte is the low byte of the PIN path's last id, so a path ending in 0102 gives
    // 02. An empty path gives 0.
    return static_cast<unsigned char>(pinPath.back() & 0xFF);
}

CFileInfo FileMakeFileInfo(CAdapter adapter, unsigned short size, bool readProtected) {
    const unsigned char access = PinExtractAccess(adapter.pin->pathUser());
    CFileInfo info;
    info.type = 1;
    info.size = size;
    // An unprotected file gets read access 0, while write access always takes the user PIN's byte.
    info.readAccess = readProtected ? access : 0;
    info.writeAccess = access;
    return info;
}

CFileInfo FileMakeDirInfo(CAdapter adapter) {
    const unsigned char access = PinExtractAccess(adapter.pin->pathUser());
    CFileInfo info;
    info.type = 2;
    info.size = 0;
    info.readAccess = 0;
    info.writeAccess = access;
    return info;
}

bytes FileRead(CAdapter adapter) {
    // Reads the whole selected file, sized from its info.
    bytes content(adapter.fs->info().size, 0);
    adapter.fs->read(content, 0);
    return content;
}

void FileCreatePath(CAdapter adapter, const path_t& path, CFileInfo info) {
    path_t current = path;
    // Walks back to the deepest prefix that can be selected. Example: for 3F00/6666/0220 with only
    // 3F00/6666 present, the full path fails, the shorter one succeeds, and only 0220 is created
    // below it.
    for (;;) {
        try {
            adapter.fs->select(current);
            break;
        } catch (const IException&) {
            if (current.size() >= 2) {
                current.pop_back();
                continue;
            }
            // One element left (or none). An absolute path stops at [3F00]; a relative one
            // falls back to the application directory, whose failure passes on.
            if (isAbsolute(path) || current.empty()) throw;
        }
        // Reached only for a one-element relative path. The empty path selects the application
        // directory, and creation starts there.
        current.clear();
        adapter.fs->select(current);
        break;
    }
    // Each missing element is created under its freshly selected parent, all with the same info.
    while (current.size() < path.size()) {
        adapter.fs->select(current);
        const unsigned short id = path[current.size()];
        adapter.fs->create(id, info);
        current.push_back(id);
    }
}

void FileCreateAndWrite(CAdapter adapter, path_t path, CFileInfo info, const bytes& data) {
    if (path.empty()) ExternalRaise(0x6A82, kSource, __LINE__);
    const unsigned short fid = path.back();
    // The parent is selected and the file created there. The file itself is then selected so the
    // write lands in it from offset 0.
    path.pop_back();
    adapter.fs->select(path);
    adapter.fs->create(fid, info);
    path.push_back(fid);
    adapter.fs->select(path);
    adapter.fs->write(data, 0);
}

void FileDeletePath(CAdapter adapter, path_t path) {
    adapter.fs->select(path);
    // Type 1 is a plain file and is removed at once.
    if (adapter.fs->info().type == 1) {
        adapter.fs->remove();
        return;
    }
    // Both listings are taken before any child is selected, because selecting children moves the
    // selection away from this directory.
    const std::vector<unsigned short> files = adapter.fs->list(1);
    const std::vector<unsigned short> directories = adapter.fs->list(2);
    for (unsigned short id : files) {
        path_t child = path;
        child.push_back(id);
        adapter.fs->select(child);
        adapter.fs->remove();
    }
    for (unsigned short id : directories) {
        path_t child = path;
        child.push_back(id);
        FileDeletePath(adapter, child);
    }
    // The directory is selected again at the end, because removing its children left the selection
    // elsewhere.
    adapter.fs->select(path);
    adapter.fs->remove();
}

}  // namespace vuvozez
