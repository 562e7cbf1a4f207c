/*
 * Implements the card's access checks, FCP building, create-template parsing, DF naming and
 * recursive deletion on top of IsoFileSystem. DF names live in names_, keyed by IsoFile pointer,
 * so every path that drops a file erases its entry first; names() and replaceNames turn the
 * entries into paths for saving and back. Deletion sets internal_ so that mayWrite passes during
 * the removals inside a deleted tree, and it leaves the parent DF current.
 */
#include "sim/wardshell/wardshell_file_system.h"

#include <algorithm>
#include <functional>

namespace zvsim {

namespace {

constexpr std::uint8_t kEfDescriptor = 0x01;
constexpr std::uint8_t kDfDescriptor = 0x38;
constexpr std::uint8_t kOperational = 0x05;

// Lengths from 80 to FF take the 81 prefix, so 144 bytes give 81 90; shorter lengths take one
// byte.
void putItem(bytes& out, std::uint8_t tag, const bytes& value) {
    out.push_back(tag);
    if (value.size() >= 0x80) out.push_back(0x81);
    out.push_back(static_cast<std::uint8_t>(value.size()));
    out.insert(out.end(), value.begin(), value.end());
}

bytes be16(std::uint16_t value) { return {static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)}; }

// Items of one level: tag of one byte, length of one byte or 81 xx; a repeated tag is malformed.
std::map<std::uint8_t, bytes> itemsOf(const bytes& data, std::size_t begin, std::size_t end) {
    std::map<std::uint8_t, bytes> items;
    std::size_t position = begin;
    while (position < end) {
        if (end - position < 2) fail(sw::kWrongData);
        const std::uint8_t tag = data[position++];
        std::size_t length = data[position++];
        // Only the 81 form is read; 80 and 82 to FF as the first length byte are refused.
        if (length == 0x81) {
            if (position >= end) fail(sw::kWrongData);
            length = data[position++];
        } else if (length >= 0x80) {
            fail(sw::kWrongData);
        }
        if (end - position < length) fail(sw::kWrongData);
        const auto first = data.begin() + static_cast<std::ptrdiff_t>(position);
        if (!items.emplace(tag, bytes(first, first + static_cast<std::ptrdiff_t>(length))).second) fail(sw::kWrongData);
        position += length;
    }
    return items;
}

}  // namespace

WardshellFileSystem::WardshellFileSystem(std::uint32_t totalMemory, const SecurityState& security)
    : IsoFileSystem(totalMemory, security, kWardshellEfAccessLength, kWardshellDfAccessLength) {}

std::uint8_t WardshellFileSystem::reference(const IsoFile& file, std::size_t pair) const {
    const std::size_t at = 2 * pair + 1;
    // A pair beyond the end of the access bytes counts as FF, so it is never granted.
    return at < file.access.size() ? file.access[at] : 0xFF;
}

bool WardshellFileSystem::mayRead(const IsoFile& file) const {
    // DFs are always readable; an EF uses its first pair.
    return file.isDf() || security().allows(reference(file, 0));
}

bool WardshellFileSystem::mayWrite(const IsoFile& file) const {
    // An EF's update uses pair 1 and a DF's create uses pair 0; while deleteCurrent runs,
    // internal_ grants both.
    return internal_ || security().allows(reference(file, file.isDf() ? 0 : 1));
}

bool WardshellFileSystem::mayDelete(const IsoFile& file) const {
    // Delete uses pair 3 for an EF and pair 1 for a DF.
    return security().allows(reference(file, file.isDf() ? 1 : 3));
}

// Example: EF 1001 holding 0x20 bytes with eight access bytes gives a 27-byte body, so the answer
// starts 62 1B 82 01 01 83 02 10 01 80 02 00 20.
bytes WardshellFileSystem::fcp(const IsoFile& file) const {
    const std::uint8_t descriptor = file.isDf() ? kDfDescriptor : kEfDescriptor;
    bytes body;
    putItem(body, 0x82, {descriptor});
    putItem(body, 0x83, be16(file.fid));
    if (const bytes* name = nameOf(file)) putItem(body, 0x84, *name);
    if (!file.isDf()) putItem(body, 0x80, be16(static_cast<std::uint16_t>(file.data.size())));
    putItem(body, 0x87, {descriptor});
    putItem(body, 0x8A, {kOperational});
    putItem(body, 0x86, file.access);
    bytes answer;
    putItem(answer, 0x62, body);
    return answer;
}

WardshellFileSpec WardshellFileSystem::parseTemplate(std::uint8_t descriptor, const bytes& data) const {
    if (data.size() < 2 || data[0] != 0x62) fail(sw::kWrongData);
    std::size_t begin = 2;
    std::size_t length = data[1];
    if (length == 0x81) {
        if (data.size() < 3) fail(sw::kWrongData);
        length = data[2];
        begin = 3;
    } else if (length >= 0x80) {
        fail(sw::kWrongData);
    }
    // The outer length must cover exactly the rest of the data: 14 bytes starting 62 0C pass, but
    // trailing bytes fail.
    if (data.size() - begin != length) fail(sw::kWrongData);
    std::map<std::uint8_t, bytes> items = itemsOf(data, begin, data.size());
    // The 82 and 87 items that fcp emits are refused here.
    for (const auto& item : items)
        if (item.first != 0x8A && item.first != 0x83 && item.first != 0x80 && item.first != 0x84 && item.first != 0x86)
            fail(sw::kWrongData);
    auto item = [&](std::uint8_t tag) -> const bytes* {
        auto found = items.find(tag);
        return found == items.end() ? nullptr : &found->second;
    };
    const bytes* fid = item(0x83);
    const bytes* access = item(0x86);
    const bytes* size = item(0x80);
    const bytes* name = item(0x84);
    const bytes* lifeCycle = item(0x8A);
    if (!fid || fid->size() != 2 || !access || (lifeCycle && lifeCycle->size() != 1)) fail(sw::kWrongData);
    if (size && size->size() != 2) fail(sw::kWrongData);

    WardshellFileSpec wanted;
    wanted.file.fid = static_cast<std::uint16_t>((*fid)[0] << 8 | (*fid)[1]);
    wanted.file.access = *access;
    if (descriptor == kEfDescriptor) {
        if (!size || access->size() != kWardshellEfAccessLength || name) fail(sw::kWrongData);
        wanted.file.type = FileType::Ef;
        wanted.file.size = static_cast<std::uint16_t>((*size)[0] << 8 | (*size)[1]);
    } else if (descriptor == kDfDescriptor) {
        if (access->size() != kWardshellDfAccessLength || (size && ((*size)[0] | (*size)[1]) != 0))
            fail(sw::kWrongData);
        if (name && name->size() != kWardshellNameLength) fail(sw::kWrongData);
        wanted.file.type = FileType::Df;
        if (name) wanted.name = *name;
    } else {
        fail(sw::kWrongP1P2);
    }
    return wanted;
}

void WardshellFileSystem::createNamed(const WardshellFileSpec& wanted) {
    // The search walks the whole tree from the root, not only the current DF, so a name is unique
    // across the card.
    if (wanted.name) {
        std::function<bool(const IsoFile&)> taken = [&](const IsoFile& file) {
            const bytes* name = nameOf(file);
            if (name && *name == *wanted.name) return true;
            return std::any_of(file.children.begin(), file.children.end(),
                               [&](const std::unique_ptr<IsoFile>& child) { return taken(*child); });
        };
        if (taken(root())) fail(sw::kFileExists);
    }
    try {
        create(wanted.file);
    } catch (const SwException& error) {
        // A directory that does not fit is refused as a wrong template.
        if (wanted.file.type == FileType::Df && error.statusWord() == sw::kNotEnoughMemory) fail(sw::kWrongData);
        throw;
    }
    // The name is attached to whichever DF is current once create returns.
    if (wanted.name) setName(*currentDf(), *wanted.name);
}

const IsoFile& WardshellFileSystem::selectByName(const bytes& name) {
    // names_ is ordered by pointer, so the first match in that order wins; the master file element
    // is dropped from the path before selecting.
    for (const auto& entry : names_) {
        if (entry.second != name) continue;
        const IsoPath path = entry.first->path();
        return selectFromMaster(IsoPath(path.begin() + 1, path.end()));
    }
    fail(sw::kFileNotFound);
}

void WardshellFileSystem::deleteCurrent(bool directory) {
    // Every refusal comes before any removal: nothing selected, the master file itself, or a
    // delete reference that the security state does not allow.
    const IsoFile* target = directory ? currentDf() : currentEf();
    if (!target) fail(directory ? sw::kFileNotFound : sw::kNoCurrentEf);
    if (target == &root()) fail(sw::kConditionsNotSatisfied);
    if (!mayDelete(*target)) fail(sw::kSecurityNotSatisfied);
    const IsoPath path = target->path();
    // internal_ is reset on both the normal path and the throwing path, so later mayWrite checks
    // are not bypassed.
    internal_ = true;
    try {
        removeTree(path);
    } catch (...) {
        internal_ = false;
        throw;
    }
    internal_ = false;
    selectFromMaster(IsoPath(path.begin() + 1, path.end() - 1));
}

void WardshellFileSystem::removeTree(const IsoPath& path) {
    const IsoFile* file = find(path);
    if (!file) fail(sw::kFileNotFound);
    if (file->isDf()) {
        // Child fids are copied first because each recursive removal changes file->children while
        // it would otherwise be walked.
        std::vector<std::uint16_t> children;
        for (const auto& child : file->children) children.push_back(child->fid);
        for (std::uint16_t id : children) {
            IsoPath childPath = path;
            childPath.push_back(id);
            removeTree(childPath);
        }
    }
    // The name entry is erased before the file, so names_ never keys a freed IsoFile.
    names_.erase(file);
    // remove is given only the last fid, and the parent DF is selected just before it.
    selectFromMaster(IsoPath(path.begin() + 1, path.end() - 1));
    remove(path.back());
}

const bytes* WardshellFileSystem::nameOf(const IsoFile& file) const {
    auto found = names_.find(&file);
    return found == names_.end() ? nullptr : &found->second;
}

void WardshellFileSystem::setName(const IsoFile& file, const bytes& name) { names_[&file] = name; }

std::vector<std::pair<IsoPath, bytes>> WardshellFileSystem::names() const {
    std::vector<std::pair<IsoPath, bytes>> out;
    for (const auto& entry : names_) out.emplace_back(entry.first->path(), entry.second);
    // Sorting by path makes the output independent of pointer order.
    std::sort(out.begin(), out.end());
    return out;
}

void WardshellFileSystem::replaceNames(const std::vector<std::pair<IsoPath, bytes>>& names) {
    // If an entry fails, the entries stored before it stay in names_ when the exception leaves.
    names_.clear();
    for (const auto& entry : names) {
        const IsoFile* file = find(entry.first);
        if (!file || !file->isDf() || entry.second.size() != kWardshellNameLength)
            throw std::invalid_argument("a DF name for a file that is no DF");
        names_[file] = entry.second;
    }
}

}  // namespace zvsim
