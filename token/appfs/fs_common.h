#pragma once
// The common base of the file-system components and the generic file helpers.

#include "token/vuvozez.h"

namespace vuvozez {

// Base of every family's file system: chunked read and write over the family's read_bit,
// write_bit and bit_size, and the range checks of one chunk that every family makes before its command.
class CFSCommon : public IAppFS, public IAPDUDefinitions {
public:
    explicit CFSCommon(IApplet* applet) : applet_(applet) {}

    // Fills data (sized by the caller) from the selected file at offset, in chunks of bit_size().
    void read(bytes& data, unsigned short offset) override;
    // Writes data into the selected file at offset, in chunks of bit_size().
    void write(const bytes& data, unsigned short offset) override;

    virtual void read_bit(bytes& chunk, unsigned short offset) = 0;
    virtual void write_bit(const bytes& chunk, unsigned short offset) = 0;
    // The largest number of bytes one read_bit or write_bit moves.
    virtual unsigned short bit_size() = 0;

    IApplet* applet() const { return applet_; }

protected:
    // Checks one chunk at offset against the size of the selected file (info()): a chunk that begins
    // or ends past the end raises 0x6282 (reading) or 0x6A84 (writing); then an empty chunk answers
    // false, as it needs no command, and one longer than bit_size() raises 0x6B00.
    bool checkReadChunk(const bytes& chunk, unsigned short offset);
    bool checkWriteChunk(const bytes& chunk, unsigned short offset);
    // The access condition byte of the user PIN (PinExtractAccess of its path); 0xFACE without an applet.
    unsigned char userAccessByte();

    IApplet* applet_;
};

// What is known of a file before anything is selected or read of it: type 0, size 0, access bytes FF.
CFileInfo FileUnselectedInfo();

// Appends the Lc of lc data bytes (at most FFFF) to a command header: one byte up to 255, else the
// extended form 00 and two bytes, high first.
void CommandAppendLc(bytes& command, std::size_t lc);

// File identifiers no family lets a file or directory take: 0000, FFFF, 3FFF and 3F00.
bool FileIdReserved(unsigned short fid);

// The access condition byte of a PIN path: the low byte of its last identifier (0 for an empty path).
unsigned char PinExtractAccess(const path_t& pinPath);

// Attributes of a new file: type 1, the size, read access = user PIN reference when readProtected
// (else 0), write access = user PIN reference.
CFileInfo FileMakeFileInfo(CAdapter adapter, unsigned short size, bool readProtected);

// Attributes of a new directory: type 2, size 0, read access 0, write access = user PIN reference.
CFileInfo FileMakeDirInfo(CAdapter adapter);

// The whole content of the file selected in adapter.fs (its size as info() reports it).
bytes FileRead(CAdapter adapter);

// Makes sure every element of path exists, creating each missing level with info.
// For a relative path whose
// one-element prefix cannot be selected, the empty path (the application directory) is
// selected and the path is created from there; the select failure passes on only when the
// empty path, or [3F00] for an absolute path, cannot be selected.
void FileCreatePath(CAdapter adapter, const path_t& path, CFileInfo info);

// Creates the last element of path in its existing parent and writes data into it.
void FileCreateAndWrite(CAdapter adapter, path_t path, CFileInfo info, const bytes& data);

// Deletes the file, or the whole directory tree (depth first), at path.
void FileDeletePath(CAdapter adapter, path_t path);

}  // namespace vuvozez
