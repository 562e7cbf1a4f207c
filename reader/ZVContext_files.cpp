// Container folders and files of a context.
#include <algorithm>
#include <cstring>
#include <exception>

#include "reader/ZVContext.h"
#include "reader/handles.h"
#include "reader/util.h"
#include "token/appfs/fs_common.h"
#include "token/probe.h"
#include "token/secret.h"

using vuvozez::bytes;
using vuvozez::CAException;
using vuvozez::CFileInfo;
using vuvozez::path_t;

namespace {

// Bit in the first byte of the host's mode block that asks for the folder or file to be created
// when it is missing.
const std::uint8_t kCreateFlag = 0x08;

// The mode block is reached through a pointer stored in the record; modeBlockOk in the entry
// points checks that pointer and its 8-byte minimum length before this is called.
bool createAsked(const void* record, std::size_t modePointerOffset) {
    const auto* mode = static_cast<const std::uint8_t*>(hostrec::ptr(record, modePointerOffset));
    return (mode[0] & kCreateFlag) != 0;
}

// The one status word that open, resize and delete treat as "not there" instead of a failure to
// pass on.
bool isMissing(const CAException& e) { return e.rawCode() == 0x6A82; }

std::uint32_t hostCode(const CAException& e) { return ZORVIKERR_TO_SUPERR(static_cast<std::int64_t>(e.rawCode())); }

// Token file identifier of a host file number (1 to 7).
unsigned short containerFileId(unsigned number) {
    // Only the low byte of the row code is used; for example a code of 0x10005 gives 0xF005, and
    // its 0x10000 bit is dropped.
    return static_cast<unsigned short>(0xF000 | (ContainerFileRow(number).code & 0xFF));
}

// Both ends are inclusive: numbers 1 through 7 are valid.
bool validFileNumber(std::uint32_t number) { return number >= 1 && number <= 7; }

path_t inFolder(const path_t& folder, unsigned short fileId) {
    path_t path = folder;
    path.push_back(fileId);
    return path;
}

CFileInfo directoryInfo() {
    CFileInfo info;
    // Type 2 marks a directory; containerFileInfo uses type 1 for files.
    info.type = 2;
    return info;
}

// Creates the file again in its directory with its earlier attributes and contents.
void putBack(vuvozez::IAppFS* fs, const path_t& directory, unsigned short fileId, const CFileInfo& info,
             const bytes& contents) {
    // Best effort: any failure is swallowed, so the caller rethrows the original resize failure
    // instead of this one.
    try {
        fs->select(directory);
        fs->create(fileId, info);
        path_t file = directory;
        file.push_back(fileId);
        fs->select(file);
        fs->write(contents, 0);
    } catch (...) {
        // The card took nothing more: the failure of the resize is the answer.
    }
}

}  // namespace

// Attributes of a container file: key files need the user PIN to be read; every file needs it to be written.
static CFileInfo containerFileInfo(vuvozez::IToken* token, unsigned short fileId, unsigned short size) {
    // The access byte is taken from the user PIN's path, so every container file is tied to that
    // PIN.
    const unsigned char reference = vuvozez::PinExtractAccess(token->pin()->pathUser());
    // A file without a PIN reference would be open to anyone: refuse to create it.
    if (reference == 0) vuvozez::ExternalRaise(0x6900, L"../reader/ZVContext.cpp", __LINE__);
    const unsigned number = fileId & 0xFF;
    // A file counts as a key file when its row code has bit 0x10000 set; ids whose low byte is
    // outside 1–7 never do.
    const bool keyFile = validFileNumber(number) && (ContainerFileRow(number).code & 0x10000) != 0;
    CFileInfo info;
    info.type = 1;
    info.size = size;
    // Access 0 on reading leaves non-key files readable without the PIN.
    info.readAccess = keyFile ? reference : 0;
    info.writeAccess = reference;
    return info;
}

std::uint32_t TZorvikContext::open_folder(void* record) {
    return guard([&]() -> std::uint32_t {
        if (!token_) return SUPERR_UNEXPECTED;
        // Mode pointer at offset 32 and folder name at offset 16; the name is used only when the
        // length word at offset 8 is non-zero, otherwise the container root itself is opened.
        const bool create = createAsked(record, 32);
        const char* name = static_cast<const char*>(hostrec::ptr(record, 16));
        path_t path = vuvozez::kContainerRoot;
        try {
            if (name && hostrec::u64(record, 8) != 0) path.push_back(Str2DirName(name));
            try {
                token_->fs()->select(path);
            } catch (const CAException& e) {
                if (!isMissing(e)) throw;
                if (!create) return SUPERR_NO_FOLDER;
                // Creates every missing directory along the path, not only the last one.
                vuvozez::FileCreatePath(vuvozez::TokenToAdapter(token_.get()), path, directoryInfo());
            }
            folderPath_ = path;
            return 0;
        } catch (const CAException& e) {
            const std::uint32_t code = hostCode(e);
            // A not-found status raised outside the select, such as from Str2DirName, also reads
            // as SUPERR_NO_FOLDER when no creation was asked.
            return (code == SUPERR_FILE_NOT_FOUND && !create) ? std::uint32_t(SUPERR_NO_FOLDER) : code;
        }
    });
}

std::uint32_t TZorvikContext::close_folder() {
    folderPath_.clear();
    return 0;
}

std::uint32_t TZorvikContext::open_file(void* record) {
    // The file number comes from offset 40 and is checked before any token access.
    const std::uint32_t number = hostrec::u32(record, 40);
    if (!validFileNumber(number)) return SUPERR_BAD_ARGUMENT;
    return guard([&]() -> std::uint32_t {
        if (!token_) return SUPERR_UNEXPECTED;
        (void)descriptor_->GetIDName();
        const bool create = createAsked(record, 16);
        const unsigned short fileId = containerFileId(number);
        const path_t path = inFolder(folderPath_, fileId);
        try {
            token_->fs()->select(path);
        } catch (const CAException& e) {
            if (!isMissing(e)) throw;
            if (!create) return SUPERR_FILE_NOT_FOUND;
            const CFileInfo info = containerFileInfo(token_.get(), fileId,
                                                     static_cast<unsigned short>(ContainerFileRow(number).initialSize));
            // The folder path is created first so the new file has a directory to go into;
            // selecting it next makes create act inside that folder.
            vuvozez::FileCreatePath(vuvozez::TokenToAdapter(token_.get()), folderPath_, directoryInfo());
            token_->fs()->select(folderPath_);
            token_->fs()->create(fileId, info);
        }
        filePath_ = path;
        return 0;
    });
}

std::uint32_t TZorvikContext::close_file() {
    filePath_.clear();
    return 0;
}

std::uint32_t TZorvikContext::read_file(void* record) {
    const std::uint64_t offset = hostrec::u64(record, 8);
    const std::uint64_t length = hostrec::u64(record, 16);
    // Offsets and lengths go to the card as unsigned short, so anything above 0xFFFF is refused
    // before any I/O.
    if (offset > 0xFFFF || length > 0xFFFF) return SUPERR_BAD_ARGUMENT;
    return guard([&]() -> std::uint32_t {
        if (!token_) return SUPERR_UNEXPECTED;
        if (filePath_.empty()) return SUPERR_FILE_NOT_FOUND;
        vuvozez::IAppFS* fs = token_->fs();
        fs->select(filePath_);
        // Ask only for what the file holds; the rest is a short read.
        const std::uint64_t size = fs->info().size;
        // For example, with size 100 an offset of 100 or more answers SUPERR_END_OF_FILE without
        // reading.
        if (offset >= size) return SUPERR_END_OF_FILE;
        vuvozez::SecretBytes buffer;  // container files hold key material
        // With size 100, offset 90 and length 20, the buffer holds 10 bytes; got becomes 10, the
        // length word is set to 10 and the answer is SUPERR_SHORT_TRANSFER.
        buffer.assign(std::min<std::uint64_t>(length, size - offset), 0);
        fs->read(buffer, static_cast<unsigned short>(offset));
        // Capped at length, so no more than the host asked for is copied even if read resized the
        // buffer.
        const std::size_t got = std::min<std::size_t>(buffer.size(), length);
        if (got) std::memcpy(hostrec::ptr(record, 24), buffer.data(), got);
        // The length word is left holding the count that was not transferred: 0 on a full read.
        hostrec::setU64(record, 16, length - got);
        return got == length ? 0u : std::uint32_t(SUPERR_SHORT_TRANSFER);
    });
}

std::uint32_t TZorvikContext::write_file(void* record) {
    const std::uint64_t offset = hostrec::u64(record, 8);
    const std::uint64_t length = hostrec::u64(record, 16);
    if (offset > 0xFFFF || length > 0xFFFF) return SUPERR_BAD_ARGUMENT;
    return guard([&]() -> std::uint32_t {
        if (!token_) return SUPERR_UNEXPECTED;
        if (filePath_.empty()) return SUPERR_FILE_NOT_FOUND;
        const auto* source = static_cast<const unsigned char*>(hostrec::ptr(record, 24));
        // Copies exactly length bytes from the host buffer at offset 24; transfer has already
        // returned for a zero length or a null buffer.
        const vuvozez::SecretBytes data(bytes(source, source + length));
        token_->fs()->select(filePath_);
        token_->fs()->write(data, static_cast<unsigned short>(offset));
        hostrec::setU64(record, 16, 0);
        return 0;
    });
}

std::uint32_t TZorvikContext::get_fsize(void* record) {
    return guard([&]() -> std::uint32_t {
        if (!token_) return SUPERR_UNEXPECTED;
        if (filePath_.empty()) return SUPERR_FILE_NOT_FOUND;
        token_->fs()->select(filePath_);
        // The size is returned at offset 8.
        hostrec::setU64(record, 8, token_->fs()->info().size);
        return 0;
    });
}

std::uint32_t TZorvikContext::chng_fsize(void* record) {
    const std::uint64_t requested = hostrec::u64(record, 8);
    if (requested > 0xFFFF) return SUPERR_BAD_ARGUMENT;
    return guard([&]() -> std::uint32_t {
        if (!token_) return SUPERR_UNEXPECTED;
        if (filePath_.empty()) return SUPERR_FILE_NOT_FOUND;
        vuvozez::IAppFS* fs = token_->fs();
        fs->select(filePath_);
        const unsigned short current = fs->info().size;
        hostrec::setU64(record, 8, current);
        // Never shrinks: when the file is already at least as large, the answer is 0 and the
        // record keeps the current size.
        if (current >= requested) return 0;
        // For example, current 100 and free 150: a request of 250 or more is refused, while 200
        // continues; a request exactly equal to current + free is refused too.
        if (requested >= std::uint64_t(current) + token_->info()->memoryFree()) return SUPERR_NO_SPACE;

        // Growing re-creates the file empty in its own directory; keep the old contents until that worked.
        const unsigned short fileId = filePath_.back();
        const path_t directory(filePath_.begin(), filePath_.end() - 1);
        const CFileInfo grown = containerFileInfo(token_.get(), fileId, static_cast<unsigned short>(requested));
        const CFileInfo previous = containerFileInfo(token_.get(), fileId, current);
        vuvozez::SecretBytes old(current, 0);
        fs->select(filePath_);  // the free-memory query selected the root
        fs->read(old, 0);
        // Keeps exactly current bytes whatever read returned, so a put-back restores the original
        // length.
        old.resize(current, 0);
        try {
            // The file is removed and then re-created larger in its directory; the old contents
            // are not written into the grown file.
            fs->remove();
            fs->select(directory);
            fs->create(fileId, grown);
        } catch (const CAException&) {
            // Whatever step failed, the card decides the answer: the grown file there means the
            // resize was done; no file means the old one is put back as it was and the failure answered.
            std::exception_ptr failure = std::current_exception();
            bool grownThere = false;
            try {
                fs->select(filePath_);
                // The resize counts as done only if the file is there and has the requested size.
                grownThere = fs->info().size == requested;
            } catch (const CAException& e) {
                // Only a missing file is put back; any other state is left as it is, and the
                // original failure is rethrown.
                if (isMissing(e)) putBack(fs, directory, fileId, previous, old);
            } catch (...) {}
            if (!grownThere) std::rethrow_exception(failure);
        }
        // On success the record reports the new size instead of the old one written above.
        hostrec::setU64(record, 8, requested);
        return 0;
    });
}

std::uint32_t TZorvikContext::delete_file(void* record) {
    // The file number comes from offset 24; it is checked before any token access, and an open
    // folder is required.
    const std::uint32_t number = hostrec::u32(record, 24);
    if (!validFileNumber(number)) return SUPERR_BAD_ARGUMENT;
    return guard([&]() -> std::uint32_t {
        if (!token_) return SUPERR_UNEXPECTED;
        if (folderPath_.empty()) return SUPERR_NO_FOLDER;
        const path_t path = inFolder(folderPath_, containerFileId(number));
        // remove acts on the selected file; if this select fails, guard turns the failure into a
        // host code.
        token_->fs()->select(path);
        try {
            token_->fs()->remove();
        } catch (const CAException&) {
            // A failure after the card deleted the file does not make it exist again: answer what was done.
            std::exception_ptr failure = std::current_exception();
            try {
                token_->fs()->select(path);
            } catch (const CAException& e) {
                // Missing after a failed remove means the delete took effect, so the answer is
                // success.
                if (isMissing(e)) return 0;
            } catch (...) {}
            std::rethrow_exception(failure);
        }
        return 0;
    });
}
