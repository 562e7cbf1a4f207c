#pragma once
// The file system of the GOST applet family: a file tree emulated over numbered card objects
// whose attributes hold each file's path, size and data.

#include "token/appfs/fs_common.h"

namespace vuvozez {

class CFSGost : public CFSCommon {
public:
    // One attribute of a card object.
    struct CAtribute {
        std::uint32_t id = 0;
        bytes value;
    };

    // One file or directory of the emulated tree.
    struct CFileInfoEx {
        CFileInfo info;
        path_t path;                    // absolute, beginning 3F00
        unsigned short object = 0;      // the file's object; 0 for a directory
        unsigned short dataObject = 0;  // the object holding a private file's data; 0 if none
    };

    // Attribute identifiers.
    static constexpr std::uint32_t ATTR_PATH = 0x8000F11E;
    static constexpr std::uint32_t ATTR_SIZE = 0x00000161;
    static constexpr std::uint32_t ATTR_DATA = 0x00000011;
    static constexpr std::uint32_t ATTR_DATA_OBJECT = 0x8000BADA;
    static constexpr std::uint32_t ATTR_PRIVATE = 0x00000002;

    // The largest data attribute that getAtr's answer holds; larger files could never be read.
    static constexpr unsigned short kMaxFileSize = 16376;

    explicit CFSGost(IApplet* applet);

    // Finds the path in the table (built on first use); sends nothing afterwards.
    void select(path_t path) override;
    // Directories live in the table only; files become one object, two for a private file.
    void create(unsigned short fid, CFileInfo info) override;
    void remove() override;
    CFileInfo info() override { return current_.info; }
    std::vector<unsigned short> list(unsigned char kind) override;
    // Reads the whole data attribute and copies the asked range.
    void read_bit(bytes& data, unsigned short offset) override;
    // Reads the whole data attribute, patches the range and writes it back whole.
    void write_bit(const bytes& data, unsigned short offset) override;
    unsigned short bit_size() override { return 65535; }

    // Reads every object and its attributes into the table; directories that the table held only in
    // memory stay. A private file whose data object is missing is left out: its contents are gone.
    void init();
    unsigned short newFile();
    void removeFile(unsigned short object);
    std::vector<unsigned short> listFile();
    void setAtr(unsigned short object, std::uint32_t id, bytes value);
    bytes getAtr(unsigned short object, std::uint32_t id);
    std::vector<CAtribute> listAtr(unsigned short object);

    const std::vector<CFileInfoEx>& table() const { return table_; }
    const CFileInfoEx& current() const { return current_; }

private:
    // After a failed delete of the current file, asks the card's object list what happened and
    // finishes a removal that got as far as the contents. True when the file is gone from the card.
    bool removalSettled();
    // The object that holds the current file's data.
    unsigned short dataHolder() const;
    // Checks a read or write of the current file; raises rangeCode when it leaves the file.
    void checkTransfer(std::size_t length, unsigned short offset, unsigned short rangeCode) const;

    std::vector<CFileInfoEx> table_;
    CFileInfoEx current_;
    // The card's objects are unknown after a failure: the next selection reads them again.
    bool stale_ = false;
};

// The parts of GOST answers, pure functions of the data (SW removed); malformed data raises 0x6281.
std::vector<unsigned short> GostParseObjectList(const bytes& data);
std::vector<CFSGost::CAtribute> GostParseAttributes(const bytes& data);
// setAtr's command: the value's length in two bytes, Lc extended above 255.
bytes GostSetAtrCommand(unsigned short object, std::uint32_t id, const bytes& value);

}  // namespace vuvozez
