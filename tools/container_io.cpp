/*
 * Moves container file contents between memory and the module's open file, and between memory and
 * files on disk. Host reads and writes go through HostConnection in pieces of at most
 * kMostTransfer bytes, each logged as a step and checked by expectSuccess, while a FileDataScope
 * keeps the bytes out of the trace. Disk reads stop at kMostFileSize bytes. Disk writes only
 * create a new file, which is removed again when it cannot be written whole.
 */
#include "tools/container_io.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "host/codes.h"
#include "tools/host_connection.h"
#include "tools/target.h"

namespace zvtool {

FileDataScope::FileDataScope(Target& target) : target_(target) { target_.trace().setFileData(true); }
FileDataScope::~FileDataScope() { target_.trace().setFileData(false); }

// strerror reads errno when it is called, so the text must be built before any other call can
// change errno.
std::string systemError(const std::string& what) { return what + ": " + std::strerror(errno); }

SecretBytes readOpenFile(HostConnection& host) {
    const std::uint64_t size = host.length();
    if (size > kMostFileSize)
        throw Failure("the module reports " + std::to_string(size) + " bytes, more than a container file holds");
    SecretBytes content;
    content.reserve(size);  // no reallocation, so no unwiped copy is left behind
    FileDataScope hidden(host.target());
    while (content.size() < size) {
        // Each read asks for at most 65534 bytes, so a full 65535-byte file takes two reads: 65534
        // at 0, then 1 at 65534.
        const std::uint64_t chunk = std::min<std::uint64_t>(kMostTransfer, size - content.size());
        host.step(zvhost::READER_FUN_READ, std::to_string(chunk) + " bytes at " + std::to_string(content.size()));
        SecretBytes part;
        host.expectSuccess(host.session().read(content.size(), chunk, part), zvhost::READER_FUN_READ);
        // A short piece fails the whole read rather than yielding a shorter file.
        if (part.size() != chunk) throw Failure("the module read fewer bytes than it reported");
        content.insert(content.end(), part.begin(), part.end());
    }
    return content;
}

void writeAt(HostConnection& host, std::size_t offset, const SecretBytes& data) {
    FileDataScope hidden(host.target());
    for (std::size_t done = 0; done < data.size(); done += kMostTransfer) {
        const std::size_t chunk = std::min(kMostTransfer, data.size() - done);
        host.step(zvhost::READER_FUN_WRITE, std::to_string(chunk) + " bytes at " + std::to_string(offset + done));
        SecretBytes part;
        part.assign(data.begin() + static_cast<long>(done), data.begin() + static_cast<long>(done + chunk));
        host.expectSuccess(host.session().write(offset + done, part), zvhost::READER_FUN_WRITE);
    }
}

void zeroAt(HostConnection& host, std::size_t offset, std::size_t count) {
    writeAt(host, offset, SecretBytes(count, 0));
}

SecretBytes readBounded(int fd, const std::string& what) {
    SecretBytes data;
    data.reserve(kMostFileSize + 1);  // no reallocation, so no unwiped copy is left behind
    std::uint8_t buffer[4096];
    while (true) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got == 0) break;
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            const std::string text = systemError("cannot read " + what);
            // The stack buffer may still hold file bytes, so it is wiped on every way out of the
            // loop.
            OPENSSL_cleanse(buffer, sizeof buffer);
            throw Failure(text);
        }
        // This is checked before appending, so at most 65535 bytes are kept; a source of exactly
        // 65535 bytes is accepted.
        if (data.size() + static_cast<std::size_t>(got) > kMostFileSize) {
            OPENSSL_cleanse(buffer, sizeof buffer);
            throw Failure(what + " holds more than " + std::to_string(kMostFileSize) +
                          " bytes, more than a container file can");
        }
        data.insert(data.end(), buffer, buffer + got);
    }
    OPENSSL_cleanse(buffer, sizeof buffer);
    return data;
}

SecretBytes readDataFile(const std::string& path, bool onlyRegular) {
    // O_NOFOLLOW makes open fail on a symbolic link, and O_NONBLOCK keeps opening a FIFO from
    // waiting for a writer. fstat then refuses anything that is not a regular file.
    const int flags = O_RDONLY | O_CLOEXEC | (onlyRegular ? O_NOFOLLOW | O_NONBLOCK : 0);
    const int fd = ::open(path.c_str(), flags);
    if (fd < 0) throw Failure(systemError("cannot open " + path));
    struct stat status {};
    if (onlyRegular && (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode))) {
        ::close(fd);
        throw Failure(path + " is not a regular file");
    }
    try {
        SecretBytes data = readBounded(fd, path);
        ::close(fd);
        return data;
    } catch (...) {
        ::close(fd);
        throw;
    }
}

void writeNewFile(const std::string& path, const SecretBytes& data) {
    // O_EXCL refuses a path that already exists, and O_NOFOLLOW refuses a symbolic link in its
    // place.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) throw Failure(systemError("cannot create " + path));
    // fchmod sets exactly 0600, whatever the umask took from the creation mode.
    bool written = ::fchmod(fd, 0600) == 0;
    int writeError = written ? 0 : errno;
    for (std::size_t done = 0; written && done < data.size();) {
        const ssize_t wrote = ::write(fd, data.data() + done, data.size() - done);
        if (wrote < 0 && errno == EINTR) continue;
        // A write of 0 bytes is counted as a full disk.
        if (wrote <= 0) {
            writeError = wrote < 0 ? errno : ENOSPC;
            written = false;
            break;
        }
        done += static_cast<std::size_t>(wrote);
    }
    // Data is synced before close, and only the first error is kept.
    if (written && ::fsync(fd) != 0) {
        writeError = errno;
        written = false;
    }
    if (::close(fd) != 0 && written) {
        writeError = errno;
        written = false;
    }
    if (!written) {
        // errno is set back to the first error before its text is taken, since later calls may
        // have changed it. The partial file is then unlinked.
        errno = writeError;
        const std::string text = systemError("cannot write " + path);
        ::unlink(path.c_str());
        throw Failure(text);
    }
}

}  // namespace zvtool
