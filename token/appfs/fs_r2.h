#pragma once
// The file system of the R2 applet family: ISO-like commands whose multi-byte fields are little-endian.
// The card keeps the selection; the component keeps only what the last select said of it.

#include "token/appfs/fs_common.h"

namespace vuvozez {

class CFSR2 : public CFSCommon {
public:
    explicit CFSR2(IApplet* applet);

    // Sends the whole path, 3F00 first.
    void select(path_t path) override;
    // Creates an EF (type 1) or DF (type 2) in the directory the card has selected.
    void create(unsigned short fid, CFileInfo info) override;
    // Deletes what the card has selected.
    void remove() override;
    CFileInfo info() override { return current_; }
    // Kind 2: directories; any other kind: files.
    std::vector<unsigned short> list(unsigned char kind) override;
    void read_bit(bytes& data, unsigned short offset) override;
    // Lc is extended when a full chunk and its four parameter bytes pass 255.
    void write_bit(const bytes& data, unsigned short offset) override;
    unsigned short bit_size() override { return 255; }

private:
    CFileInfo current_;
};

// The write command of one chunk at offset.
bytes R2WriteCommand(const bytes& data, unsigned short offset);

}  // namespace vuvozez
