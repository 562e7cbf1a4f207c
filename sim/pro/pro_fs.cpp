/*
 * Keeps an in-memory tree of directories and data files under the master file, tracks a current DF
 * and current EF, and answers each card command with a result or a thrown SwException carrying the
 * status word. read, update, create, remove and list act on the current selection, which the
 * select methods set through makeCurrent. create first parses a template in the model's form.
 * attach charges memory for each added file, remove refunds it, and replaceTree recounts it after
 * loading. addDf and addEf add personalisation files without access checks.
 */
#include "sim/pro/pro_fs.h"

#include <algorithm>
#include <map>

#include "sim/pro/pro_status.h"

namespace zvsim {

namespace {

// First byte of item 82. parseTemplate and fci use the same two values.
constexpr std::uint8_t kEfDescriptor = 0x01;
constexpr std::uint8_t kDfDescriptor = 0x38;

[[noreturn]] void fail(std::uint16_t statusWord) { throw SwException(statusWord); }

// The length is a single byte, so values are kept under 256 bytes.
void putItem(bytes& out, std::uint8_t tag, const bytes& value) {
  out.push_back(tag);
  out.push_back(static_cast<std::uint8_t>(value.size()));
  out.insert(out.end(), value.begin(), value.end());
}

// Big-endian. Example: 0x3F00 gives 3F 00.
bytes be16(std::uint16_t value) { return {static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)}; }

struct ParsedTemplate {
  std::uint16_t fid = 0;
  ProFileType type = ProFileType::Ef;
  std::uint16_t size = 0;
  bytes access;
};

// Reads a create template of the card's form. Every length is checked against the template;
// anything that does not fit the form is 6A80.
ParsedTemplate parseTemplate(ProTemplateForm form, const bytes& data) {
  const bool classic = form == ProTemplateForm::Classic;
  const std::uint8_t outerTag = classic ? 0x6F : 0x62;
  const std::size_t descriptorLength = classic ? 3 : 1;
  const std::uint8_t efSizeTag = classic ? 0x81 : 0x80;

  // The outer length must be short form and equal the remaining bytes, so trailing or missing
  // bytes fail. Example: 62 0F must be followed by exactly 15 bytes.
  if (data.size() < 2 || data[0] != outerTag || data[1] >= 0x80 || data[1] != data.size() - 2)
    fail(prosw::kWrongData);
  std::map<std::uint8_t, bytes> items;
  std::size_t position = 2;
  while (position < data.size()) {
    // A lone trailing byte cannot hold a tag and a length.
    if (data.size() - position < 2) fail(prosw::kWrongData);
    const std::uint8_t tag = data[position];
    const std::size_t length = data[position + 1];
    // Tags 00 and FF, long-form lengths and values running past the end all fail. At least two
    // bytes remain here, so the subtraction cannot underflow.
    if (tag == 0x00 || tag == 0xFF || length >= 0x80 || data.size() - position - 2 < length)
      fail(prosw::kWrongData);
    const auto first = data.begin() + static_cast<std::ptrdiff_t>(position + 2);
    // A repeated tag fails instead of replacing the first.
    if (!items.emplace(tag, bytes(first, first + static_cast<std::ptrdiff_t>(length))).second)
      fail(prosw::kWrongData);
    position += 2 + length;
  }

  ParsedTemplate parsed;
  auto item = [&](std::uint8_t tag) -> const bytes* {
    auto found = items.find(tag);
    return found == items.end() ? nullptr : &found->second;
  };
  const bytes* descriptor = item(0x82);
  const bytes* fid = item(0x83);
  const bytes* access = item(0x86);
  // Descriptor, identifier and access items are required. Other tags, such as 85, are parsed and
  // ignored.
  if (!descriptor || descriptor->size() != descriptorLength || !fid || fid->size() != 2 || !access)
    fail(prosw::kWrongData);
  if ((*descriptor)[0] == kEfDescriptor) {
    parsed.type = ProFileType::Ef;
    const bytes* size = item(efSizeTag);
    if (!size || size->size() != 2 || access->size() != kProEfAccessLength) fail(prosw::kWrongData);
    // Example: size item 01 00 gives 256 bytes.
    parsed.size = static_cast<std::uint16_t>((*size)[0] << 8 | (*size)[1]);
  } else if ((*descriptor)[0] == kDfDescriptor) {
    parsed.type = ProFileType::Df;
    // A DF has no size, and any size item is ignored.
    if (access->size() != kProDfAccessLength) fail(prosw::kWrongData);
  } else {
    fail(prosw::kWrongData);
  }
  parsed.fid = static_cast<std::uint16_t>((*fid)[0] << 8 | (*fid)[1]);
  parsed.access = *access;
  return parsed;
}

}  // namespace

bool proReservedFid(std::uint16_t fid) { return fid == 0x0000 || fid == 0xFFFF || fid == 0x3FFF || fid == 0x3F00; }

// A DF reports 0, which allows treats as free. An EF without access bytes reports FF, which needs
// reference FF verified.
std::uint8_t ProFile::readAccess() const {
  if (isDf()) return 0;
  return access.empty() ? 0xFF : access[0];
}

// For a DF this is the create and delete byte. For an EF it is the first of its write bytes.
std::uint8_t ProFile::writeAccess() const {
  if (isDf()) return access.empty() ? 0xFF : access[0];
  return access.size() < 2 ? 0xFF : access[1];
}

ProFile* ProFile::child(std::uint16_t id) const {
  for (const auto& entry : children)
    if (entry->fid == id) return entry.get();
  return nullptr;
}

// Collects identifiers up to the root, then reverses. Example: EF 0004 in 1000 in 6666 gives 3F00
// 6666 1000 0004.
ProPath ProFile::path() const {
  ProPath reversed;
  for (const ProFile* file = this; file; file = file->parent) reversed.push_back(file->fid);
  return ProPath(reversed.rbegin(), reversed.rend());
}

// The MF starts with zero access bytes, so anyone may create in it. Its own cost is never charged.
// security is held by reference and must outlive this object.
ProFileSystem::ProFileSystem(ProTemplateForm form, std::uint32_t totalMemory, const ProSecurity& security)
    : form_(form), total_(totalMemory), security_(security), root_(std::make_unique<ProFile>()) {
  root_->fid = kProMasterFile;
  root_->type = ProFileType::Df;
  root_->access.assign(kProDfAccessLength, 0x00);
  resetSelection();
}

// Example: a 20-byte EF costs 36, and a DF costs 32 whatever it holds. EF data never changes size
// after creation, so what remove refunds matches what attach charged.
std::uint32_t ProFileSystem::cost(const ProFile& file) {
  return file.isDf() ? kDfOverhead : kEfOverhead + static_cast<std::uint32_t>(file.data.size());
}

void ProFileSystem::resetSelection() {
  currentDf_ = root_.get();
  currentEf_ = nullptr;
}

// Selecting an EF also makes its parent the current DF. Selecting a DF clears the current EF.
const ProFile& ProFileSystem::makeCurrent(ProFile& file) {
  if (file.isDf()) {
    currentDf_ = &file;
    currentEf_ = nullptr;
  } else {
    currentDf_ = file.parent;
    currentEf_ = &file;
  }
  return file;
}

// The path must begin with 3F00, and descending through an EF fails. A path of only 3F00 returns
// the root.
ProFile* ProFileSystem::find(const ProPath& absolutePath) const {
  if (absolutePath.empty() || absolutePath[0] != kProMasterFile) return nullptr;
  ProFile* file = root_.get();
  for (std::size_t i = 1; i < absolutePath.size(); ++i) {
    if (!file->isDf()) return nullptr;
    file = file->child(absolutePath[i]);
    if (!file) return nullptr;
  }
  return file;
}

// A failed lookup throws before makeCurrent, so the selection is kept.
const ProFile& ProFileSystem::selectFromMaster(const ProPath& pathBelowMaster) {
  ProPath absolute{kProMasterFile};
  absolute.insert(absolute.end(), pathBelowMaster.begin(), pathBelowMaster.end());
  ProFile* file = find(absolute);
  if (!file) fail(prosw::kFileNotFound);
  return makeCurrent(*file);
}

const ProFile& ProFileSystem::selectChild(std::uint16_t fid) {
  // 3F00 is checked before the children of the current DF.
  if (fid == kProMasterFile) return makeCurrent(*root_);
  ProFile* file = currentDf_->child(fid);
  if (!file) fail(prosw::kFileNotFound);
  return makeCurrent(*file);
}

// Every form wraps 82, 85 (zeros), 83, the size and 86 in 6F, including Generation4, whose create
// template uses 62. A DF reports size 0 under 81.
bytes ProFileSystem::fci(const ProFile& file) const {
  const bool classic = form_ == ProTemplateForm::Classic;
  const std::uint8_t descriptor = file.isDf() ? kDfDescriptor : kEfDescriptor;
  bytes body;
  putItem(body, 0x82, classic ? bytes{descriptor, 0x00, 0x00} : bytes{descriptor});
  putItem(body, 0x85, classic ? bytes{0x00, 0x00, 0x00} : bytes{0x00});
  putItem(body, 0x83, be16(file.fid));
  if (file.isDf())
    putItem(body, 0x81, be16(0));
  else
    putItem(body, classic ? 0x81 : 0x80, be16(static_cast<std::uint16_t>(file.data.size())));
  putItem(body, 0x86, file.access);
  bytes answer;
  putItem(answer, 0x6F, body);
  return answer;
}

// Example: a 20-byte file read at offset 16 for 8 bytes gives 4 bytes and sets endOfFile. An
// offset equal to the size gives no bytes.
bytes ProFileSystem::read(std::uint16_t offset, std::size_t length, bool& endOfFile) const {
  if (!currentEf_) fail(prosw::kNoCurrentEf);
  if (!security_.allows(currentEf_->readAccess())) fail(prosw::kSecurityNotSatisfied);
  const std::size_t size = currentEf_->data.size();
  if (offset > size) fail(prosw::kOffsetOutsideEf);
  const std::size_t available = size - offset;
  const std::size_t count = std::min(length, available);
  endOfFile = count < length;
  const auto first = currentEf_->data.begin() + offset;
  return bytes(first, first + static_cast<std::ptrdiff_t>(count));
}

void ProFileSystem::update(std::uint16_t offset, const bytes& data) {
  if (!currentEf_) fail(prosw::kNoCurrentEf);
  if (!security_.allows(currentEf_->writeAccess())) fail(prosw::kSecurityNotSatisfied);
  const std::size_t size = currentEf_->data.size();
  if (offset > size) fail(prosw::kOffsetOutsideEf);
  // Never grows the file. Writing past the end answers not enough memory. The earlier check keeps
  // the subtraction from underflowing.
  if (data.size() > size - offset) fail(prosw::kNotEnoughMemory);
  std::copy(data.begin(), data.end(), currentEf_->data.begin() + offset);
}

ProFile& ProFileSystem::attach(ProFile& parent, std::unique_ptr<ProFile> file) {
  // Memory is checked before it is charged, so a full card leaves the tree and used_ unchanged.
  if (cost(*file) > memoryFree()) fail(prosw::kNotEnoughMemory);
  used_ += cost(*file);
  file->parent = &parent;
  parent.children.push_back(std::move(file));
  return *parent.children.back();
}

// Checks run in this order: write access of the current DF, template, reserved identifier,
// duplicate. Each failure leaves the tree untouched.
void ProFileSystem::create(const bytes& fileTemplate) {
  ProFile& directory = *currentDf_;
  if (!security_.allows(directory.writeAccess())) fail(prosw::kSecurityNotSatisfied);
  ParsedTemplate parsed = parseTemplate(form_, fileTemplate);
  if (proReservedFid(parsed.fid)) fail(prosw::kWrongData);
  if (directory.child(parsed.fid)) fail(prosw::kFileExists);
  auto file = std::make_unique<ProFile>();
  file->fid = parsed.fid;
  file->type = parsed.type;
  file->access = std::move(parsed.access);
  if (parsed.type == ProFileType::Ef) file->data.assign(parsed.size, 0x00);
  makeCurrent(attach(directory, std::move(file)));
}

void ProFileSystem::remove(std::uint16_t fid) {
  ProFile& directory = *currentDf_;
  if (!security_.allows(directory.writeAccess())) fail(prosw::kSecurityNotSatisfied);
  ProFile* file = directory.child(fid);
  if (!file) fail(prosw::kFileNotFound);
  // Only an empty DF may be deleted, so no removed file leaves charged children behind.
  if (file->isDf() && !file->children.empty()) fail(prosw::kConditionsNotSatisfied);
  // The removed file is a child of the current DF, so it is never the current DF itself, but it
  // may be the current EF.
  if (currentEf_ == file) currentEf_ = nullptr;
  used_ -= cost(*file);
  auto& siblings = directory.children;
  // The entry always exists because child found it. Erasing it destroys the file.
  siblings.erase(std::find_if(siblings.begin(), siblings.end(),
                              [file](const std::unique_ptr<ProFile>& entry) { return entry.get() == file; }));
}

std::vector<std::uint16_t> ProFileSystem::list(ProFileType kind) const {
  std::vector<std::uint16_t> ids;
  for (const auto& entry : currentDf_->children)
    if (entry->type == kind) ids.push_back(entry->fid);
  return ids;
}

ProFile& ProFileSystem::addDf(ProFile& parent, std::uint16_t fid, std::uint8_t writeAccess) {
  auto file = std::make_unique<ProFile>();
  file->fid = fid;
  file->type = ProFileType::Df;
  // All eight bytes get the same value, and writeAccess reads the first.
  file->access.assign(kProDfAccessLength, writeAccess);
  return attach(parent, std::move(file));
}

ProFile& ProFileSystem::addEf(ProFile& parent, std::uint16_t fid, std::uint16_t size, std::uint8_t readAccess,
                              std::uint8_t writeAccess) {
  auto file = std::make_unique<ProFile>();
  file->fid = fid;
  file->type = ProFileType::Ef;
  // Byte 0 is the read condition, and the six others are write conditions.
  file->access.assign(kProEfAccessLength, writeAccess);
  file->access[0] = readAccess;
  file->data.assign(size, 0x00);
  return attach(parent, std::move(file));
}

// The root's own cost is left out, as in the constructor. root must not be null.
void ProFileSystem::replaceTree(std::unique_ptr<ProFile> root) {
  std::uint32_t used = 0;
  // Iterative walk: fixes parent links and sums what every file below the MF takes.
  std::vector<ProFile*> pending{root.get()};
  root->parent = nullptr;
  while (!pending.empty()) {
    ProFile* file = pending.back();
    pending.pop_back();
    for (auto& entry : file->children) {
      entry->parent = file;
      used += cost(*entry);
      pending.push_back(entry.get());
    }
  }
  root_ = std::move(root);
  used_ = used;
  // The old current pointers referred into the discarded tree.
  resetSelection();
}

}  // namespace zvsim
