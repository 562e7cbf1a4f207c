#include "tools/virtual_token.h"

#include <dirent.h>
#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "sim/registry.h"
#include "tools/model_names.h"

namespace zvtool {

namespace {

// A state larger than this is no state of a virtual card.
constexpr std::size_t kMostStateFile = 16u << 20;
// How long a run waits for another zvtool that holds the state file.
constexpr std::chrono::seconds kLockWait{60};
constexpr std::size_t kMagicLength = 8;
constexpr std::size_t kDigestLength = 32;

std::string systemReason() { return std::strerror(errno); }

std::string directoryOf(const std::string& path) {
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    return parent.empty() ? "." : parent.string();
}

std::string baseName(const std::string& path) { return std::filesystem::path(path).filename().string(); }

void wipe(zvsim::bytes& data) {
    if (!data.empty()) OPENSSL_cleanse(data.data(), data.size());
    data.clear();
}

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
    struct stat status {};
    if (::fstat(fd, &status) != 0) throw StateFileError("cannot read the state file " + path + ": " + systemReason());
    if (static_cast<std::uintmax_t>(status.st_size) > kMostStateFile)
        throw StateFileError("the state file " + path + " is too large to be a token's state");
    zvsim::bytes data(static_cast<std::size_t>(status.st_size));
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t got = ::pread(fd, data.data() + done, data.size() - done, static_cast<off_t>(done));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            wipe(data);
            throw StateFileError("cannot read the state file " + path + ": " + systemReason());
        }
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    data.resize(done);
    return data;
}

bool digestMatches(const zvsim::bytes& state) {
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

std::string moveAsideHint(const std::string& path) {
    return "; move it aside (mv " + path + " " + path +
           ".damaged) to start a fresh token, or choose another with --state";
}

}  // namespace

bool hasVirtualToken(const zvhost::ModelInfo& model) { return zvsim::findVirtualCard(model.handleFunction) != nullptr; }

std::string virtualModelList() {
    std::string list;
    for (const zvhost::ModelInfo& model : zvhost::kModels) {
        if (!hasVirtualToken(model)) continue;
        if (!list.empty()) list += ", ";
        list += shortName(model);
        std::string others;
        for (const zvsim::VirtualCardRow& row : zvsim::virtualCards()) {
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
    const bool isDefault = applets.empty() || row == zvsim::findVirtualCard(model.handleFunction);
    return (base / "zvtool" / (shortName(model) + (isDefault ? "" : "-" + applets) + ".token")).string();
}

VirtualToken::VirtualToken(const zvhost::ModelInfo& model, std::string path, const std::string& applets,
                           bool makeDirectory, std::FILE* notices)
    : path_(std::move(path)) {
    row_ = findVirtualToken(model, applets);
    if (!row_)
        throw std::runtime_error("there is no virtual token for the model " + shortName(model) +
                                 " (virtual tokens: " + virtualModelList() + ")");
    const std::string directory = directoryOf(path_);
    struct stat status {};
    if (::stat(directory.c_str(), &status) != 0) {
        if (!makeDirectory) throw StateFileError("the directory " + directory + " of the state file does not exist");
        std::error_code error;
        std::filesystem::create_directories(directory, error);
        if (error) throw StateFileError("cannot make the directory " + directory + ": " + error.message());
        ::chmod(directory.c_str(), 0700);
    }
    try {
        lock(notices);
        prepareTemporary();
        load(model);
    } catch (...) {
        if (temporaryFd_ >= 0) {
            ::unlink(temporaryPath_.c_str());
            ::close(temporaryFd_);
        }
        if (lockFd_ >= 0) ::close(lockFd_);
        throw;
    }
    card_->reset();
}

VirtualToken::~VirtualToken() {
    if (temporaryFd_ >= 0) {
        ::unlink(temporaryPath_.c_str());
        ::close(temporaryFd_);
    }
    if (lockFd_ >= 0) ::close(lockFd_);
}

zvsim::VirtualCard& VirtualToken::card() { return *card_; }
const zvsim::VirtualCardRow& VirtualToken::row() const { return *row_; }

// The lock lives on the state file itself. A save renames a new file over it, so a run that got
// the lock on a file that has since been replaced opens the path again.
void VirtualToken::lock(std::FILE* notices) {
    const auto giveUp = std::chrono::steady_clock::now() + kLockWait;
    bool announced = false;
    while (true) {
        const int fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0) throw StateFileError("cannot open the state file " + path_ + ": " + systemReason());
        while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            if (errno != EWOULDBLOCK && errno != EINTR) {
                const std::string reason = systemReason();
                ::close(fd);
                throw StateFileError("cannot lock the state file " + path_ + ": " + reason);
            }
            if (std::chrono::steady_clock::now() >= giveUp) {
                ::close(fd);
                throw StateFileError("the state file " + path_ +
                                     " stays in use by another zvtool; try again when it has finished");
            }
            if (!announced && notices) {
                std::fprintf(notices, "zvtool: waiting for another zvtool that is using %s\n", path_.c_str());
                std::fflush(notices);
                announced = true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        struct stat held {
        }, current{};
        if (::fstat(fd, &held) == 0 && ::stat(path_.c_str(), &current) == 0 && held.st_dev == current.st_dev &&
            held.st_ino == current.st_ino) {
            lockFd_ = fd;
            return;
        }
        ::close(fd);  // replaced meanwhile: lock the new file
    }
}

void VirtualToken::prepareTemporary() {
    std::string pattern = path_ + ".tmp.XXXXXX";
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) throw StateFileError("cannot write the state file " + path_ + " (its directory): " + systemReason());
    ::fchmod(fd, 0600);
    temporaryFd_ = fd;
    temporaryPath_ = pattern;
}

void VirtualToken::load(const zvhost::ModelInfo& model) {
    zvsim::bytes state = readAll(lockFd_, path_);
    if (state.empty()) {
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
        if (held && std::strcmp(held, model.handleFunction) == 0) return;
        const zvhost::ModelInfo* heldModel = held ? zvhost::findModel(held) : nullptr;
        card_.reset();
        throw StateFileError("the state file " + path_ + " holds a " +
                             (heldModel ? shortName(*heldModel) : std::string("another model")) + " token, not a " +
                             shortName(model));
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

void VirtualToken::save() {
    if (temporaryFd_ < 0) prepareTemporary();
    zvsim::bytes state;
    try {
        state = row_->save(*card_);
    } catch (const std::exception& e) {
        throw StateFileError("cannot save the token to " + path_ + ": " + e.what());
    }
    const bool written =
        ::ftruncate(temporaryFd_, 0) == 0 && writeAll(temporaryFd_, state) && ::fsync(temporaryFd_) == 0;
    const std::string writeReason = written ? std::string() : systemReason();
    wipe(state);
    if (!written) throw StateFileError("cannot save the token to " + path_ + ": " + writeReason);
    // The new file carries the lock before it takes the state file's place.
    if (::flock(temporaryFd_, LOCK_EX | LOCK_NB) != 0 || ::rename(temporaryPath_.c_str(), path_.c_str()) != 0)
        throw StateFileError("cannot save the token to " + path_ + ": " + systemReason());
    ::close(lockFd_);
    lockFd_ = temporaryFd_;
    temporaryFd_ = -1;
    temporaryPath_.clear();
    const std::string directory = directoryOf(path_);
    if (const int directoryFd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); directoryFd >= 0) {
        ::fsync(directoryFd);
        ::close(directoryFd);
    }
    // Temporary files of runs that were killed before their save: no live run holds one, since
    // each makes its own only while it holds the lock.
    const std::string prefix = baseName(path_) + ".tmp";
    if (DIR* entries = ::opendir(directory.c_str())) {
        while (const dirent* entry = ::readdir(entries)) {
            const std::string name = entry->d_name;
            if (name.compare(0, prefix.size(), prefix) == 0) ::unlink((directory + "/" + name).c_str());
        }
        ::closedir(entries);
    }
    fresh_ = false;
}

}  // namespace zvtool
