#pragma once
// The file system of the Java applet family (CFSJava); the Zovev family (CFSZovev) is the same design
// with other instruction bytes. Commands carry their parameters as small TLV items; the select
// answer is a flat list of such items.

#include <cstdint>
#include <initializer_list>

#include "token/appfs/fs_common.h"
#include "token/tlv.h"

namespace vuvozez {

// The first item with the given tag of data[begin, end) under the flat TLV rule (token/tlv.h); a
// missing item is malformed, like one that runs past end: 0x6281.
CTlvItem JavaTlvRequire(const bytes& data, std::size_t begin, std::size_t end, unsigned char tag);

// What a select answer (its data, without SW1 SW2) says of the selected file. Missing items leave
// the reset values (type 0, size 0, access bytes FF); malformed ones raise 0x6281.
CFileInfo JavaParseSelect(const bytes& data);

// One page of a directory listing: the identifiers of item 0A and whether item 0B announces more.
// An answer without item 0A or 0B, or a malformed one, raises 0x6281.
struct CJavaListPage {
    std::vector<unsigned short> ids;
    bool more = false;
};
CJavaListPage JavaParseListPage(const bytes& data);

// Class and instruction bytes of a family's file-system commands.
struct CJavaFSCommands {
    unsigned char selectCla, selectIns;
    unsigned char createIns;  // CLA 80
    unsigned char deleteCla, deleteIns;
    unsigned char listIns;    // CLA 80
    unsigned char readIns;    // CLA 80
    unsigned char writeIns;   // CLA 80
    unsigned char markerIns;  // CLA 80
};
extern const CJavaFSCommands kJavaFSCommands;

// A command: the header bytes followed by data.
bytes JavaCommand(std::initializer_list<unsigned char> header, const bytes& data);

// The applet's change marker: 80 ins 00 00 12 10 10 and 16 fresh random bytes whose first has bit 0
// set, status checked (raises on a refusal).
void JavaChangeMarker(IApplet* applet, unsigned char ins);

class CFSJava : public CFSCommon {
public:
    explicit CFSJava(IApplet* applet) : CFSJava(applet, kJavaFSCommands) {}

    // Relative paths start at 6666/5000; 3F00 starts an absolute one.
    void select(path_t path) override;
    // Creates a file (type 1) or directory (type 2) in the selected directory, then sends the change
    // marker. The selection is left unchanged.
    void create(unsigned short fid, CFileInfo info) override;
    // Deletes the selected file (selecting its parent first, which stays selected), then sends the
    // change marker.
    void remove() override;
    CFileInfo info() override;
    // Kind 1: files, kind 2: directories; pages of 100 from index 0 while the card announces more.
    std::vector<unsigned short> list(unsigned char kind) override;
    // Reads data.size() bytes at offset; asking past the end of the file raises 0x6282 before sending.
    void read_bit(bytes& data, unsigned short offset) override;
    // Writes data at offset; writing past the end of the file raises 0x6A84 before sending.
    void write_bit(const bytes& data, unsigned short offset) override;
    unsigned short bit_size() override { return 245; }

    // The change-marker command; raises on failure.
    void volatile_update();

    // Absolute path of the selected file (begins with 3F00 after a successful select).
    const path_t& currentPath() const { return currentPath_; }

protected:
    CFSJava(IApplet* applet, const CJavaFSCommands& commands);

private:
    // The change marker after a create or remove the card has carried out: a card's refusal is
    // dropped (the operation happened); a failure of the transport passes on.
    void markChange();

    const CJavaFSCommands& commands_;
    path_t currentPath_;
    CFileInfo current_;
};

}  // namespace vuvozez
