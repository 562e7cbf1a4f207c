#include "tools/transfer.h"

#include <dirent.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "host/codes.h"
#include "token/secret.h"
#include "tools/commands.h"
#include "tools/container_io.h"
#include "tools/folder_names.h"
#include "tools/host_connection.h"
#include "tools/model_names.h"
#include "tools/target.h"
#include "tools/token_view.h"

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

    // Reads the PIN: from a stream as it stands, from a person with the tries left told, which is
    // read through the token library and so needs the connect first.
    void readPin(PinSource& pins, const std::string& prompt, const std::string& pinName, std::FILE* err) {
        const std::string shown = pins.interactive() ? promptWithTries(
                                                           target, [&]() -> TokenView& { return view(); }, prompt, err)
                                                     : prompt;
        pin = pins.read(shown);
        host.checkPinLength(pin, pinName);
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
    TokenView& view() {
        if (!view_) {
            target.note("token library: applet probe");
            view_ = std::make_unique<TokenView>(target.transport(), target.model().atr());
            if (view_->chooseApplet() == 0) throw Failure("no applet on the token answered");
        }
        return *view_;
    }

    std::string name_;
    bool loggedIn_ = false;
    std::unique_ptr<TokenView> view_;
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
        const CommandSpec* command = findCommand(invocation.options.command);
        if (command && command->writes())
            saveFailure += "; what this " + invocation.options.command +
                           " wrote was not written: the state file keeps the token's files as they were before";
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

// Whether a file read back holds the data, then zeros to its end (container files do not shrink).
bool holdsData(const SecretBytes& back, const SecretBytes& data) {
    return back.size() >= data.size() && std::equal(data.begin(), data.end(), back.begin()) &&
           std::all_of(back.begin() + static_cast<long>(data.size()), back.end(),
                       [](unsigned char c) { return c == 0; });
}

// Reads every file of the image back from the folder: its data, then zeros to the file's end.
void compareContainer(HostConnection& host, const std::string& folder, const ContainerImage& image) {
    std::vector<unsigned> different;
    for (unsigned number : image.numbers()) {
        host.openFile(number, false);
        if (!holdsData(readOpenFile(host), image.data(number))) different.push_back(number);
    }
    if (!different.empty())
        throw Failure(filesText(different) + " of " + folder + " read back different from what was written");
}

// How a folder that is there differs from the container ("files 4 and 5 are missing; file 3
// differs"); empty when it holds the container file for file. logIn before the first key file.
std::string folderDifferences(HostConnection& host, const std::string& folder, const ContainerImage& image,
                              const std::function<void()>& logIn) {
    ContainerImage held;
    std::vector<unsigned> absent, missing, different, extra;
    readContainer(host, folder, logIn, held, absent);
    for (unsigned number = 1; number <= kFileCount; ++number) {
        if (image.has(number) && !held.has(number)) missing.push_back(number);
        if (image.has(number) && held.has(number) && !holdsData(held.data(number), image.data(number)))
            different.push_back(number);
        if (!image.has(number) && held.has(number)) extra.push_back(number);
    }
    std::string text;
    const auto add = [&](const std::vector<unsigned>& numbers, const char* one, const char* several) {
        if (numbers.empty()) return;
        text += (text.empty() ? "" : "; ") + filesText(numbers) + (numbers.size() == 1 ? one : several);
    };
    add(missing, " is missing", " are missing");
    add(different, " differs", " differ");
    add(extra, " is there but not in the container", " are there but not in the container");
    return text;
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

// The directory export writes into before it is whole: beside the target, so that the rename at
// the end stays on one file system; a name that says what it is, in case a run is killed.
std::string makePartialDirectory(const std::string& directory) {
    std::string path = directory;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    path += ".partial-XXXXXX";
    if (!::mkdtemp(path.data())) throw Failure(systemError("cannot make a directory beside " + directory));
    ::chmod(path.c_str(), 0700);
    return path;
}

void syncDirectory(const std::string& directory) {
    const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) throw Failure(systemError("cannot open the directory " + directory));
    const bool synced = ::fsync(fd) == 0;
    const std::string text = synced ? std::string() : systemError("cannot sync the directory " + directory);
    ::close(fd);
    if (!synced) throw Failure(text);
}

std::string parentOf(const std::string& path) {
    const std::filesystem::path parent = std::filesystem::path(path).lexically_normal().parent_path();
    return parent.empty() ? "." : parent.string();
}

// Removes a partial directory and what export wrote into it.
void removePartialDirectory(const std::string& partial) {
    std::error_code ignored;
    std::filesystem::remove_all(partial, ignored);
}

// ---------------------------------------------------------------------------------------------
// The manifest of a backup: which files export wrote, with their sizes and SHA-256, and where the
// container came from. It is written last, so a directory without one is not a whole backup.
//
//   zvtool container backup 1
//   model pro32
//   folder A1B2
//   file 1-masks 64 <SHA-256 in hexadecimal>
//   ...
//   end

constexpr const char* kManifestName = "MANIFEST";
constexpr const char* kManifestFirstLine = "zvtool container backup 1";

std::string sha256Hex(const SecretBytes& data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr) != 1)
        throw Failure("SHA-256 failed");
    std::string text;
    char hex[3];
    for (unsigned int i = 0; i < length; ++i) {
        std::snprintf(hex, sizeof hex, "%02x", digest[i]);
        text += hex;
    }
    return text;
}

std::string manifestText(const ContainerImage& image, const std::string& model, const std::string& folder) {
    std::string text = std::string(kManifestFirstLine) + "\nmodel " + model + "\nfolder " + folder + "\n";
    for (unsigned number : image.numbers())
        text += std::string("file ") + kindOf(number).diskName + " " + std::to_string(image.data(number).size()) + " " +
                sha256Hex(image.data(number)) + "\n";
    return text + "end\n";
}

struct ManifestEntry {
    std::size_t size = 0;
    std::string digest;
    bool listed = false;
};

struct Manifest {
    std::string model;
    std::string folder;
    ManifestEntry files[kFileCount];
};

// Parses a manifest; throws Failure with what is wrong in it.
Manifest parseManifest(const std::string& text, const std::string& path) {
    Manifest manifest;
    std::istringstream lines(text);
    std::string line;
    const auto wrong = [&](const std::string& what) {
        return Failure(path + " is not a manifest zvtool wrote: " + what);
    };
    if (!std::getline(lines, line) || line != kManifestFirstLine)
        throw wrong("its first line is not '" + std::string(kManifestFirstLine) + "'");
    bool ended = false;
    while (std::getline(lines, line)) {
        if (ended) throw wrong("there is more after its end");
        std::istringstream words(line);
        std::string key;
        words >> key;
        if (key == "end") {
            ended = true;
        } else if (key == "model") {
            words >> manifest.model;
        } else if (key == "folder") {
            words >> manifest.folder;
        } else if (key == "file") {
            std::string name, digest;
            long long size = -1;
            words >> name >> size >> digest;
            const unsigned number = numberOfDiskName(name);
            if (number == 0 || size < 0 || static_cast<unsigned long long>(size) > kMostFileSize || digest.size() != 64)
                throw wrong("the line '" + line + "'");
            ManifestEntry& entry = manifest.files[number - 1];
            if (entry.listed) throw wrong(name + " is listed twice");
            entry = {static_cast<std::size_t>(size), digest, true};
        } else {
            throw wrong("the line '" + line + "'");
        }
    }
    if (!ended) throw wrong("it ends before its last line (end)");
    return manifest;
}

// Checks the files read from a backup against its manifest; throws Failure naming each file that
// is missing, extra, or different.
void checkAgainstManifest(const Manifest& manifest, const ContainerImage& image, const std::string& directory) {
    std::vector<std::string> problems;
    for (unsigned number = 1; number <= kFileCount; ++number) {
        const ManifestEntry& entry = manifest.files[number - 1];
        const std::string name = kindOf(number).diskName;
        if (entry.listed && !image.has(number)) {
            problems.push_back(name + " is missing");
        } else if (!entry.listed && image.has(number)) {
            problems.push_back(name + " is not in the manifest");
        } else if (entry.listed && image.data(number).size() != entry.size) {
            problems.push_back(name + " has " + std::to_string(image.data(number).size()) +
                               " bytes, the manifest says " + std::to_string(entry.size));
        } else if (entry.listed && sha256Hex(image.data(number)) != entry.digest) {
            problems.push_back(name + " differs from its SHA-256 in the manifest");
        }
    }
    if (problems.empty()) return;
    std::string text;
    for (const std::string& problem : problems) text += (text.empty() ? "" : "; ") + problem;
    throw Failure(directory + " does not match its manifest (" + text +
                  "): it is not the backup export wrote; nothing was written (--no-manifest imports it as it is)");
}

// The container files in a directory that export made, read before the token is touched. Names
// export does not give are refused, so that nothing there is passed over unnoticed.
std::string readImportDirectory(const std::string& directory, ContainerImage& image, bool checkManifest) {
    std::vector<std::string> unknown;
    bool hasManifest = false;
    for (const std::string& name : directoryEntries(directory)) {
        if (name == kManifestName) {
            hasManifest = true;
            continue;
        }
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
    if (!checkManifest) return {};
    if (!hasManifest)
        throw Failure(directory + " has no " + kManifestName +
                      ": it is not a whole backup (export writes its manifest last, so a stopped export leaves "
                      "none); nothing was written (--no-manifest imports it as it is)");
    const std::string path = directory + "/" + kManifestName;
    const SecretBytes text = readDataFile(path, true);
    const Manifest manifest = parseManifest(std::string(text.begin(), text.end()), path);
    checkAgainstManifest(manifest, image, directory);
    return "the backup holds folder " + manifest.folder + " of a " + manifest.model + " token";
}

}  // namespace

// ---------------------------------------------------------------------------------------------

int exportContainer(Invocation& invocation) {
    const Options& options = invocation.options;
    const std::string folder = folderText(options.arguments[0]);
    const std::string directory = options.arguments[1];
    checkExportDirectory(directory);

    TokenSide side(options, invocation, "");
    checkFolderName(containerFamily(side.target), parseFolderName(folder));
    PinSource pins(options.pinStdin, invocation.streams.in);
    ContainerImage image;
    std::vector<unsigned> missing, exported;
    std::string partial;
    std::string failure;
    try {
        side.host.connect();
        const auto logIn = [&] {
            if (side.pin.empty()) side.readPin(pins, "PIN: ", "the PIN", invocation.streams.err);
            side.logIn();
        };
        if (options.login) logIn();
        readContainer(side.host, folder, logIn, image, missing);
        if (image.empty()) throw Failure("the folder " + folder + " holds no container files; nothing exported");
        // Written whole or not at all: into a directory beside the target, renamed at the end.
        partial = makePartialDirectory(directory);
        for (unsigned number : image.numbers()) {
            writeNewFile(partial + "/" + kindOf(number).diskName, image.data(number));
            exported.push_back(number);
            testKillPoint("export-file-" + std::to_string(number));
        }
        const std::string manifest = manifestText(image, shortName(side.target.model()), folder);
        writeNewFile(partial + "/" + kManifestName, SecretBytes(bytes(manifest.begin(), manifest.end())));
        testKillPoint("export-manifest");
        syncDirectory(partial);
        // A new or empty directory: rename takes an empty directory's place.
        if (::rename(partial.c_str(), directory.c_str()) != 0)
            throw Failure(systemError("cannot rename " + partial + " to " + directory));
        partial.clear();
        syncDirectory(parentOf(directory));
    } catch (const std::exception& e) {
        failure = e.what();
        // A part of a container is no backup: what this run wrote goes again.
        if (!partial.empty()) removePartialDirectory(partial);
        if (!exported.empty()) failure += "; nothing was exported (the files written so far were removed)";
    }
    saveTokens({&side.target}, invocation, failure);
    for (unsigned number : missing)
        invocation.notes.push_back("file " + std::to_string(number) + " is not in " + folder + "; skipped");
    invocation.notes.push_back("exported " + filesText(exported) + " of " + folder + " (" +
                               std::to_string(image.totalSize()) + " bytes) into " + directory + ", with its " +
                               kManifestName + " (sizes and SHA-256)");
    return kExitOk;
}

int importContainer(Invocation& invocation) {
    const Options& options = invocation.options;
    const std::string directory = options.arguments[0];
    const std::string folder = folderText(options.arguments[1]);
    ContainerImage image;
    const std::string origin = readImportDirectory(directory, image, !options.noManifest);

    TokenSide side(options, invocation, "");
    checkFolderName(containerFamily(side.target), parseFolderName(folder));
    bool alreadyThere = false;
    std::string failure;
    try {
        PinSource pins(options.pinStdin, invocation.streams.in);
        // A PIN from a stream is read first, so that a missing one sends nothing; a person is asked
        // after the connect, told the tries left.
        const bool askAfterConnect = !options.noLogin && pins.interactive();
        if (!options.noLogin && !askAfterConnect) side.readPin(pins, "PIN: ", "the PIN", invocation.streams.err);
        side.host.connect();
        if (askAfterConnect) side.readPin(pins, "PIN: ", "the PIN", invocation.streams.err);
        if (!options.noLogin) side.logIn();
        const bool there = folderExists(side.host, folder);
        if (there && !options.force) {
            // A folder an interrupted import left looks whole: it is compared, file for file.
            const std::string differences = folderDifferences(side.host, folder, image, [&] {
                if (!options.noLogin) side.logIn();
            });
            if (!differences.empty())
                throw Failure("the folder " + folder + " is on the token already and does not hold this container (" +
                              differences + "); give --force to replace its container (nothing was written)");
            alreadyThere = true;
        } else {
            writeContainer(side.host, side.target, folder, there, image, invocation.notes);
        }
    } catch (const std::exception& e) {
        failure = e.what();
    }
    saveTokens({&side.target}, invocation, failure);
    if (!origin.empty()) invocation.notes.push_back(origin + "; its files match the manifest");
    if (alreadyThere) {
        invocation.notes.push_back("the folder " + folder +
                                   " already holds this container, file for file; nothing was written");
        return kExitOk;
    }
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
    checkFolderName(containerFamily(source.target), parseFolderName(folder),
                    twoTokens ? "the token copied from" : "this token");
    checkFolderName(containerFamily(target.target), parseFolderName(newFolder),
                    twoTokens ? "the token copied to" : "this token");
    std::vector<Target*> targets = {&source.target};
    if (other) targets.push_back(&other->target);

    ContainerImage image;
    std::vector<unsigned> missing;
    bool writing = false, alreadyThere = false;
    std::string failure;
    try {
        PinSource pins(options.pinStdin, invocation.streams.in);
        // A PIN from a stream is read first, so that a missing one sends nothing; a person is asked
        // after the connect, told the tries left.
        const auto readPins = [&] {
            source.readPin(pins, twoTokens ? "PIN of the token copied from: " : "PIN: ",
                           twoTokens ? "the PIN of the token copied from" : "the PIN", invocation.streams.err);
            if (twoTokens)
                target.readPin(pins, "PIN of the token copied to: ", "the PIN of the token copied to",
                               invocation.streams.err);
        };
        const bool askAfterConnect = !options.noLogin && pins.interactive();
        if (!options.noLogin && !askAfterConnect) readPins();
        source.host.connect();
        if (twoTokens) target.host.connect();
        if (askAfterConnect) readPins();
        const bool there = folderExists(target.host, newFolder);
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
        if (there && !options.force) {
            // A folder an interrupted copy left looks whole: it is compared, file for file.
            const std::string differences = folderDifferences(target.host, newFolder, image, [&] {
                if (!options.noLogin) target.logIn();
            });
            if (!differences.empty())
                throw Failure("the folder " + newFolder +
                              " is on the target token already and does not hold this container (" + differences +
                              "); give --force to replace its container");
            alreadyThere = true;
        }
        if (!alreadyThere) {
            writing = true;
            target.target.note("writing " + newFolder + (twoTokens ? " to the token copied to" : ""));
            writeContainer(target.host, target.target, newFolder, there, image, invocation.notes);
        }
    } catch (const std::exception& e) {
        failure = e.what();
        failure += writing ? "; the source is unchanged" : "; nothing was written to the target";
    }
    saveTokens(targets, invocation, failure);
    if (alreadyThere) {
        invocation.notes.push_back("the folder " + newFolder + (twoTokens ? " on the other token" : "") +
                                   " already holds the container of " + folder +
                                   ", file for file; nothing was written");
        return kExitOk;
    }
    for (unsigned number : missing)
        invocation.notes.push_back("file " + std::to_string(number) + " is not in " + folder + "; not copied");
    invocation.notes.push_back("copied " + filesText(image.numbers()) + " (" + std::to_string(image.totalSize()) +
                               " bytes) of " + folder + " to " + newFolder + (twoTokens ? " on the other token" : "") +
                               ", read back and compared");
    return kExitOk;
}

}  // namespace zvtool
