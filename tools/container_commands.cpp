// The container commands: ls, cat, put, rm and rmdir. File data moves through the container I/O
// module (wiped buffers, checked lengths, contents kept out of the trace).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "host/codes.h"
#include "host/session.h"
#include "tools/command_handlers.h"
#include "tools/container_io.h"
#include "tools/host_connection.h"
#include "tools/target.h"
#include "tools/token_view.h"

namespace zvtool {

namespace {

// Names of the container files, after the module's size settings.
const char* containerFileName(unsigned number) {
    // The index is the container file number less one, so number 3 (fid F003, as listFolders
    // derives it) reads "header". Numbers outside 1 to 7 give an empty name, which listFolders
    // prints as nothing.
    static const char* const kNames[] = {"masks",    "primary", "header",           "masks2",
                                         "primary2", "name",    "default container"};
    return number >= 1 && number <= 7 ? kNames[number - 1] : "";
}

// 0 and 0xFF are the two access values with words of their own. Any other byte is shown as a PIN
// reference in two hex digits, so 0x11 prints "PIN 11".
std::string accessText(unsigned char access) {
    if (access == 0) return "free";
    if (access == 0xFF) return "never";
    char text[16];
    std::snprintf(text, sizeof text, "PIN %02X", access);
    return text;
}

// This only tests that the terminal can be opened. O_NOCTTY keeps the open from making it the
// process's controlling terminal, and the descriptor is closed at once.
bool haveTerminal() {
    const int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

// Takes back what a failed put created: the file, or the folder with everything in it.
std::string undoPut(Invocation& invocation, const std::string& folder, unsigned number, bool createdFolder,
                    bool createdFile) {
    // The returned text is appended to the failure that put reports, so it begins with "; " and is
    // empty when put created nothing.
    HostConnection& host = *invocation.host;
    const std::string file = folder + "/" + std::to_string(number);
    // Any exception from the undo is caught and turned into text, so the failure that put reports
    // stays the one that stopped it.
    try {
        // A created folder goes through the token library with everything in it, which also covers
        // a file created inside it. The file branch therefore runs only for a file that put added
        // to a folder that was already there.
        if (createdFolder) {
            invocation.target->note("token library: removing the folder " + folder + " that this put created");
            removeContainerFolder(invocation.view().token(), parseFolderName(folder));
            return "; removed the folder " + folder + " that it had created";
        }
        if (createdFile) {
            host.step(zvhost::READER_FUN_UNLINK, "file " + std::to_string(number) + " (undo)");
            host.expectSuccess(host.session().unlink(number), zvhost::READER_FUN_UNLINK);
            return "; removed the file " + file + " that it had created";
        }
    } catch (const vuvozez::CAException& e) {
        return "; could not remove the " + (createdFolder ? "folder " + folder : "file " + file) +
               " that it had created: token library: " + describeTokenCode(e.rawCode());
    } catch (const std::exception& e) {
        return "; could not remove the " + (createdFolder ? "folder " + folder : "file " + file) +
               " that it had created: " + e.what();
    }
    return "";
}

// Asks on the terminal; true for an answer that starts with y.
bool confirm(const std::string& question) {
    // The question goes to /dev/tty rather than to the run's streams, so it is asked even when
    // standard input carries data or output is redirected. No terminal, an unreadable answer or
    // end of input counts as no.
    const int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    std::FILE* terminal = ::fdopen(fd, "r+");
    if (!terminal) {
        ::close(fd);
        return false;
    }
    std::fprintf(terminal, "%s [y/N] ", question.c_str());
    std::fflush(terminal);
    char answer[16] = {};
    // fgets takes at most 15 characters and only the first is looked at, so "yes" and "Y" agree
    // and an empty line is no.
    const bool yes = std::fgets(answer, sizeof answer, terminal) && (answer[0] == 'y' || answer[0] == 'Y');
    // fclose also closes fd, which fdopen handed to the stream.
    std::fclose(terminal);
    return yes;
}

// Key files (masks and primary keys) hold key material: written into a regular file that others
// can read (the shell's umask), they are warned of.
void warnOfReadableKeyFile(Invocation& invocation, unsigned number) {
    // Numbers 1, 2, 4 and 5 are masks, primary, masks2 and primary2 in the name table above.
    if (number != 1 && number != 2 && number != 4 && number != 5) return;
    // The real output is checked, not invocation.out, which holds results back until the state is
    // saved.
    const int fd = ::fileno(invocation.streams.out);
    struct stat status {};
    // Pipes, terminals and files closed to group and others pass silently. A file of mode 0644 has
    // 0644 & 0077 = 044, so it is warned of; one of 0600 is not.
    if (fd < 0 || ::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || (status.st_mode & 0077) == 0) return;
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(status.st_mode & 07777));
    std::fprintf(invocation.streams.err,
                 "zvtool: warning: file %u holds key material and goes into a file that others can read (mode "
                 "%s); chmod 600 it, or write it under umask 077 (zvtool export keeps a container safely)\n",
                 number, mode);
}

}  // namespace

int listFolders(Invocation& invocation) {
    const Options& options = invocation.options;
    Target& target = *invocation.target;
    std::FILE* out = invocation.out;
    vuvozez::IToken& token = invocation.view().token();
    // With no argument the folders are listed; with one, the files of that folder are listed.
    if (options.arguments.empty()) {
        target.note("token library: container folders");
        const std::vector<std::uint16_t> folders = listContainerFolders(token);
        if (folders.empty()) std::fprintf(out, "no container folders\n");
        for (std::uint16_t folder : folders) std::fprintf(out, "%s\n", hex16(folder).c_str());
        return kExitOk;
    }
    const unsigned short folder = parseFolderName(options.arguments[0]);
    target.note("token library: files of folder " + hex16(folder));
    std::vector<ContainerFile> files;
    try {
        files = listContainerFiles(token, folder);
    } catch (const vuvozez::IException& e) {
        // A token library status of 0x6A82 is reported as a missing folder; any other error goes
        // up unchanged.
        if (e.code() == 0x6A82) throw Failure("there is no container folder " + hex16(folder));
        throw;
    }
    if (files.empty()) std::fprintf(out, "no files in %s\n", hex16(folder).c_str());
    for (const ContainerFile& file : files) {
        // Only fids F001 to F007 count as container files. 0xF005 gives number 5 and the name
        // "primary2", while 0xF000 or 0xF008 print "-" and no name.
        const bool containerFile = (file.fid & 0xFFF8) == 0xF000 && (file.fid & 0x7) != 0;
        std::string number = containerFile ? std::to_string(file.fid & 0x7) : "-";
        // A file whose attributes could not be read is still listed, by its fid only.
        if (!file.infoRead) {
            std::fprintf(out, "%s  %s  (attributes not readable)\n", number.c_str(), hex16(file.fid).c_str());
            continue;
        }
        std::fprintf(out, "%s  %s  %5u bytes  read %-6s  write %-6s  %s\n", number.c_str(), hex16(file.fid).c_str(),
                     static_cast<unsigned>(file.info.size), accessText(file.info.readAccess).c_str(),
                     accessText(file.info.writeAccess).c_str(), containerFile ? containerFileName(file.fid & 0x7) : "");
    }
    return kExitOk;
}

int catFile(Invocation& invocation) {
    HostConnection& host = *invocation.host;
    const std::string folder = invocation.options.arguments[0];
    const unsigned number = parseFileNumber(invocation.options.arguments[1]);
    // Neither open creates anything, so cat of a missing folder or file fails through
    // expectSuccess instead of leaving one behind.
    host.openFolder(folder, false);
    host.openFile(number, false);
    const SecretBytes content = readOpenFile(host);
    warnOfReadableKeyFile(invocation, number);
    if (invocation.options.hexDump)
        hexDump(invocation.out, content);
    else
        std::fwrite(content.data(), 1, content.size(), invocation.out);
    return kExitOk;
}

void preparePut(Invocation& invocation) {
    const Options& options = invocation.options;
    // This runs before the token is touched, so the data is held in putData and an oversized put
    // fails before anything is sent.
    readCommandInput(invocation, 2,
                     "put reads its data from a FILE, or from standard input when it is not a terminal; "
                     "give a FILE, or '-' to type the data");
    // Example: --offset 65000 with 600 bytes would end at 65600, which is over 65535, so it is
    // refused. Without --offset the offset counts as 0.
    if (options.offset.value_or(0) + invocation.putData.size() > kMostFileSize)
        throw Failure("the data would end at byte " +
                      std::to_string(options.offset.value_or(0) + invocation.putData.size()) +
                      "; a container file holds at most " + std::to_string(kMostFileSize) + " bytes");
}

int putFile(Invocation& invocation) {
    HostConnection& host = *invocation.host;
    const Options& options = invocation.options;
    const std::string folder = options.arguments[0];
    const unsigned number = parseFileNumber(options.arguments[1]);
    const SecretBytes& data = invocation.putData;
    const std::size_t offset = options.offset.value_or(0);

    // Folder and file are opened as they are, and created only when missing, so that a put that
    // fails afterwards knows what it has to take back.
    bool createdFolder = false, createdFile = false;
    // The raw session call is used instead of host.openFolder so that SUPERR_NO_FOLDER can be told
    // apart from other codes, which expectSuccess still turns into a Failure.
    host.step(zvhost::READER_FUN_FOLDER_OPEN, folder);
    std::uint32_t code = host.session().openFolder(folder, false);
    if (code == zvhost::SUPERR_NO_FOLDER) {
        // Creation sits outside the try. If it fails, createdFolder is still false and the failure
        // goes up with nothing to undo.
        host.openFolder(folder, true);
        createdFolder = true;
    } else {
        host.expectSuccess(code, zvhost::READER_FUN_FOLDER_OPEN);
    }
    std::uint64_t size = 0;
    try {
        host.step(zvhost::READER_FUN_OPEN, "file " + std::to_string(number));
        code = host.session().openFile(number, false);
        if (code == zvhost::SUPERR_FILE_NOT_FOUND) {
            host.openFile(number, true);
            createdFile = true;
        } else {
            host.expectSuccess(code, zvhost::READER_FUN_OPEN);
        }
        // size starts as the file's length as the module reports it, before any growth.
        size = host.length();
        const std::size_t end = offset + data.size();
        FileDataScope hidden(*invocation.target);
        // The file grows only when the data would end past it. chsize reports the size it reached,
        // and that value, not end, is what the note states. Example: a 100-byte file given 40
        // bytes at --offset 90 asks for 130.
        if (end > size) {
            host.step(zvhost::READER_FUN_CHSIZE, std::to_string(end));
            std::uint64_t resulting = 0;
            host.expectSuccess(host.session().chsize(end, &resulting), zvhost::READER_FUN_CHSIZE);
            size = resulting;
        }
        writeAt(host, offset, data);
        // Files never shrink: without --offset the rest of the file is zeroed, so that it holds the
        // new data and nothing of the old.
        if (!options.offset && size > end) zeroAt(host, end, static_cast<std::size_t>(size - end));
    } catch (const Failure& e) {
        // Failures and token library exceptions get the undo text appended. The success note below
        // is pushed only when every step has passed.
        throw Failure(e.what() + undoPut(invocation, folder, number, createdFolder, createdFile));
    } catch (const vuvozez::CAException& e) {
        throw Failure(tokenLibraryFailure(e, loginHint(*findCommand("put"), options)) +
                      undoPut(invocation, folder, number, createdFolder, createdFile));
    }
    const std::string file = folder + "/" + std::to_string(number);
    std::string note;
    if (options.offset) {
        note = "wrote " + std::to_string(data.size()) + " bytes at offset " + std::to_string(offset) + " of " + file +
               "; the file holds " + std::to_string(size) + " bytes";
    } else {
        note = "wrote " + std::to_string(data.size()) + " bytes to " + file + "; the file holds " +
               std::to_string(size) + " bytes";
        // Without --offset, end equals the data's size. So a 100-byte file given 40 bytes ends
        // with the note "the other 60 are zero".
        if (size > data.size()) note += ", the other " + std::to_string(size - data.size()) + " are zero";
    }
    if (createdFolder) note += " (the folder " + folder + " is new)";
    invocation.notes.push_back(note);
    return kExitOk;
}

int removeFile(Invocation& invocation) {
    HostConnection& host = *invocation.host;
    const std::string folder = invocation.options.arguments[0];
    const unsigned number = parseFileNumber(invocation.options.arguments[1]);
    // The folder is opened without create, so removing from a missing folder fails before
    // READER_FUN_UNLINK is sent.
    host.openFolder(folder, false);
    host.step(zvhost::READER_FUN_UNLINK, "file " + std::to_string(number));
    host.expectSuccess(host.session().unlink(number), zvhost::READER_FUN_UNLINK);
    invocation.notes.push_back("removed " + folder + "/" + std::to_string(number));
    return kExitOk;
}

void prepareRemoveFolder(Invocation& invocation) {
    // This is checked before the token is opened. Without --yes the question needs /dev/tty, and
    // without a terminal the run stops as a usage error.
    if (!invocation.options.yes && !haveTerminal())
        throw UsageError(
            "rmdir asks before it removes, and there is no terminal to ask on; give --yes to remove without asking");
}

int removeFolder(Invocation& invocation) {
    const std::string name = invocation.options.arguments[0];
    const unsigned short folder = parseFolderName(name);
    vuvozez::IToken& token = invocation.view().token();
    std::vector<ContainerFile> files;
    try {
        // Listing first both detects a missing folder and counts the files the question names, as
        // in "the folder ... and its 1 file".
        files = listContainerFiles(token, folder);
    } catch (const vuvozez::IException& e) {
        if (e.code() == 0x6A82) throw Failure("there is no container folder " + hex16(folder));
        throw;
    }
    const std::string what = "the folder " + hex16(folder) + " and its " + std::to_string(files.size()) +
                             (files.size() == 1 ? " file" : " files");
    // --yes skips the question. A declined or unanswerable question removes nothing and ends with
    // kExitFailure.
    if (!invocation.options.yes && !confirm("Remove " + what + "?")) {
        std::fprintf(invocation.streams.err, "zvtool: nothing removed\n");
        return kExitFailure;
    }
    invocation.target->note("token library: removing the folder " + hex16(folder));
    removeContainerFolder(token, folder);
    invocation.notes.push_back("removed " + what);
    return kExitOk;
}

}  // namespace zvtool
