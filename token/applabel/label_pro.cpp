#include "token/applabel/label_pro.h"

#include "crypto/derive.h"
#include "token/appfs/fs_common.h"
#include "token/conv.h"

namespace vuvozez {

namespace {
const wchar_t kSource[] = L"../token/applabel/label_pro.cpp";

const path_t kLabelUtf8 = {0x3F00, 0x6666, 0x1000, 0x0005};
const path_t kLabelLocal = {0x3F00, 0x6666, 0x1000, 0x0002};
const path_t kLabelFips = {0x3F00, 0x6666, 0x5000, 0x0002};
const path_t kChangeMarker = {0x3F00, 0x6666, 0x0001};
const std::size_t kChangeMarkerLength = 16;
// The host-set copy keeps its last byte for the terminating zero.
const std::size_t kLocalTextLength = kLabelMaxLength - 1;
}  // namespace

bytes ProLabelLocalCopy(const bytes& label) {
    const std::wstring text = IConv::utf82wchar(IConv::bytes2str(label));
    bytes local = IConv::str2bytes(IConv::wchar2char(text));
    if (local.size() > kLabelMaxLength) ExternalRaise(0x6B00, kSource, __LINE__);
    if (local.size() > kLocalTextLength) {
        // The longest run of whole characters that fits: the text converted again one character longer
        // each time, so that a sequence of several bytes (or a shift state) is never cut.
        bytes fitting;
        std::size_t characters = 0;
        while (characters < text.size()) {
            std::size_t next = characters + 1;
            // A character beyond the Basic Multilingual Plane is two UTF-16 units.
            if (next < text.size() && text[characters] >= 0xD800 && text[characters] <= 0xDBFF) ++next;
            const bytes longer = IConv::str2bytes(IConv::wchar2char(text.substr(0, next)));
            if (longer.size() > kLocalTextLength) break;
            fitting = longer;
            characters = next;
        }
        local = fitting;
    }
    local.resize(kLabelMaxLength, 0x00);
    return local;
}

bytes CLabelPro::read() {
    IApplet* applet = owner();
    const CAdapter files = adapter();
    if (applet->info()->isFips()) {
        files.fs->select(kLabelFips);
        return FileRead(files);
    }
    try {
        files.fs->select(kLabelUtf8);
        return FileRead(files);
    } catch (const IException&) {
        // Tokens written before the UTF-8 file existed keep the label in the host's set only.
    }
    files.fs->select(kLabelLocal);
    const bytes local = FileRead(files);
    return IConv::str2bytes(IConv::wchar2utf8(IConv::char2wchar(IConv::bytes2str(local))));
}

void CLabelPro::write(const bytes& label) {
    IApplet* applet = owner();
    checkLength(label);
    bytes utf8 = label;
    utf8.resize(kLabelMaxLength, 0x00);
    IAppFS* files = applet->fs();
    if (applet->info()->isFips()) {
        // Only the UTF-8 copy is kept: the host's set need not represent the label, which must still be UTF-8.
        IConv::utf82wchar(IConv::bytes2str(label));
        files->select(kLabelFips);
        files->write(utf8, 0);
    } else {
        const bytes local = ProLabelLocalCopy(label);
        files->select(kLabelUtf8);
        files->write(utf8, 0);
        files->select(kLabelLocal);
        files->write(local, 0);
    }
    volatile_update();
}

void CLabelPro::volatile_update() {
    try {
        bytes marker(kChangeMarkerLength, 0x00);
        crypto_random(marker.data(), static_cast<int>(marker.size()));
        IAppFS* files = owner()->fs();
        files->select(kChangeMarker);
        files->write(marker, 0);
    } catch (const IException&) {
        // The marker only tells other readers that something changed; the label itself is written.
    }
}

}  // namespace vuvozez
