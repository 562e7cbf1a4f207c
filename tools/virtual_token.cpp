/*
 * Keeps a virtual card's state in a file for the length of a run, and holds an exclusive flock on
 * that file so two runs cannot use it at once. The VirtualToken constructor locks the path
 * (creating the file, and its directory if allowed), makes a temporary file beside it, then loads
 * the state or makes a fresh card with a random serial. save() serialises the card and writes only
 * when its SHA-256 differs from the last saved one; the bytes go into the temporary file, which
 * takes the lock and is renamed over the state file. Every open token is kept in a process-wide
 * list, and while that list is not empty the tries observer saves all of them. When a state cannot
 * be loaded, load() works out whether the file holds another model, another applet set, a damaged
 * state or no state at all, and says so.
 */
#include "tools/virtual_token.h"

#include <dirent.h>
#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "sim/registry.h"
#include "sim/security_state.h"
#include "tools/model_names.h"

namespace zvtool {

namespace {

// A state larger than this is no state of a virtual card.
constexpr std::size_t kMostStateFile = 16u << 20;
// How long a run waits for another zvtool that holds the state file.
constexpr std::chrono::seconds kLockWait{60};
// Number of leading bytes that rowOfMagic compares with a fresh card's saved state to tell which
// row a state belongs to.
constexpr std::size_t kMagicLength = 8;
// A state ends with the SHA-256 of everything before it, so these are its last 32 bytes.
constexpr std::size_t kDigestLength = 32;

// Must run right after the failing call, before anything else can change errno.
std::string systemReason() { return std::strerror(errno); }

// A bare name such as "a.token" has an empty parent, so "." is returned; "/x/a.token" gives "/x".
std::string directoryOf(const std::string& path) {
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    return parent.empty() ? "." : parent.string();
}

std::string baseName(const std::string& path) { return std::filesystem::path(path).filename().string(); }

// OPENSSL_cleanse overwrites the bytes in a way that cannot be optimised away before the vector is
// emptied.
void wipe(zvsim::bytes& data) {
    if (!data.empty()) OPENSSL_cleanse(data.data(), data.size());
    data.clear();
}

// write may take only part of the buffer, so this loops; EINTR retries, and any other failure or a
// zero write returns false with errno left for the caller.
bool writeAll(int fd, const zvsim::bytes& data) {
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t written = ::write(fd, data.data() + done, data.size() - done);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        done += static_cast<std::size_t>(written);
    }
    return true;
}

// The whole file behind fd, bounded.
zvsim::bytes readAll(int fd, const std::string& path) {
    // The size comes from fstat and is checked against the 16 MiB bound before the buffer is
    // allocated.
    struct stat status {};
    if (::fstat(fd, &status) != 0) throw StateFileError("cannot read the state file " + path + ": " + systemReason());
    if (static_cast<std::uintmax_t>(status.st_size) > kMostStateFile)
        throw StateFileError("the state file " + path + " is too large to be a token's state");
    zvsim::bytes data(static_cast<std::size_t>(status.st_size));
    std::size_t done = 0;
    while (done < data.size()) {
        // pread reads at an explicit offset, so the descriptor's file position is never moved.
        const ssize_t got = ::pread(fd, data.data() + done, data.size() - done, static_cast<off_t>(done));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            wipe(data);
            throw StateFileError("cannot read the state file " + path + ": " + systemReason());
        }
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    // If the file got shorter while it was read, the zero read ends the loop and only the bytes
    // actually read are kept.
    data.resize(done);
    return data;
}

bool digestMatches(const zvsim::bytes& state) {
    // A state needs at least 8 magic bytes, 2 more bytes and the 32-byte digest, 42 bytes in all;
    // anything shorter counts as not matching.
    if (state.size() < kMagicLength + 2 + kDigestLength) return false;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    const std::size_t body = state.size() - kDigestLength;
    if (EVP_Digest(state.data(), body, digest, &length, EVP_sha256(), nullptr) != 1 || length != kDigestLength)
        return false;
    return std::memcmp(digest, state.data() + body, kDigestLength) == 0;
}

// The registry row whose saved states begin like this one, learnt from a fresh card of each row.
const zvsim::VirtualCardRow* rowOfMagic(const zvsim::bytes& state) {
    // Each row saves a fresh card with an empty serial, and its first 8 bytes are compared with
    // the state's; a row whose fresh or save throws is skipped, and the first match wins.
    if (state.size() < kMagicLength) return nullptr;
    for (const zvsim::VirtualCardRow& row : zvsim::virtualCards()) {
        try {
            zvsim::bytes sample = row.save(*row.fresh({}));
            const bool same = sample.size() >= kMagicLength &&
                              std::equal(sample.begin(), sample.begin() + kMagicLength, state.begin());
            wipe(sample);
            if (same) return &row;
        } catch (const std::exception&) {}
    }
    return nullptr;
}

// On a digest failure the result is empty; an empty saved digest never equals a new one, so the
// next save() writes.
zvsim::bytes digestOf(const zvsim::bytes& state) {
    zvsim::bytes digest(kDigestLength);
    unsigned int length = 0;
    if (EVP_Digest(state.data(), state.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1) digest.clear();
    return digest;
}

// The virtual tokens open in this process: a change of a PIN's tries on any card saves them all
// before that card answers (the change cannot tell which card it is on; a run has one or two).
std::vector<VirtualToken*>& openTokens() {
    // Raw pointers: each VirtualToken adds itself in its constructor and removes itself in its
    // destructor.
    static std::vector<VirtualToken*> tokens;
    return tokens;
}

// Tokens save in the order they were opened; one that throws stops the saves after it.
void saveOpenTokens() {
    for (VirtualToken* token : openTokens()) token->save();
}

std::string moveAsideHint(const std::string& path) {
    return "; move it aside (mv " + path + " " + path +
           ".damaged) to start a fresh token, or choose another with --state";
}

}  // namespace

// True when the model has a default row, the one findVirtualCard picks with no applet set.
bool hasVirtualToken(const zvhost::ModelInfo& model) { return zvsim::findVirtualCard(model.handleFunction) != nullptr; }

// Each model with a default row is listed by its short name, followed by "name:applets" for each
// other row with the same handle function; for example "m, m:x". If no model has one, the text is
// "none in this build".
std::string virtualModelList() {
    std::string list;
    for (const zvhost::ModelInfo& model : zvhost::kModels) {
        if (!hasVirtualToken(model)) continue;
        if (!list.empty()) list += ", ";
        list += shortName(model);
        std::string others;
        for (const zvsim::VirtualCardRow& row : zvsim::virtualCards()) {
            // Skips rows of other models and the default row, which is already listed by its bare
            // name.
            if (row.handleFunction != std::string(model.handleFunction) ||
                &row == zvsim::findVirtualCard(row.handleFunction))
                continue;
            others += (others.empty() ? "" : ", ") + shortName(model) + ":" + row.applets;
        }
        if (!others.empty()) list += ", " + others;
    }
    return list.empty() ? "none in this build" : list;
}

const zvsim::VirtualCardRow* findVirtualToken(const zvhost::ModelInfo& model, const std::string& applets) {
    return zvsim::findVirtualCard(model.handleFunction, applets);
}

// The file lives under XDG_DATA_HOME, or HOME/.local/share when that is unset or empty, as
// zvtool/<short>.token; a non-default applet set gives zvtool/<short>-<applets>.token.
std::string defaultStatePath(const zvhost::ModelInfo& model, const std::string& applets) {
    std::filesystem::path base;
    if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data) {
        base = data;
    } else if (const char* home = std::getenv("HOME"); home && *home) {
        base = std::filesystem::path(home) / ".local" / "share";
    } else {
        throw std::runtime_error("neither XDG_DATA_HOME nor HOME is set; choose a state file with --state");
    }
    const zvsim::VirtualCardRow* row = findVirtualToken(model, applets);
    // Naming the default applet set explicitly still counts as the default, so it maps to the same
    // file as naming none.
    const bool isDefault = applets.empty() || row == zvsim::findVirtualCard(model.handleFunction);
    return (base / "zvtool" / (shortName(model) + (isDefault ? "" : "-" + applets) + ".token")).string();
}

// Reads the file once, without taking the lock, and tries every row's load. The first row that
// loads it and reports a known model gives "short", or "short:applets" for a non-default row.
std::string virtualChoiceOfStateFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw StateFileError("cannot open the state file " + path + ": " + systemReason() +
                             "; to make a new token there, name its model with --virtual MODEL");
    zvsim::bytes state;
    try {
        state = readAll(fd, path);
    } catch (...) {
        ::close(fd);
        throw;
    }
    ::close(fd);
    // The order of virtualCards() decides which row claims a state that more than one row can
    // load.
    for (const zvsim::VirtualCardRow& row : zvsim::virtualCards()) {
        std::unique_ptr<zvsim::Token> card;
        try {
            card = row.load(state);
        } catch (const std::exception&) {
            continue;
        }
        const char* held = row.modelOf(*card);
        const zvhost::ModelInfo* model = held ? zvhost::findModel(held) : nullptr;
        if (!model) continue;
        wipe(state);
        const bool isDefault = &row == zvsim::findVirtualCard(model->handleFunction);
        return shortName(*model) + (isDefault ? "" : std::string(":") + row.applets);
    }
    wipe(state);
    throw StateFileError("the state file " + path + " holds no token this zvtool knows" +
                         " (empty, damaged or not a state file); name the model with --virtual MODEL");
}

// Order matters: the lock is taken before the temporary file is made, because removeLeftovers
// deletes every other temporary file and counts on each live run making its own only while it
// holds the lock.
VirtualToken::VirtualToken(const zvhost::ModelInfo& model, std::string path, const std::string& applets,
                           bool makeDirectory, std::FILE* notices)
    : path_(std::move(path)) {
    row_ = findVirtualToken(model, applets);
    if (!row_)
        throw std::runtime_error("there is no virtual token for the model " + shortName(model) +
                                 " (virtual tokens: " + virtualModelList() + ")");
    const std::string directory = directoryOf(path_);
    struct stat status {};
    // A missing directory is made only when makeDirectory is set; create_directories may make
    // parents too, but only the innermost directory is set to 0700.
    if (::stat(directory.c_str(), &status) != 0) {
        if (!makeDirectory) throw StateFileError("the directory " + directory + " of the state file does not exist");
        std::error_code error;
        std::filesystem::create_directories(directory, error);
        if (error) throw StateFileError("cannot make the directory " + directory + ": " + error.message());
        ::chmod(directory.c_str(), 0700);
    }
    // Loading sets the tries of the card's PINs: no save while it runs.
    std::function<void()> observer = zvsim::setTriesObserver({});
    try {
        lock(notices);
        try {
            prepareTemporary();
        } catch (const StateFileError& e) {
            // A token in a directory this user may not write is still there to be looked at;
            // the first save that has something to keep says why it cannot.
            if (errno != EACCES && errno != EROFS && errno != EPERM) throw;
            writeProblem_ = e.what();
        }
        // load fills card_ or throws, so once construction finishes card_ is never null.
        load(model);
        zvsim::setTriesObserver(std::move(observer));
    } catch (...) {
        zvsim::setTriesObserver(std::move(observer));
        if (temporaryFd_ >= 0) {
            ::unlink(temporaryPath_.c_str());
            ::close(temporaryFd_);
        }
        if (lockFd_ >= 0) {
            if (createdFile_) ::unlink(path_.c_str());
            ::close(lockFd_);
        }
        throw;
    }
    // The digest is taken from a re-save after reset, not from the file's bytes, so a run that
    // leaves the card as reset writes nothing.
    card_->reset();
    // A fresh card has no saved digest, so its first save always writes.
    if (!fresh_) {
        zvsim::bytes state = row_->save(*card_);
        savedDigest_ = digestOf(state);
        wipe(state);
    }
    openTokens().push_back(this);
    // Only the first open token installs the observer; the destructor of the last one removes it.
    if (openTokens().size() == 1) zvsim::setTriesObserver(saveOpenTokens);
}

VirtualToken::~VirtualToken() {
    // A file this run made for a fresh token and never saved into goes again.
    if (fresh_ && createdFile_ && lockFd_ >= 0) ::unlink(path_.c_str());
    // The token is removed from the list before anything is closed, so the observer cannot reach a
    // token being destroyed.
    std::vector<VirtualToken*>& tokens = openTokens();
    tokens.erase(std::remove(tokens.begin(), tokens.end(), this), tokens.end());
    if (tokens.empty()) zvsim::setTriesObserver({});
    if (temporaryFd_ >= 0) {
        ::unlink(temporaryPath_.c_str());
        ::close(temporaryFd_);
    }
    // Closing the descriptor releases the flock.
    if (lockFd_ >= 0) ::close(lockFd_);
}

zvsim::VirtualCard& VirtualToken::card() { return *card_; }
const zvsim::VirtualCardRow& VirtualToken::row() const { return *row_; }

namespace {

// Who holds the lock on the open file fd, as the kernel's lock table tells it: "zvtool serve (pid
// 123)", "zvtool (pid 123)", another program by its name, or "another zvtool" when the table does
// not say.
std::string lockHolder(int fd) {
    // A lock on a file is listed in /proc/locks as major:minor:inode, with the device numbers in
    // hex and the inode in decimal; device 253:1 with inode 123456 gives "fd:01:123456".
    struct stat file {};
    if (::fstat(fd, &file) != 0) return "another zvtool";
    std::ifstream locks("/proc/locks");
    std::string line;
    char device[32];
    std::snprintf(device, sizeof device, "%02x:%02x:%llu", major(file.st_dev), minor(file.st_dev),
                  static_cast<unsigned long long>(file.st_ino));
    while (std::getline(locks, line)) {
        // "1: FLOCK  ADVISORY  WRITE 4242 fd:01:123456 0 EOF"
        std::istringstream fields(line);
        std::string number, kind, mode, access, pid, where;
        // Only FLOCK lines on this file count; if /proc/locks cannot be read, no line matches and
        // the answer is "another zvtool".
        if (!(fields >> number >> kind >> mode >> access >> pid >> where) || kind != "FLOCK" || where != device)
            continue;
        std::ifstream commandLine("/proc/" + pid + "/cmdline");
        std::string program, argument;
        std::getline(commandLine, program, '\0');
        // With no '/', rfind gives npos and npos + 1 wraps to 0, so the whole name is kept.
        program = program.substr(program.rfind('/') + 1);
        // cmdline is NUL-separated, and its first field is the program.
        if (program != "zvtool") return (program.empty() ? std::string("a process") : program) + " (pid " + pid + ")";
        bool serving = false;
        while (std::getline(commandLine, argument, '\0')) serving = serving || argument == "serve";
        return std::string(serving ? "zvtool serve" : "zvtool") + " (pid " + pid + ")";
    }
    return "another zvtool";
}

}  // namespace

// The lock lives on the state file itself. A save renames a new file over it, so a run that got
// the lock on a file that has since been replaced opens the path again.
void VirtualToken::lock(std::FILE* notices) {
    // The lock is retried every 5 ms until the 60-second deadline, and the waiting notice is
    // printed at most once per call.
    const auto giveUp = std::chrono::steady_clock::now() + kLockWait;
    bool announced = false;
    while (true) {
        struct stat before {};
        // Whether the path existed is checked before the open with O_CREAT, so createdFile_ is
        // true only when this open made the file.
        const bool existed = ::stat(path_.c_str(), &before) == 0;
        int fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        // A state file this user may only read: it can still be looked at.
        if (fd < 0 && (errno == EACCES || errno == EROFS)) fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) throw StateFileError("cannot open the state file " + path_ + ": " + systemReason());
        // EINTR retries at once; EWOULDBLOCK means another process holds the lock; any other error
        // gives up.
        while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            if (errno != EWOULDBLOCK && errno != EINTR) {
                const std::string reason = systemReason();
                ::close(fd);
                throw StateFileError("cannot lock the state file " + path_ + ": " + reason);
            }
            // A serving zvtool keeps the lock until it is stopped, so its message does not ask the
            // user to wait for it.
            if (std::chrono::steady_clock::now() >= giveUp) {
                const std::string holder = lockHolder(fd);
                ::close(fd);
                throw StateFileError("the state file " + path_ + " stays in use by " + holder +
                                     (holder.rfind("zvtool serve", 0) == 0 ? ", which holds it until it is stopped"
                                                                           : "; try again when it has finished"));
            }
            if (!announced && notices) {
                const std::string holder = lockHolder(fd);
                std::fprintf(notices, "zvtool: waiting for %s that is using %s%s\n", holder.c_str(), path_.c_str(),
                             holder.rfind("zvtool serve", 0) == 0 ? " (serve holds it until it is stopped)" : "");
                std::fflush(notices);
                announced = true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        struct stat held {
        }, current{};
        // Another run's save can rename a new file over the path while this one waits. The lock is
        // then held on the old, unlinked inode, and the device/inode mismatch sends the loop back
        // to open the path again.
        if (::fstat(fd, &held) == 0 && ::stat(path_.c_str(), &current) == 0 && held.st_dev == current.st_dev &&
            held.st_ino == current.st_ino) {
            lockFd_ = fd;
            createdFile_ = !existed;
            return;
        }
        ::close(fd);  // replaced meanwhile: lock the new file
    }
}

// mkostemp fills in XXXXXX, for example "a.token.tmp.Ab3dEf", beside the state file so the later
// rename stays within one filesystem.
void VirtualToken::prepareTemporary() {
    std::string pattern = path_ + ".tmp.XXXXXX";
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) throw StateFileError("cannot write the state file " + path_ + " (its directory): " + systemReason());
    ::fchmod(fd, 0600);
    temporaryFd_ = fd;
    temporaryPath_ = pattern;
}

void VirtualToken::load(const zvhost::ModelInfo& model) {
    // Reads through the locked descriptor, so the bytes are those of the file this run holds.
    zvsim::bytes state = readAll(lockFd_, path_);
    // An empty file that this run did not create is refused, but one it just created becomes a
    // fresh token.
    if (state.empty() && !createdFile_)
        throw StateFileError("the state file " + path_ +
                             " is empty: it holds no token (a run stopped before its first save leaves such a "
                             "file); remove it (rm " +
                             path_ + ") to start a fresh token, or choose another with --state");
    if (state.empty()) {
        // The fresh card gets a random serial of the row's serialLength bytes.
        zvsim::bytes serial(row_->serialLength);
        if (RAND_bytes(serial.data(), static_cast<int>(serial.size())) != 1)
            throw StateFileError("no random bytes for the serial number of a fresh token");
        card_ = row_->fresh(serial);
        fresh_ = true;
        return;
    }
    std::string failure;
    try {
        card_ = row_->load(state);
    } catch (const std::exception& e) {
        failure = e.what();
    }
    if (card_) {
        wipe(state);
        const char* held = row_->modelOf(*card_);
        // A state that loads is accepted only if the card reports the requested model's handle
        // function.
        if (held && std::strcmp(held, model.handleFunction) == 0) return;
        const zvhost::ModelInfo* heldModel = held ? zvhost::findModel(held) : nullptr;
        card_.reset();
        throw StateFileError("the state file " + path_ + " holds a " +
                             (heldModel ? shortName(*heldModel) : std::string("another model")) + " token, not a " +
                             shortName(model));
    }
    // A sound state of the same model with another applet set: the applet sets tell them apart.
    for (const zvsim::VirtualCardRow& other : zvsim::virtualCards()) {
        if (&other == row_ || std::strcmp(other.handleFunction, row_->handleFunction) != 0) continue;
        try {
            other.load(state);
        } catch (const std::exception&) {
            continue;
        }
        wipe(state);
        throw StateFileError("the state file " + path_ + " holds a " + shortName(model) + ":" + other.applets +
                             " token, not a " + shortName(model) + ":" + row_->applets +
                             " (the applets of a token are fixed when it is made)");
    }
    const zvsim::VirtualCardRow* family = rowOfMagic(state);
    std::string text;
    if (!family) {
        text = "the state file " + path_ + " is not a zvtool state file" + moveAsideHint(path_);
    } else if (!digestMatches(state)) {
        text = "the state file " + path_ + " is damaged: digest does not match" + moveAsideHint(path_);
    } else if (family != row_) {
        // A sound state of another family.
        std::string other = family->model;
        try {
            std::unique_ptr<zvsim::Token> card = family->load(state);
            if (const char* held = family->modelOf(*card))
                if (const zvhost::ModelInfo* heldModel = zvhost::findModel(held)) other = shortName(*heldModel);
        } catch (const std::exception&) {}
        std::string wanted = shortName(model);
        // The same model with other applets: the applets tell them apart.
        if (other == wanted) {
            other += std::string(":") + family->applets;
            wanted += std::string(":") + row_->applets;
        }
        text = "the state file " + path_ + " holds a " + other + " token, not a " + wanted;
    } else {
        text = "the state file " + path_ + " is damaged: " + failure + moveAsideHint(path_);
    }
    wipe(state);
    throw StateFileError(text);
}

// Serialises the card, and writes only if the SHA-256 of the result differs from the last one
// saved; otherwise it just tidies.
void VirtualToken::save() {
    zvsim::bytes state;
    try {
        state = row_->save(*card_);
    } catch (const std::exception& e) {
        throw StateFileError("cannot save the token to " + path_ + ": " + e.what());
    }
    if (!savedDigest_.empty() && digestOf(state) == savedDigest_) {
        wipe(state);
        tidy();
        return;
    }
    write(state);
}

// What a save does besides writing, for a run that has nothing to write: the file made 0600
// again, and the temporary files of killed runs removed (once per run; a read-only directory
// keeps them).
void VirtualToken::tidy() {
    // tidied_ limits this to once per run, even if the observer saves many times.
    if (tidied_) return;
    tidied_ = true;
    struct stat status {};
    // Only the permission bits are compared, so a file whose mode was widened goes back to 0600.
    if (::fstat(lockFd_, &status) == 0 && (status.st_mode & 0777) != 0600) ::fchmod(lockFd_, 0600);
    removeLeftovers();
}

// Unlinks each entry in the state file's directory whose name starts with "<base>.tmp", except
// this run's own temporary file; unlink failures are ignored, and a directory that cannot be
// opened is left alone.
void VirtualToken::removeLeftovers() {
    const std::string directory = directoryOf(path_);
    const std::string prefix = baseName(path_) + ".tmp";
    const std::string own = baseName(temporaryPath_);
    if (DIR* entries = ::opendir(directory.c_str())) {
        while (const dirent* entry = ::readdir(entries)) {
            const std::string name = entry->d_name;
            if (name.compare(0, prefix.size(), prefix) == 0 && name != own) ::unlink((directory + "/" + name).c_str());
        }
        ::closedir(entries);
    }
}

// Writes the state (then wiped) into the temporary file and renames it over the state file.
void VirtualToken::write(zvsim::bytes& state) {
    // The temporary file is missing if the constructor could not make it, and after each
    // successful write, which hands it over; a new one is made here.
    if (temporaryFd_ < 0) {
        try {
            prepareTemporary();
        } catch (...) {
            wipe(state);
            throw;
        }
    }
    // The digest is computed before the state is wiped; it becomes savedDigest_ only after the
    // rename succeeds.
    zvsim::bytes digest = digestOf(state);
    // ftruncate clears what an earlier failed write left in a temporary file that is reused; fsync
    // puts the data on disk before the rename can make it visible.
    const bool written =
        ::ftruncate(temporaryFd_, 0) == 0 && writeAll(temporaryFd_, state) && ::fsync(temporaryFd_) == 0;
    // errno is captured before wipe and the message's string building can change it.
    const std::string writeReason = written ? std::string() : systemReason();
    wipe(state);
    if (!written) throw StateFileError("cannot save the token to " + path_ + ": " + writeReason);
    // The new file carries the lock before it takes the state file's place.
    if (::flock(temporaryFd_, LOCK_EX | LOCK_NB) != 0 || ::rename(temporaryPath_.c_str(), path_.c_str()) != 0)
        throw StateFileError("cannot save the token to " + path_ + ": " + systemReason());
    ::close(lockFd_);
    // Closing the old descriptor drops the lock on the now-unlinked inode; runs waiting there see
    // the inode mismatch in lock() and reopen the path.
    lockFd_ = temporaryFd_;
    temporaryFd_ = -1;
    temporaryPath_.clear();
    const std::string directory = directoryOf(path_);
    // Syncing the directory makes the rename itself survive a crash.
    if (const int directoryFd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); directoryFd >= 0) {
        ::fsync(directoryFd);
        ::close(directoryFd);
    }
    // Temporary files of runs that were killed before their save: no live run holds one, since
    // each makes its own only while it holds the lock.
    removeLeftovers();
    // A saved file must outlive the run, so the destructor no longer unlinks it.
    fresh_ = false;
    savedDigest_ = std::move(digest);
}

}  // namespace zvtool
