#pragma once
// The file system of the DataStore applet family: a file tree over numbered card objects, each
// with a parent object and a one-byte file code; files are rewritten whole in a transaction.

#include <map>

#include "token/appfs/fs_common.h"

namespace vuvozez {

// One record of the object list.
struct CDataStoreRecord {
    unsigned short object = 0;
    unsigned char parent = 0;
    unsigned char code = 0;
    unsigned char privateFlag = 0;
    unsigned short size = 0;
};

class CFSDataStore : public CFSCommon {
public:
    struct CFileInfoEx {
        CFileInfo info;
        path_t path;                     // absolute, beginning 3F00
        unsigned short fileId = 0;       // last identifier of path
        unsigned short object = 0xFFFF;  // card object; FFFF for the root while only in memory
        unsigned short link = 0;         // parent object (high byte), file code (low byte); 3F3F for the root
    };

    // The root's link, and the parent given when the root is stored.
    static constexpr unsigned short kRootLink = 0x3F3F;
    static constexpr unsigned short kUnstored = 0xFFFF;

    explicit CFSDataStore(IApplet* applet);

    void select(path_t path) override;
    void create(unsigned short fid, CFileInfo info) override;
    void remove() override;
    CFileInfo info() override { return current_.info; }
    std::vector<unsigned short> list(unsigned char kind) override;
    // Rewrites the whole object: begin, chunks of bit_size(), commit.
    void write(const bytes& data, unsigned short offset) override;
    void read_bit(bytes& data, unsigned short offset) override;
    // One chunk of the transaction that write() opens.
    void write_bit(const bytes& data, unsigned short offset) override;
    unsigned short bit_size() override { return 240; }

    // Reads the object list into the table.
    void init();
    // Stores entry as a new object below parent (begin of its size, commit) and takes its number.
    // A commit that fails is looked up in the card's list: an object stored under the entry's link
    // is the commit done with its answer lost, and the entry takes it.
    void newFile(CFileInfoEx& entry, unsigned short parent);

    const std::map<unsigned short, unsigned short>& codeMap() const { return codeMap_; }
    const std::vector<CFileInfoEx>& table() const { return table_; }
    const CFileInfoEx& current() const { return current_; }

private:
    // The code of a file id (the lowest code mapping to it); 0x6B00 for an id without a code.
    unsigned char codeOf(unsigned short fid) const;
    void beginObject(unsigned short size);
    // Commit as a new object: the new object number.
    unsigned short commitNew(unsigned short link, unsigned char readAccess);
    void deleteObject(unsigned short object);
    // Every record of the card's list, asked from object 0 on until an answer holds none.
    std::vector<CDataStoreRecord> listObjects();
    // Finds the object that the card holds under entry's link and gives it to entry; false when there
    // is none or the list cannot be read.
    bool committedAs(CFileInfoEx& entry);

    bool initialised_ = false;
    std::map<unsigned short, unsigned short> codeMap_;
    std::vector<CFileInfoEx> table_;
    CFileInfoEx current_;
};

// The records of one list answer (SW removed); a length that is not a multiple of 7 raises 0x6281.
std::vector<CDataStoreRecord> DataStoreParseList(const bytes& data);

}  // namespace vuvozez
