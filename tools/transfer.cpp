#include "tools/transfer.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/codes.h"
#include "token/secret.h"
#include "tools/commands.h"
#include "tools/container_io.h"
#include "tools/host_connection.h"
#include "tools/target.h"

namespace zvtool {

namespace {

using vuvozez::SecretBytes;
using zvhost::bytes;

constexpr unsigned kFileCount = 7;

// The container files: the names of their copies on disk, and whether the token lets them be read
// only after the user PIN (masks and primary keys).
struct ContainerFileKind {
    const char* diskName;
    bool keyFile;
};
constexpr ContainerFileKind kFileKinds[kFileCount] = {
    {"1-masks", true},
    {"2-primary", true},
    {"3-header", false},
    {"4-masks2", true},
    {"5-primary2", true},
    {"6-name", false},
    {"7-default-container", false},
};

const ContainerFileKind& kindOf(unsigned number) { return kFileKinds[number - 1]; }

// The file number of a name export gives, 0 for any other name.
unsigned numberOfDiskName(const std::string& name) {
    for (unsigned number = 1; number <= kFileCount; ++number)
        if (name == kindOf(number).diskName) return number;
    return 0;
}

std::string folderText(const std::string& name) {
    char text[8];
    std::snprintf(text, sizeof text, "%04X", static_cast<unsigned>(parseFolderName(name)));
    return text;
}

// "1, 2 and 5"
std::string numberList(const std::vector<unsigned>& numbers) {
    std::string text;
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        if (i > 0) text += i + 1 == numbers.size() ? " and " : ", ";
        text += std::to_string(numbers[i]);
    }
    return text;
}

std::string filesText(const std::vector<unsigned>& numbers) {
    return (numbers.size() == 1 ? "file " : "files ") + numberList(numbers);
}

// The files of one container in memory, wiped when released: key files hold key material.
class ContainerImage {
public:
    bool has(unsigned number) const { return present_[number - 1]; }
    const SecretBytes& data(unsigned number) const { return data_[number - 1]; }
    void set(unsigned number, SecretBytes&& data) {
        data_[number - 1] = std::move(data);
        present_[number - 1] = true;
    }
    std::vector<unsigned> numbers() const {
        std::vector<unsigned> held;
        for (unsigned number = 1; number <= kFileCount; ++number)
            if (has(number)) held.push_back(number);
        return held;
    }
    bool empty() const { return numbers().empty(); }
    std::size_t totalSize() const {
        std::size_t total = 0;
        for (unsigned number : numbers()) total += data(number).size();
        return total;
    }

private:
    SecretBytes data_[kFileCount];
    bool present_[kFileCount] = {};
};

// One token of a transfer: opened (a virtual token's state file locked), a context registered on
// it, and the user PIN when one was asked.
class TokenSide {
public:
    // name: how messages call the token when a run has two ("the token copied to"), else empty.
    TokenSide(const Options& options, const Invocation& invocation, const std::string& name)
        : target(options, invocation.streams.err),
          host(loadModule(invocation.modulePath), target, "check that the user PIN is the token's"),
          name_(name) {
        if (!name.empty()) target.note(name);
    }

    // Logs in with the PIN, once.
    void logIn() {
        if (loggedIn_) return;
        try {
            host.login(pin);
        } catch (const Failure& e) {
            if (name_.empty()) throw;
            throw Failure(name_ + ": " + e.what());
        }
        loggedIn_ = true;
    }

    Target target;
    HostConnection host;
    Secret pin;

private:
    std::string name_;
    bool loggedIn_ = false;
};

// The token options after FOLDER, as the options of the token copied to.
Options destinationOptions(const Options& options) {
    Options destination = options;
    destination.reader = options.destinationReader;
    destination.virtualModel = options.destinationVirtualModel;
    destination.statePath = options.destinationStatePath;
    destination.model = options.destinationModel;
    return destination;
}

// The state file a virtual token of these options lives in, for telling two tokens apart.
std::string statePathOf(const Options& options) {
    const VirtualChoice choice = chooseVirtual(options.virtualModel);
    const std::string path =
        options.statePath.empty() ? defaultStatePath(*choice.model, choice.applets) : options.statePath;
    std::error_code ignored;
    const std::filesystem::path canonical = std::filesystem::weakly_canonical(path, ignored);
    return canonical.empty() ? path : canonical.string();
}

// Every token is saved, also after a failure: it keeps what the card did. A state that cannot be
// saved is reported after the failure that came before it.
void saveTokens(const std::vector<Target*>& targets, const Invocation& invocation, const std::string& failure) {
    std::string saveFailure;
    for (Target* target : targets) {
        try {
            target->save();
        } catch (const std::exception& e) {
            if (saveFailure.empty()) saveFailure = e.what();
        }
    }
    if (!saveFailure.empty()) {
        if (!failure.empty())
            std::fprintf(invocation.streams.err, "zvtool: %s: %s\n", invocation.options.command.c_str(),
                         failure.c_str());
        throw Failure(saveFailure);
    }
    if (!failure.empty()) throw Failure(failure);
}

// ---------------------------------------------------------------------------------------------
// The token side: reading a container, writing one, reading it back.

bool folderExists(HostConnection& host, const std::string& folder) {
    host.step(zvhost::READER_FUN_FOLDER_OPEN, folder);
    const std::uint32_t code = host.session().openFolder(folder, false);
    if (code == zvhost::SUPERR_NO_FOLDER) return false;
    host.expectSuccess(code, zvhost::READER_FUN_FOLDER_OPEN);
    return true;
}

// Reads every file of the folder that exists (the others go to missing); logIn is called before
// the first key file.
void readContainer(HostConnection& host, const std::string& folder, const std::function<void()>& logIn,
                   ContainerImage& image, std::vector<unsigned>& missing) {
    if (!folderExists(host, folder)) throw Failure("there is no container folder " + folder + " (SUPERR_NO_FOLDER)");
    for (unsigned number = 1; number <= kFileCount; ++number) {
        host.step(zvhost::READER_FUN_OPEN, "file " + std::to_string(number));
        const std::uint32_t code = host.session().openFile(number, false);
        if (code == zvhost::SUPERR_FILE_NOT_FOUND) {
            missing.push_back(number);
            continue;
        }
        try {
            host.expectSuccess(code, zvhost::READER_FUN_OPEN);
            if (kindOf(number).keyFile) logIn();
            image.set(number, readOpenFile(host));
        } catch (const Failure& e) {
            throw Failure("file " + std::to_string(number) + " of " + folder + " could not be read: " + e.what());
        }
    }
}

// What a write into a folder has done, for the message when it stops part-way.
struct WriteProgress {
    std::vector<unsigned> written;  // files that hold their new data
    std::vector<unsigned> removed;  // files the container lacks, removed from a folder that was there
    bool createdFolder = false;
};

std::string progressText(const WriteProgress& progress, const std::string& folder) {
    std::string text = progress.written.empty()
                           ? "no file reached " + folder
                           : filesText(progress.written) + " reached " + folder +
                                 (progress.written.size() == 1 ? " and holds its data" : " and hold their data");
    if (!progress.removed.empty()) text += "; " + filesText(progress.removed) + " were removed from it";
    if (progress.createdFolder)
        text += "; the folder " + folder + " was made by this run and is left on the token (zvtool rmdir removes it)";
    return text;
}

// Writes one file as a host does: opened, or created with its initial size; grown to the data's
// size when that is larger (which makes it anew); the data written and, in a file that was there,
// the rest zeroed. A file this write created is removed again when the write fails. Returns the
// file's size.
std::uint64_t writeFile(HostConnection& host, Target& target, unsigned number, const SecretBytes& data) {
    host.step(zvhost::READER_FUN_OPEN, "file " + std::to_string(number));
    std::uint32_t code = host.session().openFile(number, false);
    bool created = false;
    if (code == zvhost::SUPERR_FILE_NOT_FOUND) {
        host.openFile(number, true);
        created = true;
    } else {
        host.expectSuccess(code, zvhost::READER_FUN_OPEN);
    }
    try {
        std::uint64_t size = host.length();
        FileDataScope hidden(target);
        if (data.size() > size) {
            host.step(zvhost::READER_FUN_CHSIZE, std::to_string(data.size()));
            host.expectSuccess(host.session().chsize(data.size(), &size), zvhost::READER_FUN_CHSIZE);
            if (size < data.size())
                throw Failure("the file was grown to " + std::to_string(size) + " bytes only, not " +
                              std::to_string(data.size()));
        }
        writeAt(host, 0, data);
        if (!created && size > data.size()) zeroAt(host, data.size(), static_cast<std::size_t>(size - data.size()));
        return size;
    } catch (const Failure& e) {
        if (!created) throw Failure(std::string(e.what()) + " (the file may be incomplete now)");
        host.step(zvhost::READER_FUN_UNLINK, "file " + std::to_string(number) + " (undo)");
        const std::uint32_t undone = host.session().unlink(number);
        throw Failure(std::string(e.what()) + (undone == zvhost::SUPERR_SUCCESS
                                                   ? " (the file it had created was removed again)"
                                                   : " (the file it had created could not be removed: " +
                                                         std::string(zvhost::superrName(undone)) + ")"));
    }
}

// Reads every file of the image back from the folder: its data, then zeros to the file's end.
void compareContainer(HostConnection& host, const std::string& folder, const ContainerImage& image) {
    std::vector<unsigned> different;
    for (unsigned number : image.numbers()) {
        host.openFile(number, false);
        const SecretBytes back = readOpenFile(host);
        const SecretBytes& data = image.data(number);
        const bool same = back.size() >= data.size() && std::equal(data.begin(), data.end(), back.begin()) &&
                          std::all_of(back.begin() + static_cast<long>(data.size()), back.end(),
                                      [](unsigned char c) { return c == 0; });
        if (!same) different.push_back(number);
    }
    if (!different.empty())
        throw Failure(filesText(different) + " of " + folder + " read back different from what was written");
}

// Writes the image into the folder (made when missing), removes the files the image lacks from a
// folder that was there, and reads everything back. Notes say what was done.
void writeContainer(HostConnection& host, Target& target, const std::string& folder, bool folderWasThere,
                    const ContainerImage& image, std::vector<std::string>& notes) {
    WriteProgress progress;
    std::vector<std::string> padded;
    try {
        if (!folderWasThere) {
            host.openFolder(folder, true);
            progress.createdFolder = true;
        } else {
            host.openFolder(folder, false);
        }
        for (unsigned number : image.numbers()) {
            try {
                const std::uint64_t size = writeFile(host, target, number, image.data(number));
                const std::size_t dataSize = image.data(number).size();
                if (size > dataSize)
                    padded.push_back("file " + std::to_string(number) + " holds " + std::to_string(size) +
                                     " bytes: its " + std::to_string(dataSize) +
                                     " bytes of data, then zeros (container files do not shrink)");
            } catch (const Failure& e) {
                throw Failure("file " + std::to_string(number) + " (" + std::to_string(image.data(number).size()) +
                              " bytes) could not be written to " + folder + ": " + e.what());
            }
            progress.written.push_back(number);
        }
        if (folderWasThere) {
            for (unsigned number = 1; number <= kFileCount; ++number) {
                if (image.has(number)) continue;
                host.step(zvhost::READER_FUN_OPEN, "file " + std::to_string(number));
                const std::uint32_t code = host.session().openFile(number, false);
                if (code == zvhost::SUPERR_FILE_NOT_FOUND) continue;
                host.expectSuccess(code, zvhost::READER_FUN_OPEN);
                host.step(zvhost::READER_FUN_UNLINK, "file " + std::to_string(number));
                host.expectSuccess(host.session().unlink(number), zvhost::READER_FUN_UNLINK);
                progress.removed.push_back(number);
            }
        }
        compareContainer(host, folder, image);
    } catch (const Failure& e) {
        throw Failure(std::string(e.what()) + "; " + progressText(progress, folder));
    }
    notes.insert(notes.end(), padded.begin(), padded.end());
    if (!progress.removed.empty())
        notes.push_back("removed " + filesText(progress.removed) + " of " + folder + ", which the container lacks");
}

// ---------------------------------------------------------------------------------------------
// The disk side.

std::vector<std::string> directoryEntries(const std::string& directory) {
    DIR* stream = ::opendir(directory.c_str());
    if (!stream) throw Failure(systemError("cannot open the directory " + directory));
    std::vector<std::string> names;
    errno = 0;
    while (const dirent* entry = ::readdir(stream)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    const int readError = errno;
    ::closedir(stream);
    if (readError != 0) {
        errno = readError;
        throw Failure(systemError("cannot read the directory " + directory));
    }
    std::sort(names.begin(), names.end());
    return names;
}

// export writes only into a new or empty directory; checked before the token is touched.
void checkExportDirectory(const std::string& directory) {
    struct stat status {};
    if (::stat(directory.c_str(), &status) != 0) {
        if (errno == ENOENT) return;
        throw Failure(systemError("cannot use " + directory));
    }
    if (!S_ISDIR(status.st_mode)) throw Failure(directory + " exists and is not a directory");
    if (!directoryEntries(directory).empty())
        throw Failure(directory +
                      " is not empty; export writes only into a new or empty directory and never replaces a file");
}

// Makes the directory (mode 0700) when it is missing; true when it was made.
bool makeExportDirectory(const std::string& directory) {
    if (::mkdir(directory.c_str(), 0700) == 0) {
        ::chmod(directory.c_str(), 0700);
        return true;
    }
    if (errno == EEXIST) return false;
    throw Failure(systemError("cannot make the directory " + directory));
}

// The container files in a directory that export made, read before the token is touched. Names
// export does not give are refused, so that nothing there is passed over unnoticed.
void readImportDirectory(const std::string& directory, ContainerImage& image) {
    std::vector<std::string> unknown;
    for (const std::string& name : directoryEntries(directory)) {
        const unsigned number = numberOfDiskName(name);
        if (number == 0) {
            unknown.push_back(name);
            continue;
        }
        image.set(number, readDataFile(directory + "/" + name, true));
    }
    if (!unknown.empty()) {
        std::string names;
        for (const std::string& name : unknown) names += (names.empty() ? "" : ", ") + name;
        throw Failure(directory + " holds what is not a container file (" + names +
                      "); import takes only the files export makes: 1-masks ... 7-default-container");
    }
    if (image.empty()) throw Failure(directory + " holds no container files (1-masks ... 7-default-container)");
}

}  // namespace

// ---------------------------------------------------------------------------------------------

int exportContainer(Invocation& invocation) {
    const Options& options = invocation.options;
    const std::string folder = folderText(options.arguments[0]);
    const std::string directory = options.arguments[1];
    checkExportDirectory(directory);

    TokenSide side(options, invocation, "");
    PinSource pins(options.pinStdin, invocation.streams.in);
    ContainerImage image;
    std::vector<unsigned> missing, exported;
    bool madeDirectory = false;
    std::string failure;
    try {
        side.host.connect();
        const auto logIn = [&] {
            if (side.pin.empty()) {
                side.pin = pins.read("PIN: ");
                side.host.checkPinLength(side.pin, "the PIN");
            }
            side.logIn();
        };
        if (options.login) logIn();
        readContainer(side.host, folder, logIn, image, missing);
        if (image.empty()) throw Failure("the folder " + folder + " holds no container files; nothing exported");
        madeDirectory = makeExportDirectory(directory);
        for (unsigned number : image.numbers()) {
            writeNewFile(directory + "/" + kindOf(number).diskName, image.data(number));
            exported.push_back(number);
        }
    } catch (const std::exception& e) {
        failure = e.what();
        // A part of a container is no backup: what this run wrote goes again.
        for (unsigned number : exported) ::unlink((directory + "/" + kindOf(number).diskName).c_str());
        if (madeDirectory) ::rmdir(directory.c_str());
        if (!exported.empty()) failure += "; the files written so far were removed";
    }
    saveTokens({&side.target}, invocation, failure);
    for (unsigned number : missing)
        invocation.notes.push_back("file " + std::to_string(number) + " is not in " + folder + "; skipped");
    invocation.notes.push_back("exported " + filesText(exported) + " of " + folder + " (" +
                               std::to_string(image.totalSize()) + " bytes) into " + directory);
    return kExitOk;
}

int importContainer(Invocation& invocation) {
    const Options& options = invocation.options;
    const std::string directory = options.arguments[0];
    const std::string folder = folderText(options.arguments[1]);
    ContainerImage image;
    readImportDirectory(directory, image);

    TokenSide side(options, invocation, "");
    std::string failure;
    try {
        PinSource pins(options.pinStdin, invocation.streams.in);
        if (!options.noLogin) {
            side.pin = pins.read("PIN: ");
            side.host.checkPinLength(side.pin, "the PIN");
        }
        side.host.connect();
        if (!options.noLogin) side.logIn();
        const bool there = folderExists(side.host, folder);
        if (there && !options.force)
            throw Failure("the folder " + folder +
                          " is on the token already; give --force to replace its container (nothing was written)");
        writeContainer(side.host, side.target, folder, there, image, invocation.notes);
    } catch (const std::exception& e) {
        failure = e.what();
    }
    saveTokens({&side.target}, invocation, failure);
    invocation.notes.push_back("imported " + filesText(image.numbers()) + " (" + std::to_string(image.totalSize()) +
                               " bytes) into " + folder + ", read back and compared");
    return kExitOk;
}

int copyContainer(Invocation& invocation) {
    const Options& options = invocation.options;
    const std::string folder = folderText(options.arguments[0]);
    const std::string newFolder = options.arguments.size() > 1 ? folderText(options.arguments[1]) : folder;
    const bool twoTokens = options.hasDestination();
    const Options destination = destinationOptions(options);
    // A second lock on one state file would wait for ever.
    if (twoTokens && !options.virtualModel.empty() && !destination.virtualModel.empty() &&
        statePathOf(options) == statePathOf(destination))
        throw UsageError(
            "the source and the target are the same token; to copy within it, leave out the target's options and "
            "give NEWFOLDER");

    TokenSide source(options, invocation, twoTokens ? "the token copied from" : "");
    std::unique_ptr<TokenSide> other;
    if (twoTokens) other = std::make_unique<TokenSide>(destination, invocation, "the token copied to");
    TokenSide& target = other ? *other : source;
    std::vector<Target*> targets = {&source.target};
    if (other) targets.push_back(&other->target);

    ContainerImage image;
    std::vector<unsigned> missing;
    bool writing = false;
    std::string failure;
    try {
        PinSource pins(options.pinStdin, invocation.streams.in);
        if (!options.noLogin) {
            source.pin = pins.read(twoTokens ? "PIN of the token copied from: " : "PIN: ");
            if (twoTokens) target.pin = pins.read("PIN of the token copied to: ");
            source.host.checkPinLength(source.pin, twoTokens ? "the PIN of the token copied from" : "the PIN");
            if (twoTokens) target.host.checkPinLength(target.pin, "the PIN of the token copied to");
        }
        source.host.connect();
        if (twoTokens) target.host.connect();
        const bool there = folderExists(target.host, newFolder);
        if (there && !options.force)
            throw Failure("the folder " + newFolder +
                          " is on the target token already; give --force to replace its container");
        // The target's PIN is tried before anything is read, the source's when a key file needs it.
        if (!options.noLogin) target.logIn();
        source.target.note("reading " + folder + (twoTokens ? " from the token copied from" : ""));
        readContainer(
            source.host, folder,
            [&] {
                if (!options.noLogin) source.logIn();
            },
            image, missing);
        if (image.empty()) throw Failure("the folder " + folder + " holds no container files; nothing copied");
        writing = true;
        target.target.note("writing " + newFolder + (twoTokens ? " to the token copied to" : ""));
        writeContainer(target.host, target.target, newFolder, there, image, invocation.notes);
    } catch (const std::exception& e) {
        failure = e.what();
        failure += writing ? "; the source is unchanged" : "; nothing was written to the target";
    }
    saveTokens(targets, invocation, failure);
    for (unsigned number : missing)
        invocation.notes.push_back("file " + std::to_string(number) + " is not in " + folder + "; not copied");
    invocation.notes.push_back("copied " + filesText(image.numbers()) + " (" + std::to_string(image.totalSize()) +
                               " bytes) of " + folder + " to " + newFolder + (twoTokens ? " on the other token" : "") +
                               ", read back and compared");
    return kExitOk;
}

}  // namespace zvtool
