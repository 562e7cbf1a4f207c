#pragma once
// The file system of the PRO applet family (CFSPro for PRO16/PRO32, CFSPro4 for PRO 4.2).

#include "token/appfs/fs_common.h"

namespace vuvozez {

// What a PRO select answer (FCI, data followed by SW1 SW2) says of the selected file.
// Missing items leave the reset values (type 0, size 0, access bytes FF); malformed ones raise 0x6281.
CFileInfo ProParseFci(const bytes& response, unsigned char tagFileSize);

// The identifiers that one answer of the directory listing 80 16 carries (items 86 inside the 6F
// templates, in card order); malformed answers raise 0x6281.
std::vector<unsigned short> ProParseListing(const bytes& response);

class CFSPro : public CFSCommon {
public:
    explicit CFSPro(IApplet* applet);

    // Relative paths start at 6666 (6666/5000 on a token in FIPS mode); 3F00 starts an absolute one.
    void select(path_t path) override;
    // Creates an EF (type 1) or DF (type 2) in the selected directory, then renews the change marker.
    void create(unsigned short fid, CFileInfo info) override;
    // Deletes the selected file (selecting its parent first), then renews the change marker.
    void remove() override;
    CFileInfo info() override;
    // Kind 2: directories; any other kind: files. At most 256 identifiers.
    std::vector<unsigned short> list(unsigned char kind) override;
    // Reads data.size() bytes at offset; asking past the end of the file raises 0x6282 before sending.
    void read_bit(bytes& data, unsigned short offset) override;
    // Writes data at offset; writing past the end of the file raises 0x6A84 before sending.
    void write_bit(const bytes& data, unsigned short offset) override;
    unsigned short bit_size() override { return 255; }
    // Tag of the file size in the FCI and in the EF create template: 0x81 here, 0x80 for CFSPro4.
    virtual unsigned char tag_file_size() const { return 0x81; }

    // Writes 16 fresh random bytes into the change-marker file 3F00/6666/0001; its library
    // failures are dropped. Leaves the change-marker file selected.
    void volatile_update();

    // Absolute path of the selected file (begins with 3F00 after a successful select).
    const path_t& currentPath() const { return currentPath_; }

protected:
    // Sends a create template, checks it with 6A80 read as 6A89, and renews the change marker.
    void sendCreate(const bytes& command);
    // Rejects the identifiers a PRO card reserves (0x6900) and types other than 1 and 2 (0xFACE).
    static void checkCreate(unsigned short fid, const CFileInfo& info);

private:
    path_t currentPath_;
    CFileInfo current_;
};

// PRO 4.2 tokens: a different create template and the file size under tag 80.
class CFSPro4 : public CFSPro {
public:
    explicit CFSPro4(IApplet* applet) : CFSPro(applet) {}
    void create(unsigned short fid, CFileInfo info) override;
    unsigned char tag_file_size() const override { return 0x80; }
};

}  // namespace vuvozez
