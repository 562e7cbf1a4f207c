#pragma once
// The file system of a virtual ISO card: DFs and transparent EFs named by 16-bit identifiers
// under the master file 3F00, with ISO-style current DF and current EF, access bytes checked
// against the security state, and memory accounting. A family derives from it for its FCI and
// create templates, and overrides the access rule, the file cost or the reserved identifiers
// where its card differs. Card operations throw SwException with the status word the card answers.
#include <cstdint>
#include <memory>
#include <vector>

#include "sim/apdu.h"
#include "sim/security_state.h"

namespace zvsim {

constexpr std::uint16_t kMasterFile = 0x3F00;

enum class FileType : std::uint8_t { Ef = 1, Df = 2 };

struct IsoFile {
    std::uint16_t fid = 0;
    FileType type = FileType::Ef;
    // The security attributes as created: for an EF the read byte first and the write byte second,
    // for a DF a first byte that governs creating and deleting in it.
    bytes access;
    bytes data;  // EF content; its length is the file size
    IsoFile* parent = nullptr;
    std::vector<std::unique_ptr<IsoFile>> children;  // DF entries in creation order

    bool isDf() const { return type == FileType::Df; }
    std::uint8_t readAccess() const;
    std::uint8_t writeAccess() const;
    IsoFile* child(std::uint16_t id) const;
    IsoPath path() const;  // absolute, beginning with 3F00
};

// What a create template describes, once the family has read it.
struct FileSpec {
    std::uint16_t fid = 0;
    FileType type = FileType::Ef;
    std::uint16_t size = 0;
    bytes access;
};

class IsoFileSystem {
public:
    // Memory a file takes besides its content: the card's file header.
    static constexpr std::uint32_t kEfOverhead = 16;
    static constexpr std::uint32_t kDfOverhead = 32;

    // Files the card makes itself (the MF, personalisation) get access bytes of these lengths; the
    // MF's are all free.
    IsoFileSystem(std::uint32_t totalMemory, const SecurityState& security, std::size_t efAccessLength,
                  std::size_t dfAccessLength);
    virtual ~IsoFileSystem() = default;
    IsoFileSystem(const IsoFileSystem&) = delete;
    IsoFileSystem& operator=(const IsoFileSystem&) = delete;

    // --- card commands ---
    // Selects by a path from the master file (the MF itself for an empty path) and returns the file.
    // A missing element, or an EF where a DF is needed, answers 6A82 and keeps the selection.
    const IsoFile& selectFromMaster(const IsoPath& pathBelowMaster);
    // Selects a child of the current DF, or the MF for 3F00.
    const IsoFile& selectChild(std::uint16_t fid);
    // READ BINARY of the current EF. Sets endOfFile when fewer than length bytes remain.
    bytes read(std::uint16_t offset, std::size_t length, bool& endOfFile) const;
    // UPDATE BINARY of the current EF.
    void update(std::uint16_t offset, const bytes& data);
    // CREATE FILE in the current DF from a described file; the new file becomes current.
    void create(const FileSpec& wanted);
    // Sets the size of the current EF: content kept up to the new size, new bytes zero. Needs the
    // file's write access and, to grow, free memory.
    void resize(std::uint16_t size);
    // DELETE FILE: a child of the current DF.
    void remove(std::uint16_t fid);
    // Identifiers of the DFs or EFs of the current DF, in creation order.
    std::vector<std::uint16_t> list(FileType kind) const;

    // --- the family's rules ---
    virtual bool mayRead(const IsoFile& file) const { return security_.allows(file.readAccess()); }
    // Updating an EF, or creating and deleting in a DF.
    virtual bool mayWrite(const IsoFile& file) const { return security_.allows(file.writeAccess()); }
    virtual std::uint32_t cost(const IsoFile& file) const;
    // A file identifier the card never gives to a created file.
    virtual bool reservedFid(std::uint16_t fid) const;

    // --- state for the card and its tests ---
    IsoFile& root() { return *root_; }
    const IsoFile& root() const { return *root_; }
    IsoFile* find(const IsoPath& absolutePath) const;
    const IsoFile* currentDf() const { return currentDf_; }
    const IsoFile* currentEf() const { return currentEf_; }
    void resetSelection();

    std::size_t efAccessLength() const { return efAccessLength_; }
    std::size_t dfAccessLength() const { return dfAccessLength_; }

    std::uint32_t memoryTotal() const { return total_; }
    std::uint32_t memoryUsed() const { return used_; }
    std::uint32_t memoryFree() const { return total_ > used_ ? total_ - used_ : 0; }
    void setMemoryTotal(std::uint32_t total) { total_ = total; }

    // Personalisation: adds files without access checks (memory is still counted; 6A84 when full).
    // The DF gets dfAccessLength bytes of writeAccess, the EF efAccessLength bytes: the read byte,
    // then writeAccess.
    IsoFile& addDf(IsoFile& parent, std::uint16_t fid, std::uint8_t writeAccess);
    IsoFile& addEf(IsoFile& parent, std::uint16_t fid, std::uint16_t size, std::uint8_t readAccess,
                   std::uint8_t writeAccess);
    // Replaces the whole tree (state loading); the MF becomes current. The tree must be consistent.
    void replaceTree(std::unique_ptr<IsoFile> root);

protected:
    const SecurityState& security() const { return security_; }

private:
    IsoFile& attach(IsoFile& parent, std::unique_ptr<IsoFile> file);
    const IsoFile& makeCurrent(IsoFile& file);

    std::uint32_t total_;
    std::uint32_t used_ = 0;
    const SecurityState& security_;
    std::size_t efAccessLength_;
    std::size_t dfAccessLength_;
    std::unique_ptr<IsoFile> root_;
    IsoFile* currentDf_ = nullptr;
    IsoFile* currentEf_ = nullptr;
};

}  // namespace zvsim
