#include "token/appfs/fs_gost.h"

#include <algorithm>

#include "token/appfs/fs_table.h"
#include "token/card_exchange.h"
#include "token/secret.h"

namespace vuvozez {

namespace {
const wchar_t kSource[] = L"../token/appfs/fs_gost.cpp";

const std::size_t kGetAtrCapacity = 16386;
const std::size_t kListFileCapacity = kGetAtrCapacity;
const std::size_t kListAtrCapacity = 18434;
const std::size_t kGetAtrHeader = 8;
const unsigned char kKindFile = 0x04;
// Free memory a new file needs beyond its own size.
const std::uint32_t kCreateReserve = 0x2000;

unsigned char high(unsigned short value) { return static_cast<unsigned char>(value >> 8); }
unsigned char low(unsigned short value) { return static_cast<unsigned char>(value & 0xFF); }

void appendObjectAndId(bytes& command, unsigned short object, std::uint32_t id) {
    command.push_back(high(object));
    command.push_back(low(object));
    for (int shift = 0; shift < 32; shift += 8) command.push_back(static_cast<unsigned char>(id >> shift));
}

bytes littleEndianIds(const path_t& path) {
    bytes value;
    for (unsigned short id : path) {
        value.push_back(low(id));
        value.push_back(high(id));
    }
    return value;
}
}  // namespace

std::vector<unsigned short> GostParseObjectList(const bytes& data) {
    // One leading byte, a two-byte count, then three bytes per object.
    if (data.size() < 3) ExternalRaise(0x6281, kSource, __LINE__);
    const std::size_t count = (std::size_t(data[1]) << 8) | data[2];
    if (data.size() - 3 != 3 * count) ExternalRaise(0x6281, kSource, __LINE__);
    std::vector<unsigned short> objects;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t at = 3 + 3 * i;
        if (data[at + 2] == kKindFile) objects.push_back(static_cast<unsigned short>((data[at] << 8) | data[at + 1]));
    }
    return objects;
}

std::vector<CFSGost::CAtribute> GostParseAttributes(const bytes& data) {
    std::vector<CFSGost::CAtribute> attributes;
    std::size_t at = 0;
    while (at < data.size()) {
        if (data.size() - at < 6) ExternalRaise(0x6281, kSource, __LINE__);
        CFSGost::CAtribute attribute;
        for (std::size_t i = 0; i < 4; ++i) attribute.id = (attribute.id << 8) | data[at + i];
        const std::size_t length = (std::size_t(data[at + 4]) << 8) | data[at + 5];
        at += 6;
        if (data.size() - at < length) ExternalRaise(0x6281, kSource, __LINE__);
        attribute.value.assign(data.begin() + at, data.begin() + at + length);
        at += length;
        attributes.push_back(std::move(attribute));
    }
    return attributes;
}

bytes GostSetAtrCommand(unsigned short object, std::uint32_t id, const bytes& value) {
    // 2 object bytes, 4 id bytes, 2 length bytes, the value; Lc must fit two bytes.
    if (value.size() > 0xFFFF - 8) ExternalRaise(0x6B00, kSource, __LINE__);
    const std::size_t lc = value.size() + 8;
    bytes command = {0x80, 0x13, 0x30, 0x00};
    CommandAppendLc(command, lc);
    appendObjectAndId(command, object, id);
    command.push_back(static_cast<unsigned char>(value.size() >> 8));
    command.push_back(static_cast<unsigned char>(value.size() & 0xFF));
    command.insert(command.end(), value.begin(), value.end());
    command.push_back(0x00);
    return command;
}

CFSGost::CFSGost(IApplet* applet) : CFSCommon(applet) { current_.info = FileUnselectedInfo(); }

unsigned short CFSGost::newFile() {
    const bytes data = ExchangeData(applet_, {0x80, 0x12, 0x20, 0x00, 0x01, kKindFile, 0x00});
    if (data.size() < 2) ExternalRaise(0x6281, kSource, __LINE__);
    return static_cast<unsigned short>((data[0] << 8) | data[1]);
}

void CFSGost::removeFile(unsigned short object) {
    Exchange(applet_, {0x80, 0x12, 0x30, 0x00, 0x02, high(object), low(object), 0x00});
}

std::vector<unsigned short> CFSGost::listFile() {
    // A token of more than 84 objects answers more than 256 bytes: the list gets the attribute read's room.
    return GostParseObjectList(ExchangeData(applet_, {0x80, 0x12, 0x10, 0x00, 0x00}, kListFileCapacity));
}

void CFSGost::setAtr(unsigned short object, std::uint32_t id, bytes value) {
    if (value.empty()) value.push_back(0x00);
    // The data attribute carries container contents.
    const SecretBytes command(GostSetAtrCommand(object, id, value));
    wipe(value);
    Exchange(applet_, command, 2);
}

bytes CFSGost::getAtr(unsigned short object, std::uint32_t id) {
    bytes command = {0x80, 0x13, 0x20, 0x00, 0x06};
    appendObjectAndId(command, object, id);
    command.push_back(0x00);
    SecretBytes data(ExchangeData(applet_, command, kGetAtrCapacity));
    if (data.size() < kGetAtrHeader) ExternalRaise(0x6281, kSource, __LINE__);
    return bytes(data.begin() + kGetAtrHeader, data.end());
}

std::vector<CFSGost::CAtribute> CFSGost::listAtr(unsigned short object) {
    return GostParseAttributes(
        ExchangeData(applet_, {0x80, 0x13, 0x40, 0x00, 0x02, high(object), low(object), 0x00}, kListAtrCapacity));
}

void CFSGost::init() {
    const unsigned char access = userAccessByte();
    std::vector<path_t> directories = {{kTableRoot}, {kTableRoot, 0xE00E}};
    std::vector<CFileInfoEx> table;
    const std::vector<unsigned short> objects = listFile();
    for (unsigned short object : objects) {
        CFileInfoEx entry;
        entry.info.type = 1;
        entry.info.size = 0;
        entry.info.readAccess = 0;
        entry.info.writeAccess = access;
        entry.object = object;
        for (const CAtribute& attribute : listAtr(object)) {
            const bytes& value = attribute.value;
            if (attribute.id == ATTR_PATH) {
                entry.path.clear();
                for (std::size_t i = 0; i + 1 < value.size(); i += 2)
                    entry.path.push_back(static_cast<unsigned short>(value[i] | (value[i + 1] << 8)));
            } else if (attribute.id == ATTR_SIZE) {
                unsigned short size = 0;
                for (unsigned char b : value) size = static_cast<unsigned short>((size << 8) | b);
                entry.info.size = size;
            } else if (attribute.id == ATTR_DATA_OBJECT) {
                if (value.size() < 2) ExternalRaise(0x6281, kSource, __LINE__);
                entry.info.readAccess = access;
                entry.dataObject = static_cast<unsigned short>(value[0] | (value[1] << 8));
            }
        }
        if (entry.path.empty()) continue;
        // A private file whose data object is gone holds nothing: it is not a file of the tree.
        if (entry.dataObject && std::find(objects.begin(), objects.end(), entry.dataObject) == objects.end()) continue;
        // Every directory above the file, longest first, up to one already known.
        for (std::size_t length = entry.path.size() - 1; length > 0; --length) {
            const path_t prefix(entry.path.begin(), entry.path.begin() + length);
            if (std::find(directories.begin(), directories.end(), prefix) != directories.end()) break;
            directories.push_back(prefix);
        }
        table.push_back(entry);
    }
    for (const path_t& path : directories) {
        CFileInfoEx entry;
        entry.info.type = 2;
        entry.info.size = 0;
        entry.info.readAccess = 0;
        entry.info.writeAccess = access;
        entry.path = path;
        table.push_back(entry);
    }
    // Directories made in this session live only in the table: a reload keeps them.
    for (const CFileInfoEx& entry : table_)
        if (entry.info.type == 2 && !TableFind(table, entry.path)) table.push_back(entry);
    table_.swap(table);
    stale_ = false;
}

void CFSGost::select(path_t path) {
    if (table_.empty() || stale_) init();
    const CFileInfoEx* entry = TableFind(table_, TableAbsolute(std::move(path)));
    if (!entry) ExternalRaise(0x6A82, kSource, __LINE__);
    current_ = *entry;
}

std::vector<unsigned short> CFSGost::list(unsigned char kind) {
    if (current_.info.type != 2) ExternalRaise(0x6283, kSource, __LINE__);
    if (kind != 1 && kind != 2) ExternalRaise(0xFACE, kSource, __LINE__);
    return TableChildren(table_, current_.path, kind);
}

void CFSGost::create(unsigned short fid, CFileInfo info) {
    if (FileIdReserved(fid)) ExternalRaise(0x6900, kSource, __LINE__);
    if (current_.info.type != 2) ExternalRaise(0x6283, kSource, __LINE__);
    if (info.size > kMaxFileSize) ExternalRaise(0x6400, kSource, __LINE__);
    // Anything but a directory is stored as a file; only type 1 keeps its size.
    const bool file = info.type != 2;
    if (info.type != 1) info.size = 0;
    if (info.size != 0 && applet_->info()->memoryFree() < std::uint32_t(info.size) + kCreateReserve)
        ExternalRaise(0x6400, kSource, __LINE__);

    path_t path = current_.path;
    path.push_back(fid);
    if (TableFind(table_, path)) ExternalRaise(0x6A89, kSource, __LINE__);

    const unsigned char access = userAccessByte();
    CFileInfoEx entry;
    entry.info.type = file ? 1 : 2;
    entry.info.size = file ? info.size : 0;
    entry.info.readAccess = 0;
    entry.info.writeAccess = access;
    entry.path = path;
    if (!file) {
        // Exists on the card only once a file below it does.
        table_.push_back(entry);
        return;
    }

    entry.object = newFile();
    try {
        if (info.readAccess != 0) {
            entry.dataObject = newFile();
            entry.info.readAccess = access;
            setAtr(entry.object, ATTR_DATA_OBJECT, {low(entry.dataObject), high(entry.dataObject)});
            setAtr(entry.dataObject, ATTR_PRIVATE, {0x01});
        }
        setAtr(entry.object, ATTR_PATH, littleEndianIds(path));
        setAtr(entry.dataObject ? entry.dataObject : entry.object, ATTR_DATA, bytes(entry.info.size, 0));
        setAtr(entry.object, ATTR_SIZE, {high(entry.info.size), low(entry.info.size)});
    } catch (const CAException&) {
        // A half-made file is not entered in the tree; its objects are given back.
        try {
            if (entry.dataObject) removeFile(entry.dataObject);
            removeFile(entry.object);
        } catch (const CAException&) {}
        throw;
    }
    table_.push_back(entry);
}

void CFSGost::remove() {
    if (current_.path == path_t{kTableRoot}) ExternalRaise(0x6900, kSource, __LINE__);
    if (current_.info.type == 2) {
        if (!list(1).empty() || !list(2).empty()) ExternalRaise(0x6900, kSource, __LINE__);
    } else {
        // Nothing selected, or an entry without an object: nothing on the card to remove.
        if (current_.info.type != 1 || current_.object == 0) ExternalRaise(0x6283, kSource, __LINE__);
        try {
            if (!current_.dataObject) {
                removeFile(current_.object);
            } else {
                removeFile(current_.dataObject);
                // The contents are gone with the data object: a file object left without them would
                // hold nothing the host wrote, so its removal is tried once more before the failure stands.
                try {
                    removeFile(current_.object);
                } catch (const CAException&) {
                    removeFile(current_.object);
                }
            }
        } catch (const CAException&) {
            if (!removalSettled()) throw;
        }
    }
    TableErase(table_, current_.path);
}

bool CFSGost::removalSettled() {
    std::vector<unsigned short> objects;
    try {
        objects = listFile();
    } catch (const CAException&) {
        // The card cannot tell now: the next selection reads its objects again.
        stale_ = true;
        return false;
    }
    const auto present = [&objects](unsigned short object) {
        return std::find(objects.begin(), objects.end(), object) != objects.end();
    };
    // The contents are still there: the file is whole and the failure stands.
    if (current_.dataObject && present(current_.dataObject)) return false;
    // Every object gone: the card removed the file and only its answer was lost.
    if (!present(current_.object)) return true;
    if (!current_.dataObject) return false;
    // The contents went with the data object and cannot come back: the file object goes too.
    try {
        removeFile(current_.object);
        return true;
    } catch (const CAException&) {
        // The file object stays without contents: not a file of the tree any more (as init() sees it).
        TableErase(table_, current_.path);
        return false;
    }
}

unsigned short CFSGost::dataHolder() const { return current_.dataObject ? current_.dataObject : current_.object; }

void CFSGost::checkTransfer(std::size_t length, unsigned short offset, unsigned short rangeCode) const {
    if (current_.info.type != 1 || current_.object == 0) ExternalRaise(0x6283, kSource, __LINE__);
    if (offset > current_.info.size || offset + length > current_.info.size)
        ExternalRaise(rangeCode, kSource, __LINE__);
}

void CFSGost::read_bit(bytes& data, unsigned short offset) {
    checkTransfer(data.size(), offset, 0x6282);
    if (data.empty()) return;
    const SecretBytes value(getAtr(dataHolder(), ATTR_DATA));
    if (value.size() < offset + data.size()) ExternalRaise(0x6282, kSource, __LINE__);
    std::copy_n(value.begin() + offset, data.size(), data.begin());
}

void CFSGost::write_bit(const bytes& data, unsigned short offset) {
    checkTransfer(data.size(), offset, 0x6A84);
    if (data.empty()) return;
    SecretBytes value(getAtr(dataHolder(), ATTR_DATA));
    if (value.size() < offset + data.size()) ExternalRaise(0x6A84, kSource, __LINE__);
    std::copy(data.begin(), data.end(), value.begin() + offset);
    setAtr(dataHolder(), ATTR_DATA, value);
}

}  // namespace vuvozez
