#pragma once
// The file system of the Wardshell applet family. The card's application area is flat: each logical
// directory below the base directory 3F00/3000/3002/5000 is a DF directly inside it, under a card id
// the component chooses, whose 16-byte DF name holds the logical path. Files live inside those DFs.

#include "token/appfs/fs_common.h"

namespace vuvozez {

// The 16-byte DF name of a logical path below the base directory: at most 8 ids, each low byte
// first, zero-padded.
bytes WardshellEncodeName(const path_t& ids);
// The ids of a DF name: the first 16 bytes (zero-padded when shorter) as 8 ids low byte first,
// trailing zero ids dropped.
path_t WardshellDecodeName(const bytes& name);

class CFSWardshell : public CFSCommon {
public:
    explicit CFSWardshell(IApplet* applet);

    // Maps a logical path (relative ones start at the base directory) onto the card: the base
    // directory (created when missing), a logical directory found by its DF name, or a file inside
    // one; paths outside the base directory are selected as they stand.
    void select(path_t path) override;
    // A logical directory (a named DF under a free card id) when the base directory is current or a
    // directory is created in a logical directory; otherwise a plain EF or DF in the card directory.
    void create(unsigned short fid, CFileInfo info) override;
    // A file or plain card directory: deleted. The base directory or a logical directory: every DF
    // of the base directory whose name lies at or below it.
    void remove() override;
    CFileInfo info() override { return current_; }
    // Kind 1: files of the selected card directory; kind 2: directories, for the base directory and
    // logical directories the logical subdirectories found through the DF names.
    std::vector<unsigned short> list(unsigned char kind) override;
    void read_bit(bytes& chunk, unsigned short offset) override;
    void write_bit(const bytes& chunk, unsigned short offset) override;
    unsigned short bit_size() override { return 255; }
    // Deletes the DF or EF selected on the card.
    virtual void removeSimple();

    // Selects a card path (3F00 included) and reads its control parameters.
    void selectSimple(const path_t& path);
    // Selects the DF whose name holds ids and returns its card id.
    unsigned short selectName(const path_t& ids);
    // The ids of the selected card directory's files (kind 1) or directories (kind 2).
    std::vector<unsigned short> listSimple(unsigned char kind);
    // Creates an EF (type 1) or DF (type 2) in the selected card directory.
    void createSimple(unsigned short fid, CFileInfo info);

    const path_t& currentPath() const { return currentPath_; }
    const path_t& cardPath() const { return cardPath_; }
    const path_t& basePath() const { return basePath_; }
    const path_t& namePath() const { return namePath_; }

private:
    // Raises 0x6A89 when current path + fid can be selected; other failures are the expected answer.
    void probeAbsent(unsigned short fid);

    path_t currentPath_;
    path_t cardPath_;
    path_t basePath_;
    path_t namePath_;
    CFileInfo current_;
};

}  // namespace vuvozez
