#pragma once
// The file system of the virtual PRO card: DFs and transparent EFs named by 16-bit identifiers
// under the master file 3F00, with ISO-style current DF and current EF, the card's two create
// template forms, its FCI, its directory listing, access conditions and memory accounting.
// Card operations throw SwException with the status word the card answers.
#include <cstdint>
#include <memory>
#include <vector>

#include "sim/apdu.h"
#include "sim/pro/pro_model.h"
#include "sim/pro/pro_pin.h"

namespace zvsim {

constexpr std::uint16_t kProMasterFile = 0x3F00;

enum class ProFileType : std::uint8_t { Ef = 1, Df = 2 };

struct ProFile {
  std::uint16_t fid = 0;
  ProFileType type = ProFileType::Ef;
  // The security attributes as created: for an EF the read byte and six write bytes, for a DF
  // eight bytes of which the first governs creating and deleting in it.
  bytes access;
  bytes data;  // EF content; its length is the file size
  ProFile* parent = nullptr;
  std::vector<std::unique_ptr<ProFile>> children;  // DF entries in creation order

  bool isDf() const { return type == ProFileType::Df; }
  std::uint8_t readAccess() const;
  std::uint8_t writeAccess() const;
  ProFile* child(std::uint16_t id) const;
  ProPath path() const;  // absolute, beginning with 3F00
};

constexpr std::size_t kProEfAccessLength = 7;
constexpr std::size_t kProDfAccessLength = 8;

class ProFileSystem {
 public:
  // Memory a file takes besides its content: the card's file header.
  static constexpr std::uint32_t kEfOverhead = 16;
  static constexpr std::uint32_t kDfOverhead = 32;
  // One listing entry: 6F 04 86 02 fidH fidL.
  static constexpr std::size_t kListingEntrySize = 6;

  ProFileSystem(ProTemplateForm form, std::uint32_t totalMemory, const ProSecurity& security);

  // --- card commands ---
  // Selects by a path from the master file (the MF itself for an empty path) and returns the file.
  // A missing element, or an EF where a DF is needed, answers 6A82 and keeps the selection.
  const ProFile& selectFromMaster(const ProPath& pathBelowMaster);
  // Selects a child of the current DF, or the MF for 3F00.
  const ProFile& selectChild(std::uint16_t fid);
  // The FCI the card answers to a select: 6F { 82, 85, 83, size, 86 } in the model's form.
  bytes fci(const ProFile& file) const;
  // READ BINARY of the current EF. Sets endOfFile when fewer than length bytes remain.
  bytes read(std::uint16_t offset, std::size_t length, bool& endOfFile) const;
  // UPDATE BINARY of the current EF.
  void update(std::uint16_t offset, const bytes& data);
  // CREATE FILE in the current DF from a template of the model's form; the new file becomes current.
  void create(const bytes& fileTemplate);
  // DELETE FILE: a child of the current DF.
  void remove(std::uint16_t fid);
  // Identifiers of the DFs or EFs of the current DF, in creation order.
  std::vector<std::uint16_t> list(ProFileType kind) const;

  // --- state for the card and its tests ---
  ProFile& root() { return *root_; }
  const ProFile& root() const { return *root_; }
  ProFile* find(const ProPath& absolutePath) const;
  const ProFile* currentDf() const { return currentDf_; }
  const ProFile* currentEf() const { return currentEf_; }
  void resetSelection();

  ProTemplateForm form() const { return form_; }
  std::uint32_t memoryTotal() const { return total_; }
  std::uint32_t memoryUsed() const { return used_; }
  std::uint32_t memoryFree() const { return total_ > used_ ? total_ - used_ : 0; }
  void setMemoryTotal(std::uint32_t total) { total_ = total; }
  static std::uint32_t cost(const ProFile& file);

  // Personalisation: adds files without access checks (memory is still counted; 6A84 when full).
  ProFile& addDf(ProFile& parent, std::uint16_t fid, std::uint8_t writeAccess);
  ProFile& addEf(ProFile& parent, std::uint16_t fid, std::uint16_t size, std::uint8_t readAccess,
                 std::uint8_t writeAccess);
  // Replaces the whole tree (state loading); the MF becomes current. The tree must be consistent.
  void replaceTree(std::unique_ptr<ProFile> root);

 private:
  ProFile& attach(ProFile& parent, std::unique_ptr<ProFile> file);
  const ProFile& makeCurrent(ProFile& file);

  ProTemplateForm form_;
  std::uint32_t total_;
  std::uint32_t used_ = 0;
  const ProSecurity& security_;
  std::unique_ptr<ProFile> root_;
  ProFile* currentDf_ = nullptr;
  ProFile* currentEf_ = nullptr;
};

// A file identifier the card never gives to a created file.
bool proReservedFid(std::uint16_t fid);

}  // namespace zvsim
