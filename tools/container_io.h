#pragma once
// Container file data, in one place for cat, put, export, import and cp: host reads and writes in
// the pieces one host call takes, with the contents kept out of the trace; data read from disk
// bounded by the size a container file can have; every buffer wiped when it is released and every
// length checked, so that a short read is an error and never a shorter file.
#include <cstddef>
#include <cstdio>
#include <string>

#include "token/secret.h"

namespace zvtool {

class HostConnection;
class Target;

using vuvozez::SecretBytes;

// The largest length of one host read or write.
constexpr std::size_t kMostTransfer = 65534;
// Container files have 16-bit sizes.
constexpr std::size_t kMostFileSize = 0xFFFF;

// File contents stay out of the trace while they are read or written (unless --trace-data).
class FileDataScope {
public:
    explicit FileDataScope(Target& target);
    ~FileDataScope();
    FileDataScope(const FileDataScope&) = delete;
    FileDataScope& operator=(const FileDataScope&) = delete;

private:
    Target& target_;
};

// The whole open file of the host connection. Throws Failure when a read fails or brings fewer
// bytes than asked.
SecretBytes readOpenFile(HostConnection& host);
// Writes data at offset of the open file. Throws Failure.
void writeAt(HostConnection& host, std::size_t offset, const SecretBytes& data);
// Writes count zeros at offset of the open file. Throws Failure.
void zeroAt(HostConnection& host, std::size_t offset, std::size_t count);

// Everything left on the descriptor, at most kMostFileSize bytes (more is refused while reading).
// what names the source in messages. Throws Failure.
SecretBytes readBounded(int fd, const std::string& what);
// A file's data, at most kMostFileSize bytes. onlyRegular: refuse anything but a regular file and
// do not follow a symbolic link (for the files of a backup). Throws Failure.
SecretBytes readDataFile(const std::string& path, bool onlyRegular);
// A new file of mode 0600 holding data, synced; never one that is there already. A file that
// cannot be written whole is removed again; the Failure says why (a full disk among others).
void writeNewFile(const std::string& path, const SecretBytes& data);

// "cannot read x: No space left on device"
std::string systemError(const std::string& what);

}  // namespace zvtool
