/*
 * Keeps an ISO file tree with a current DF and current EF that the select calls set and that read,
 * update, resize, create and remove act on. Access goes through the overridable mayRead and
 * mayWrite, and used_ holds the summed cost of every file below the MF: attach charges each added
 * file, resize adjusts the charge, remove refunds it, and replaceTree recounts it. An EF must be
 * selected before read, update or resize, which otherwise fail with kNoCurrentEf.
 */
#include "sim/file_system.h"

#include <algorithm>

namespace zvsim {

// A DF reports read access 00; an EF without access bytes reports FF.
std::uint8_t IsoFile::readAccess() const {
    if (isDf()) return 0;
    return access.empty() ? 0xFF : access[0];
}

// A DF's write rule is its first byte, an EF's its second; a missing byte gives FF.
std::uint8_t IsoFile::writeAccess() const {
    if (isDf()) return access.empty() ? 0xFF : access[0];
    return access.size() < 2 ? 0xFF : access[1];
}

IsoFile* IsoFile::child(std::uint16_t id) const {
    for (const auto& entry : children)
        if (entry->fid == id) return entry.get();
    return nullptr;
}

// Walks parent links up to the root collecting identifiers, then reverses them; e.g. EF 5000 in DF
// 4000 gives 3F00 4000 5000.
IsoPath IsoFile::path() const {
    IsoPath reversed;
    for (const IsoFile* file = this; file; file = file->parent) reversed.push_back(file->fid);
    return IsoPath(reversed.rbegin(), reversed.rend());
}

IsoFileSystem::IsoFileSystem(std::uint32_t totalMemory, const SecurityState& security, std::size_t efAccessLength,
                             std::size_t dfAccessLength)
    : total_(totalMemory),
      security_(security),
      efAccessLength_(efAccessLength),
      dfAccessLength_(dfAccessLength),
      root_(std::make_unique<IsoFile>()) {
    root_->fid = kMasterFile;
    root_->type = FileType::Df;
    root_->access.assign(dfAccessLength_, 0x00);
    resetSelection();
}

std::uint32_t IsoFileSystem::cost(const IsoFile& file) const {
    // A DF costs a fixed header however many files it holds; an EF costs its header plus content,
    // e.g. a 100-byte EF takes 16 + 100 = 116.
    return file.isDf() ? kDfOverhead : kEfOverhead + static_cast<std::uint32_t>(file.data.size());
}

bool IsoFileSystem::reservedFid(std::uint16_t fid) const {
    return fid == 0x0000 || fid == 0xFFFF || fid == 0x3FFF || fid == kMasterFile;
}

void IsoFileSystem::resetSelection() {
    currentDf_ = root_.get();
    currentEf_ = nullptr;
}

// Selecting a DF clears the current EF; selecting an EF makes its parent the current DF, so later
// child selections look beside it.
const IsoFile& IsoFileSystem::makeCurrent(IsoFile& file) {
    if (file.isDf()) {
        currentDf_ = &file;
        currentEf_ = nullptr;
    } else {
        currentDf_ = file.parent;
        currentEf_ = &file;
    }
    return file;
}

IsoFile* IsoFileSystem::find(const IsoPath& absolutePath) const {
    // Paths must start at 3F00; meeting an EF before the last element ends the walk with nullptr.
    if (absolutePath.empty() || absolutePath[0] != kMasterFile) return nullptr;
    IsoFile* file = root_.get();
    for (std::size_t i = 1; i < absolutePath.size(); ++i) {
        if (!file->isDf()) return nullptr;
        file = file->child(absolutePath[i]);
        if (!file) return nullptr;
    }
    return file;
}

const IsoFile& IsoFileSystem::selectFromMaster(const IsoPath& pathBelowMaster) {
    IsoPath absolute{kMasterFile};
    absolute.insert(absolute.end(), pathBelowMaster.begin(), pathBelowMaster.end());
    IsoFile* file = find(absolute);
    if (!file) fail(sw::kFileNotFound);
    return makeCurrent(*file);
}

const IsoFile& IsoFileSystem::selectChild(std::uint16_t fid) {
    // 3F00 reaches the MF from anywhere; any other identifier is looked up only among the current
    // DF's children.
    if (fid == kMasterFile) return makeCurrent(*root_);
    IsoFile* file = currentDf_->child(fid);
    if (!file) fail(sw::kFileNotFound);
    return makeCurrent(*file);
}

bytes IsoFileSystem::read(std::uint16_t offset, std::size_t length, bool& endOfFile) const {
    if (!currentEf_) fail(sw::kNoCurrentEf);
    if (!mayRead(*currentEf_)) fail(sw::kSecurityNotSatisfied);
    const std::size_t size = currentEf_->data.size();
    // An offset equal to the size is allowed and reads nothing; e.g. size 10, offset 8, length 5
    // returns 2 bytes with endOfFile set.
    if (offset > size) fail(sw::kOffsetOutsideEf);
    const std::size_t available = size - offset;
    const std::size_t count = std::min(length, available);
    endOfFile = count < length;
    const auto first = currentEf_->data.begin() + offset;
    return bytes(first, first + static_cast<std::ptrdiff_t>(count));
}

void IsoFileSystem::update(std::uint16_t offset, const bytes& data) {
    if (!currentEf_) fail(sw::kNoCurrentEf);
    if (!mayWrite(*currentEf_)) fail(sw::kSecurityNotSatisfied);
    const std::size_t size = currentEf_->data.size();
    if (offset > size) fail(sw::kOffsetOutsideEf);
    // Update never grows the file: data must fit in size - offset, which cannot wrap because
    // offset was checked against size above.
    if (data.size() > size - offset) fail(sw::kNotEnoughMemory);
    std::copy(data.begin(), data.end(), currentEf_->data.begin() + offset);
}

void IsoFileSystem::resize(std::uint16_t size) {
    if (!currentEf_) fail(sw::kNoCurrentEf);
    if (!mayWrite(*currentEf_)) fail(sw::kSecurityNotSatisfied);
    // The file is resized first so cost sees the new size, then put back if growth exceeds free
    // memory; shrinking always succeeds. E.g. growing 100 to 300 bytes needs 200 free.
    const std::uint32_t before = cost(*currentEf_);
    const std::size_t previousSize = currentEf_->data.size();
    currentEf_->data.resize(size, 0x00);
    const std::uint32_t after = cost(*currentEf_);
    if (after > before && after - before > memoryFree()) {
        currentEf_->data.resize(previousSize);
        fail(sw::kNotEnoughMemory);
    }
    used_ = used_ - before + after;
}

IsoFile& IsoFileSystem::attach(IsoFile& parent, std::unique_ptr<IsoFile> file) {
    // Charged before the file joins the tree, so a refused file leaves both memory and tree
    // unchanged.
    if (cost(*file) > memoryFree()) fail(sw::kNotEnoughMemory);
    used_ += cost(*file);
    file->parent = &parent;
    parent.children.push_back(std::move(file));
    return *parent.children.back();
}

void IsoFileSystem::create(const FileSpec& wanted) {
    IsoFile& directory = *currentDf_;
    if (!mayWrite(directory)) fail(sw::kSecurityNotSatisfied);
    // Access is checked first, so a forbidden create answers the security status even for a
    // reserved or taken identifier.
    if (reservedFid(wanted.fid)) fail(sw::kWrongData);
    if (directory.child(wanted.fid)) fail(sw::kFileExists);
    auto file = std::make_unique<IsoFile>();
    file->fid = wanted.fid;
    file->type = wanted.type;
    file->access = wanted.access;
    if (wanted.type == FileType::Ef) file->data.assign(wanted.size, 0x00);
    makeCurrent(attach(directory, std::move(file)));
}

void IsoFileSystem::remove(std::uint16_t fid) {
    IsoFile& directory = *currentDf_;
    if (!mayWrite(directory)) fail(sw::kSecurityNotSatisfied);
    IsoFile* file = directory.child(fid);
    if (!file) fail(sw::kFileNotFound);
    // A DF with children cannot go, so no subtree is dropped while its costs are still counted.
    if (file->isDf() && !file->children.empty()) fail(sw::kConditionsNotSatisfied);
    // Clears the current EF pointer before erase destroys the file it points at.
    if (currentEf_ == file) currentEf_ = nullptr;
    used_ -= cost(*file);
    auto& siblings = directory.children;
    siblings.erase(std::find_if(siblings.begin(), siblings.end(),
                                [file](const std::unique_ptr<IsoFile>& entry) { return entry.get() == file; }));
}

std::vector<std::uint16_t> IsoFileSystem::list(FileType kind) const {
    std::vector<std::uint16_t> ids;
    for (const auto& entry : currentDf_->children)
        if (entry->type == kind) ids.push_back(entry->fid);
    return ids;
}

IsoFile& IsoFileSystem::addDf(IsoFile& parent, std::uint16_t fid, std::uint8_t writeAccess) {
    auto file = std::make_unique<IsoFile>();
    file->fid = fid;
    file->type = FileType::Df;
    file->access.assign(dfAccessLength_, writeAccess);
    return attach(parent, std::move(file));
}

IsoFile& IsoFileSystem::addEf(IsoFile& parent, std::uint16_t fid, std::uint16_t size, std::uint8_t readAccess,
                              std::uint8_t writeAccess) {
    auto file = std::make_unique<IsoFile>();
    file->fid = fid;
    file->type = FileType::Ef;
    file->access.assign(efAccessLength_, writeAccess);
    // The first byte is read access; with efAccessLength 0 the EF has no bytes and both rules
    // report FF.
    if (!file->access.empty()) file->access[0] = readAccess;
    file->data.assign(size, 0x00);
    return attach(parent, std::move(file));
}

void IsoFileSystem::replaceTree(std::unique_ptr<IsoFile> root) {
    std::uint32_t used = 0;
    // Iterative walk: fixes parent links and sums what every file below the MF takes.
    std::vector<IsoFile*> pending{root.get()};
    root->parent = nullptr;
    while (!pending.empty()) {
        IsoFile* file = pending.back();
        pending.pop_back();
        for (auto& entry : file->children) {
            entry->parent = file;
            used += cost(*entry);
            pending.push_back(entry.get());
        }
    }
    root_ = std::move(root);
    // used_ is replaced rather than added to, and the total is kept; if the loaded tree exceeds
    // it, memoryFree reports 0.
    used_ = used;
    resetSelection();
}

}  // namespace zvsim
