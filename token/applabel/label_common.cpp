/*
 * Holds the label parts the families share. CLabelCommon checks the applet and the label length.
 * CLabelByCommand reads and writes the label with one APDU each. CLabelInFile keeps the label in a
 * file of kLabelMaxLength bytes, which write creates when selecting it answers 0x6A82. Every write
 * checks the length before anything is sent, and each read strips its padding of spaces or zero
 * bytes from the end.
 */
#include "token/applabel/label_common.h"

#include <algorithm>

#include "token/appfs/fs_common.h"
#include "token/card_exchange.h"

namespace vuvozez {

namespace {
const wchar_t kSource[] = L"../token/applabel/label_common.cpp";
const unsigned short kFileNotFound = 0x6A82;
}  // namespace

IApplet* CLabelCommon::owner() const {
    if (!applet_) ExternalRaise(0xFACE, kSource, __LINE__);
    return applet_;
}

void CLabelCommon::checkLength(const bytes& label) {
    // A 32-byte label passes; a 33-byte one raises 0x6B00.
    if (label.size() > kLabelMaxLength) ExternalRaise(0x6B00, kSource, __LINE__);
}

CAdapter CLabelCommon::adapter() const { return AppletToAdapter(owner()); }

bytes CLabelByCommand::read() {
    bytes data = ExchangeData(owner(), {0x80, ins_, 0x10, 0x00, 0x00});
    // The empty check keeps erase from acting on an empty answer.
    if (dropFirstByte_ && !data.empty()) data.erase(data.begin());
    while (!data.empty() && data.back() == 0x20) data.pop_back();
    return data;
}

void CLabelByCommand::write(const bytes& label) {
    checkLength(label);
    // The command is 5 header bytes, then the label, then one trailing byte. For example, a 3-byte
    // label gives 9 bytes, with Lc = 3 at index 4 and 02 last; P2 at index 3 stays 00 from the
    // fill.
    bytes command(5 + label.size() + 1, 0x00);
    command[0] = 0x80;
    command[1] = ins_;
    command[2] = 0x20;
    command[4] = static_cast<unsigned char>(label.size());
    std::copy(label.begin(), label.end(), command.begin() + 5);
    command.back() = 0x02;
    Exchange(owner(), command, 2);
}

bytes CLabelInFile::read() {
    const CAdapter files = adapter();
    try {
        files.fs->select(file_);
    } catch (const IException& e) {
        // No label has been written yet.
        if (e.code() == kFileNotFound) return bytes();
        throw;
    }
    bytes content = FileRead(files);
    while (!content.empty() && content.back() == 0x00) content.pop_back();
    return content;
}

void CLabelInFile::write(const bytes& label) {
    checkLength(label);
    const CAdapter files = adapter();
    bytes padded = label;
    // Padding to 32 bytes means each write covers the whole file, so no tail of an older, longer
    // label remains.
    padded.resize(kLabelMaxLength, 0x00);
    try {
        files.fs->select(file_);
    } catch (const IException& e) {
        // Only a missing file leads to creation, and the file is created with the padded label in
        // one step before returning.
        if (e.code() != kFileNotFound) throw;
        FileCreateAndWrite(files, file_, FileMakeFileInfo(files, kLabelMaxLength, false), padded);
        return;
    }
    files.fs->write(padded, 0);
}

}  // namespace vuvozez
