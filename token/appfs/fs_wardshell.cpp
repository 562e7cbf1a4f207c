/*
 * Maps logical paths onto a Wardshell card, where every logical directory is a named DF directly
 * under the base directory. Because of this, select, list, create and remove may walk the base's
 * DFs and compare the names read back. select records the requested path in currentPath_ and the
 * card path it chose in cardPath_. Apart from the constructor, only selectSimple rewrites current_
 * and namePath_, from the FCP answer. When cardPath_ equals currentPath_ and is not the base, the
 * plain card commands serve directly; otherwise the methods search the named DFs.
 */
#include "token/appfs/fs_wardshell.h"

#include <algorithm>

#include "token/bertlv.h"
#include "token/card_exchange.h"
#include "token/secret.h"

namespace vuvozez {

namespace {
const wchar_t kSource[] = L"../token/appfs/fs_wardshell.cpp";

// A DF name is 16 bytes, room for 8 two-byte ids.
const std::size_t kNameBytes = 16;
const std::size_t kMaxNameIds = 8;
// Select by path carries 2 bytes per id in a one-byte Lc.
const std::size_t kMaxSelectIds = 127;

unsigned char high(unsigned short value) { return static_cast<unsigned char>(value >> 8); }
unsigned char low(unsigned short value) { return static_cast<unsigned char>(value & 0xFF); }

bool startsWith(const path_t& path, const path_t& prefix) {
    return path.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), path.begin());
}

// A directory the card cannot create for lack of room answers 6A80.
unsigned short directoryCreateSW(unsigned short sw) { return sw == 0x6A80 ? 0x6400 : sw; }

// Shared by create and createSimple, so a direct createSimple call gets the same checks.
void checkCreateArguments(unsigned short fid, const CFileInfo& info) {
    if (FileIdReserved(fid)) ExternalRaise(0x6900, kSource, __LINE__);
    if (info.size >= 0x8000) ExternalRaise(0x6400, kSource, __LINE__);
}
}  // namespace

// Ids past the eighth are dropped here; selectName and create reject longer paths before calling.
// {0x1000, 0x0002} gives 00 10 02 00 and twelve zero bytes.
bytes WardshellEncodeName(const path_t& ids) {
    bytes name(kNameBytes, 0);
    for (std::size_t i = 0; i < ids.size() && i < kMaxNameIds; ++i) {
        name[2 * i] = low(ids[i]);
        name[2 * i + 1] = high(ids[i]);
    }
    return name;
}

// A 4-byte name 00 10 02 00 is padded to 16 bytes, read as 0x1000, 0x0002 and six zeros, then
// trimmed to {0x1000, 0x0002}. Trailing zero ids look like padding, so they never survive a round
// trip.
path_t WardshellDecodeName(const bytes& name) {
    bytes padded(name.begin(), name.begin() + std::min(name.size(), kNameBytes));
    padded.resize(kNameBytes, 0);
    path_t ids;
    for (std::size_t i = 0; i < kMaxNameIds; ++i)
        ids.push_back(static_cast<unsigned short>(padded[2 * i] | (padded[2 * i + 1] << 8)));
    while (!ids.empty() && ids.back() == 0) ids.pop_back();
    return ids;
}

// basePath_ is set only here.
CFSWardshell::CFSWardshell(IApplet* applet) : CFSCommon(applet), basePath_{0x3F00, 0x3000, 0x3002, 0x5000} {
    current_ = FileUnselectedInfo();
}

void CFSWardshell::selectSimple(const path_t& path) {
    if (path.empty() || path.size() > kMaxSelectIds) ExternalRaise(0x6B00, kSource, __LINE__);
    // A DF without a name has no name path: never keep the previous answer's.
    namePath_.clear();
    // Unlike the DF name, the path ids go high byte first. Lc is 2 bytes per id, and the trailing
    // 00 asks for the answer.
    bytes command = {0x80, 0xA4, 0x08, 0x0C, static_cast<unsigned char>(2 * path.size())};
    for (unsigned short id : path) {
        command.push_back(high(id));
        command.push_back(low(id));
    }
    command.push_back(0x00);
    const bytes response = Exchange(applet_, command);

    // What the answer does not say stays as it was.
    CFileInfo info = current_;
    path_t names;
    // Without an FCP (tag 62), current_ stays as it was and namePath_ ends empty.
    const std::optional<CBERTLV> fcp = CBERTLV::fromResponse(response).getChild(0x62);
    if (fcp) {
        if (const std::optional<CBERTLV> descriptor = fcp->getChild(0x87))
            info.type = descriptor->number() == 0x38 ? 2 : 1;
        if (const std::optional<CBERTLV> size = fcp->getChild(0x80))
            info.size = static_cast<unsigned short>(size->number() & 0xFFFF);
        // A directory records size 0, so read_bit and write_bit refuse any non-empty transfer on
        // it.
        if (info.type == 2) info.size = 0;
        if (info.type == 1 || info.type == 2) {
            // Directories take write access from value byte 1. Files take read from byte 1 and
            // write from byte 3. A short value raises 0x6281 before current_ is replaced, though
            // namePath_ is already empty.
            if (const std::optional<CBERTLV> access = fcp->getChild(0x86)) {
                const bytes value = access->value();
                if (info.type == 2) {
                    if (value.size() < 2) ExternalRaise(0x6281, kSource, __LINE__);
                    info.readAccess = 0;
                    info.writeAccess = value[1];
                } else {
                    if (value.size() < 4) ExternalRaise(0x6281, kSource, __LINE__);
                    info.readAccess = value[1];
                    info.writeAccess = value[3];
                }
            }
        }
        // A named DF's logical path is the base path followed by the decoded name.
        if (const std::optional<CBERTLV> name = fcp->getChild(0x84)) {
            names = basePath_;
            const path_t ids = WardshellDecodeName(name->value());
            names.insert(names.end(), ids.begin(), ids.end());
        }
    }
    current_ = info;
    namePath_ = names;
}

unsigned short CFSWardshell::selectName(const path_t& ids) {
    if (ids.size() > kMaxNameIds) ExternalRaise(0x6A82, kSource, __LINE__);
    // Selects by DF name: P1 04, Lc 0x10 for the 16-byte name. Only the card id is read back;
    // current_ and namePath_ stay as they were, so select follows with selectSimple.
    bytes command = {0x80, 0xA4, 0x04, 0x0C, 0x10};
    const bytes name = WardshellEncodeName(ids);
    command.insert(command.end(), name.begin(), name.end());
    command.push_back(0x00);
    const bytes response = Exchange(applet_, command);
    const std::optional<CBERTLV> fcp = CBERTLV::fromResponse(response).getChild(0x62);
    const std::optional<CBERTLV> id = fcp ? fcp->getChild(0x83) : std::nullopt;
    if (!id) ExternalRaise(0x6281, kSource, __LINE__);
    return static_cast<unsigned short>(id->number() & 0xFFFF);
}

void CFSWardshell::select(path_t path) {
    // currentPath_ keeps the requested logical path even when a later step raises, and cardPath_
    // holds the card path being tried.
    if (path.empty() || path.front() != 0x3F00) path.insert(path.begin(), basePath_.begin(), basePath_.end());
    currentPath_ = path;
    cardPath_.clear();

    if (!startsWith(path, basePath_)) {
        cardPath_ = path;
        selectSimple(path);
        return;
    }
    // Any failure of the first select, not only absence, leads to creating 5000; failures in the
    // recovery steps propagate.
    if (path == basePath_) {
        cardPath_ = basePath_;
        try {
            selectSimple(basePath_);
        } catch (const IException&) {
            // A blank token: the base directory is created with the user-PIN directory attributes.
            selectSimple({0x3F00, 0x3000, 0x3002});
            createSimple(0x5000, FileMakeDirInfo(AppletToAdapter(applet_)));
            selectSimple(basePath_);
        }
        return;
    }

    // For base+{1000, 2000}, rest is {1000, 2000}. A DF named 1000 2000 with card id 5 gives card
    // path base+5. Otherwise a DF named 1000 with id 5 gives base+5+2000.
    path_t rest(path.begin() + basePath_.size(), path.end());
    cardPath_ = basePath_;
    selectSimple(basePath_);
    try {
        // A logical directory.
        const unsigned short id = selectName(rest);
        cardPath_ = basePath_;
        cardPath_.push_back(id);
        selectSimple(cardPath_);
        return;
    } catch (const IException&) {}
    // A file inside a logical directory.
    const unsigned short fileId = rest.back();
    rest.pop_back();
    // The base plus one id that names no DF cannot be a file, since a file needs a logical
    // directory.
    if (rest.empty()) ExternalRaise(0x6A82, kSource, __LINE__);
    try {
        const unsigned short id = selectName(rest);
        cardPath_ = basePath_;
        cardPath_.push_back(id);
        cardPath_.push_back(fileId);
        selectSimple(cardPath_);
    } catch (const IException&) {
        // Every failure of the file case raises 0x6A82, whatever the card answered.
        ExternalRaise(0x6A82, kSource, __LINE__);
    }
}

std::vector<unsigned short> CFSWardshell::listSimple(unsigned char kind) {
    if (current_.type != 2) ExternalRaise(0x6283, kSource, __LINE__);
    if (kind != 1 && kind != 2) ExternalRaise(0xFACE, kSource, __LINE__);
    if (!applet_) ExternalRaise(0xFACE, kSource, __LINE__);
    bytes response;
    // Listing goes through the chained exchange and CheckSW. P1 0x38 asks for directories, 0x01
    // for files.
    applet_->pack()->chain({0x80, 0x30, static_cast<unsigned char>(kind == 2 ? 0x38 : 0x01), 0x00, 0x00}, response);
    CheckSW(applet_, response);
    std::vector<unsigned short> ids;
    const CBERTLV reader = CBERTLV::fromResponse(response);
    std::optional<CBERTLV> item = reader.getChild(0xD2);
    // Each D2 item carries an id high byte first; the walk ends at the last item or at the first
    // one shorter than 2 bytes.
    while (item && item->length() >= 2) {
        ids.push_back(static_cast<unsigned short>((item->data()[0] << 8) | item->data()[1]));
        item = reader.getChild(0xD2, &*item);
    }
    return ids;
}

std::vector<unsigned short> CFSWardshell::list(unsigned char kind) {
    if (current_.type != 2) ExternalRaise(0x6283, kSource, __LINE__);
    if (kind != 1 && kind != 2) ExternalRaise(0xFACE, kSource, __LINE__);
    if (kind == 1) return listSimple(1);
    if (cardPath_ == currentPath_ && cardPath_ != basePath_) return listSimple(2);

    const path_t remembered = currentPath_;
    std::vector<unsigned short> result;
    // Every DF of the base is selected to read its name. A DF is a direct child when its name path
    // is exactly one id longer than the remembered path and starts with it. From the base, DFs
    // named {1000} and {1000, 2000} yield only 0x1000. The closing select restores the selection
    // and paths.
    selectSimple(basePath_);
    for (unsigned short id : listSimple(2)) {
        path_t card = basePath_;
        card.push_back(id);
        selectSimple(card);
        if (namePath_.size() == remembered.size() + 1 && startsWith(namePath_, remembered))
            result.push_back(namePath_.back());
    }
    select(remembered);
    return result;
}

// select moves the card selection and currentPath_ whether it succeeds or not, which is why both
// callers in create select again afterwards.
void CFSWardshell::probeAbsent(unsigned short fid) {
    path_t target = currentPath_;
    target.push_back(fid);
    try {
        select(target);
    } catch (const IException&) {
        return;
    }
    ExternalRaise(0x6A89, kSource, __LINE__);
}

void CFSWardshell::create(unsigned short fid, CFileInfo info) {
    checkCreateArguments(fid, info);
    if (cardPath_ == basePath_ || (info.type == 2 && cardPath_ != currentPath_)) {
        // The name is the logical path below the base plus fid: from base+{1000}, fid 2000 gives
        // {1000, 2000}. Unnamed paths outside the base shrink to just fid.
        path_t name(currentPath_.begin() + std::min(currentPath_.size(), basePath_.size()), currentPath_.end());
        name.push_back(fid);
        if (name.size() > kMaxNameIds) ExternalRaise(0x6400, kSource, __LINE__);
        probeAbsent(fid);

        selectSimple(basePath_);
        const std::vector<unsigned short> used = listSimple(2);
        // Takes the smallest card id from 1 to 255 not used by a DF of the base; with 1, 2 and 4
        // used, 3 is chosen.
        unsigned short free = 0;
        for (unsigned short candidate = 1; candidate <= 255 && free == 0; ++candidate)
            if (std::find(used.begin(), used.end(), candidate) == used.end()) free = candidate;
        if (free == 0) ExternalRaise(0x6400, kSource, __LINE__);

        // Named-DF FCP: 83 holds card id 00 free, 84 the 16-byte name, 86 twelve access bytes. The
        // body is 3+4+4+18+14 = 43 = 0x2B, and 62 81 2B bring Lc to 46 = 0x2E.
        bytes command = {0x00, 0xE0, 0x38, 0x00,      0x2E, 0x62, 0x81, 0x2B, 0x8A, 0x01, 0x04,
                         0x83, 0x02, 0x00, low(free), 0x80, 0x02, 0x00, 0x00, 0x84, 0x10};
        const bytes encoded = WardshellEncodeName(name);
        command.insert(command.end(), encoded.begin(), encoded.end());
        const unsigned char r = info.readAccess, w = info.writeAccess;
        command.insert(command.end(), {0x86, 0x0C, 0x00, w, 0x00, w, 0x00, w, 0x00, w, 0x00, r, 0x00, 0xFF});
        Exchange(applet_, command, 258, directoryCreateSW);
        return;
    }
    // For a file in a logical directory, the probe moves the selection, so the directory is
    // selected back before creating.
    if (info.type == 1 && cardPath_ != currentPath_) {
        const path_t directory = currentPath_;
        probeAbsent(fid);
        select(directory);
    }
    createSimple(fid, info);
}

void CFSWardshell::createSimple(unsigned short fid, CFileInfo info) {
    checkCreateArguments(fid, info);
    const unsigned char r = info.readAccess, w = info.writeAccess;
    if (info.type == 1) {
        // EF FCP with fid and size high byte first: body 3+4+4+10 = 21 = 0x15, Lc 24 = 0x18.
        const bytes command = {0x00,           0xE0, 0x01, 0x00, 0x18,      0x62,     0x81, 0x15, 0x8A,
                               0x01,           0x04, 0x83, 0x02, high(fid), low(fid), 0x80, 0x02, high(info.size),
                               low(info.size), 0x86, 0x08, 0x00, r,         0x00,     w,    0x00, w,
                               0x00,           w};
        Exchange(applet_, command, 258);
    } else if (info.type == 2) {
        // DF FCP with every access byte w: body 3+4+4+14 = 25 = 0x19, Lc 28 = 0x1C.
        const bytes command = {0x00, 0xE0, 0x38,      0x00,     0x1C, 0x62, 0x81, 0x19, 0x8A, 0x01, 0x04,
                               0x83, 0x02, high(fid), low(fid), 0x80, 0x02, 0x00, 0x00, 0x86, 0x0C, 0x00,
                               w,    0x00, w,         0x00,     w,    0x00, w,    0x00, w,    0x00, w};
        Exchange(applet_, command, 258, directoryCreateSW);
    } else {
        ExternalRaise(0xFACE, kSource, __LINE__);
    }
}

void CFSWardshell::removeSimple() {
    // P1 follows the recorded type: 01 for a directory, 00 otherwise; only the status is expected.
    Exchange(applet_, {0x00, 0xE4, static_cast<unsigned char>(current_.type == 2 ? 0x01 : 0x00), 0x00}, 2);
}

void CFSWardshell::remove() {
    if (current_.type == 1 || (cardPath_ == currentPath_ && cardPath_ != basePath_)) {
        removeSimple();
        return;
    }
    const path_t remembered = currentPath_;
    selectSimple(basePath_);
    for (unsigned short id : listSimple(2)) {
        path_t card = basePath_;
        card.push_back(id);
        selectSimple(card);
        // The name path is cut or zero-padded to the remembered length. From base+{1000}, DFs
        // named {1000} and {1000, 2000} match and {1001} does not; an unnamed DF never matches.
        // From the base itself, every named DF matches. No select follows, so current_ describes
        // the last DF visited.
        path_t prefix = namePath_;
        prefix.resize(remembered.size(), 0);
        if (prefix == remembered) removeSimple();
    }
}

void CFSWardshell::read_bit(bytes& chunk, unsigned short offset) {
    const std::size_t length = chunk.size();
    if (offset > current_.size || offset + length > current_.size) ExternalRaise(0x6282, kSource, __LINE__);
    if (length == 0) return;
    if (length > bit_size()) ExternalRaise(0x6B00, kSource, __LINE__);
    // Container files hold key material.
    const bytes command = {0x00, 0xB0, high(offset), low(offset), static_cast<unsigned char>(length)};
    // The capacity is length + 2, and the data must be exactly length bytes, else 0x6282.
    const SecretBytes data = ExchangeData(applet_, command, length + 2);
    if (data.size() != length) ExternalRaise(0x6282, kSource, __LINE__);
    std::copy(data.begin(), data.end(), chunk.begin());
}

void CFSWardshell::write_bit(const bytes& chunk, unsigned short offset) {
    const std::size_t length = chunk.size();
    if (offset > current_.size || offset + length > current_.size) ExternalRaise(0x6A84, kSource, __LINE__);
    if (length == 0) return;
    if (length > bit_size()) ExternalRaise(0x6B00, kSource, __LINE__);
    // The offset goes in P1-P2 high byte first and the length is a one-byte Lc; the command with
    // the data is held in SecretBytes.
    SecretBytes command(bytes{0x00, 0xD6, high(offset), low(offset), static_cast<unsigned char>(length)});
    command.insert(command.end(), chunk.begin(), chunk.end());
    Exchange(applet_, command, 2);
}

}  // namespace vuvozez
