/*
 * Maps a tree of files onto the DataStore card's numbered objects. init() reads the card's object
 * list once and rebuilds absolute paths from each record's parent byte and file code, and select()
 * works only on that table. create() stores a directory or file as a new object under its parent's
 * number, storing the in-memory root first when needed, and remove() deletes one object. write()
 * rewrites the whole object: it begins an object transaction, streams the full contents through
 * write_bit() chunks and commits in place, or deletes and commits anew when the card has no room
 * beside the old object.
 */
#include "token/appfs/fs_datastore.h"

#include <algorithm>

#include "token/appfs/fs_table.h"
#include "token/card_exchange.h"
#include "token/secret.h"

namespace vuvozez {

namespace {
const wchar_t kSource[] = L"../token/appfs/fs_datastore.cpp";

// One list record: object number (two bytes, high first), parent byte, code byte, private flag,
// size (two bytes, high first).
const std::size_t kRecordSize = 7;
const unsigned short kRootId = 0x3F00;
const unsigned short kLastObject = 0xFFFF;
const unsigned short kMaxSize = 0x4000;

unsigned char high(unsigned short value) { return static_cast<unsigned char>(value >> 8); }
unsigned char low(unsigned short value) { return static_cast<unsigned char>(value & 0xFF); }

// Begin answered 6F 00 (the object cannot grow in place) is handled by the caller, not raised.
unsigned short passObjectFull(unsigned short sw) { return sw == 0x6F00 ? 0x9000 : sw; }
}  // namespace

std::vector<CDataStoreRecord> DataStoreParseList(const bytes& data) {
    // An empty answer passes and yields no records; listObjects() stops on it.
    if (data.size() % kRecordSize != 0) ExternalRaise(0x6281, kSource, __LINE__);
    std::vector<CDataStoreRecord> records;
    for (std::size_t at = 0; at < data.size(); at += kRecordSize) {
        CDataStoreRecord record;
        record.object = static_cast<unsigned short>((data[at] << 8) | data[at + 1]);
        record.parent = data[at + 2];
        record.code = data[at + 3];
        record.privateFlag = data[at + 4];
        record.size = static_cast<unsigned short>((data[at + 5] << 8) | data[at + 6]);
        records.push_back(record);
    }
    return records;
}

CFSDataStore::CFSDataStore(IApplet* applet) : CFSCommon(applet) {
    current_.info = FileUnselectedInfo();
    current_.fileId = 0;
    current_.object = kUnstored;
    current_.link = 0;

    const std::pair<unsigned short, unsigned short> fixed[] = {
        {0x3F, 0x3F00}, {0xEE, 0xE00E}, {0x0B, 0x0B00}, {0x0C, 0x0C00}, {0x1C, 0x0C01}, {0xDE, 0xDE01},
        {0xDF, 0xDE02}, {0xA1, 0x7210}, {0xA2, 0xBAD0}, {0xA3, 0xE1F8}, {0xA4, 0x0043}, {0xA5, 0x1213},
        {0xA6, 0x7000}, {0xA7, 0x130A}, {0xA8, 0x1805}, {0xA9, 0x0001}, {0xAA, 0xA002}, {0xAB, 0x1212},
        {0xAC, 0x5555}, {0xAD, 0x6666}, {0xAE, 0x7777}, {0xAF, 0x0001}};
    // Two codes, A9 and AF, both map to 0001; codeOf() scans in ascending key order, so it gives
    // A9 for that id.
    for (const auto& pair : fixed) codeMap_[pair.first] = pair.second;
    // C0..C9 map to CC00..CC09, CA..CF to CC10..CC15 and F0..F7 to F000..F007; none of these keys
    // clashes with a fixed one.
    for (unsigned short i = 0; i < 10; ++i) codeMap_[0xC0 + i] = 0xCC00 + i;
    for (unsigned short i = 0; i < 6; ++i) codeMap_[0xCA + i] = 0xCC10 + i;
    for (unsigned short i = 0; i < 8; ++i) codeMap_[0xF0 + i] = 0xF000 + i;
}

unsigned char CFSDataStore::codeOf(unsigned short fid) const {
    for (const auto& pair : codeMap_)
        if (pair.second == fid) return static_cast<unsigned char>(pair.first);
    ExternalRaise(0x6B00, kSource, __LINE__);
}

std::vector<CDataStoreRecord> CFSDataStore::listObjects() {
    std::vector<CDataStoreRecord> all;
    // unsigned long, so that object FFFF moves next to 10000 and ends the loop instead of wrapping
    // to 0.
    unsigned long next = 0;
    // Every answer must move the counter on; it ends at the last object number.
    while (next <= kLastObject) {
        const unsigned long asked = next;
        const unsigned short i = static_cast<unsigned short>(asked);
        const std::vector<CDataStoreRecord> records =
            DataStoreParseList(ExchangeData(applet_, {0x80, 0x20, 0x60, 0x00, 0x02, high(i), low(i), 0x00}));
        if (records.empty()) break;
        for (const CDataStoreRecord& record : records) {
            next = static_cast<unsigned long>(record.object) + 1;
            all.push_back(record);
        }
        // Example: asking from 6 and getting a last record of object 5 leaves next at 6, which
        // raises 0x6281 rather than asking for 6 forever.
        if (next <= asked) ExternalRaise(0x6281, kSource, __LINE__);
    }
    return all;
}

void CFSDataStore::init() {
    const unsigned char access = userAccessByte();
    std::vector<CFileInfoEx> table;
    for (const CDataStoreRecord& record : listObjects()) {
        const auto code = codeMap_.find(record.code);
        // Records whose code has no file id are left out of the tree.
        if (code == codeMap_.end()) continue;
        CFileInfoEx entry;
        entry.info.type = record.size == 0 ? 2 : 1;
        entry.info.size = record.size;
        entry.info.readAccess = record.privateFlag ? access : 0;
        entry.info.writeAccess = access;
        entry.fileId = code->second;
        entry.object = record.object;
        // The parent stays a single byte here, so only objects up to FF can be found as parents
        // below.
        entry.link = static_cast<unsigned short>((record.parent << 8) | record.code);
        table.push_back(entry);
    }

    // Paths follow the parent links, whatever the order of the records.
    std::size_t root = table.size();
    for (std::size_t k = 0; k < table.size() && root == table.size(); ++k)
        if (table[k].link == kRootLink) root = k;
    enum { kOpen, kBusy, kDone };
    std::vector<int> state(table.size(), kOpen);
    std::vector<std::size_t> chain;
    for (std::size_t start = 0; start < table.size(); ++start) {
        // Walk up to an entry whose path is known (or has none), then fill the paths back down.
        for (std::size_t k = start; state[k] == kOpen;) {
            state[k] = kBusy;
            chain.push_back(k);
            if (k == root) break;
            const unsigned short parentObject = table[k].link >> 8;
            std::size_t parent = table.size();
            for (std::size_t j = 0; j < table.size() && parent == table.size(); ++j)
                if (j != k && table[j].object == parentObject) parent = j;
            // Parent not in the table: the walk stops and the entry's path is its own id alone.
            if (parent == table.size()) break;
            k = parent;
        }
        while (!chain.empty()) {
            const std::size_t k = chain.back();
            chain.pop_back();
            CFileInfoEx& entry = table[k];
            entry.path.clear();
            if (k == root) {
                entry.path = {kRootId};
            } else {
                const unsigned short parentObject = entry.link >> 8;
                for (std::size_t j = 0; j < table.size(); ++j) {
                    if (j == k || table[j].object != parentObject) continue;
                    // A parent still being walked closes a loop: the entry keeps only its own id.
                    if (state[j] == kDone) entry.path = table[j].path;
                    break;
                }
                entry.path.push_back(entry.fileId);
            }
            state[k] = kDone;
        }
    }

    // Only when the list yields no entry is a root made in memory, with object FFFF; create()
    // stores it before its first child.
    if (table.empty()) {
        CFileInfoEx rootEntry;
        rootEntry.info.type = 2;
        rootEntry.info.size = 0;
        rootEntry.info.readAccess = 0;
        rootEntry.info.writeAccess = access;
        rootEntry.path = {kRootId};
        rootEntry.fileId = kRootId;
        rootEntry.object = kUnstored;
        rootEntry.link = 0xFFFF;
        table.push_back(rootEntry);
    }
    table_.swap(table);
    initialised_ = true;
}

void CFSDataStore::select(path_t path) {
    if (!initialised_) init();
    const CFileInfoEx* entry = TableFind(table_, TableAbsolute(std::move(path)));
    if (!entry) ExternalRaise(0x6A82, kSource, __LINE__);
    // current_ is a copy of the entry; write() updates the table entry and current_ separately.
    current_ = *entry;
}

std::vector<unsigned short> CFSDataStore::list(unsigned char kind) {
    if (current_.info.type != 2) ExternalRaise(0x6283, kSource, __LINE__);
    if (kind != 1 && kind != 2) ExternalRaise(0xFACE, kSource, __LINE__);
    return TableChildren(table_, current_.path, kind);
}

void CFSDataStore::beginObject(unsigned short size) {
    Exchange(applet_, {0x80, 0x20, 0x10, 0x00, 0x02, high(size), low(size), 0x00}, 2);
}

unsigned short CFSDataStore::commitNew(unsigned short link, unsigned char readAccess) {
    const bytes data = ExchangeData(applet_,
                                    {0x80, 0x20, 0x50, 0x00, 0x04, 0x01, static_cast<unsigned char>(readAccess ? 1 : 0),
                                     high(link), low(link), 0x00},
                                    256);
    // The new object number is read from the first two bytes of the answer, high byte first.
    if (data.size() < 2) ExternalRaise(0x6281, kSource, __LINE__);
    return static_cast<unsigned short>((data[0] << 8) | data[1]);
}

void CFSDataStore::deleteObject(unsigned short object) {
    Exchange(applet_, {0x80, 0x20, 0x20, 0x00, 0x02, high(object), low(object), 0x00});
}

void CFSDataStore::newFile(CFileInfoEx& entry, unsigned short parent) {
    const unsigned char code = codeOf(entry.fileId);
    // The list gives a parent in one byte: a deeper object number could not be found again.
    if (parent != kRootLink && parent > 0xFF) ExternalRaise(0x6400, kSource, __LINE__);
    // For the root, 3F3F shifted and masked gives 3F00; with the root's code 3F the link comes out
    // as 3F3F again.
    entry.link = static_cast<unsigned short>(((parent << 8) & 0xFFFF) | code);
    beginObject(entry.info.size);
    try {
        entry.object = commitNew(entry.link, entry.info.readAccess);
    } catch (const CAException&) {
        // The card may have committed before its answer was lost: its list tells.
        if (!committedAs(entry)) throw;
    }
}

bool CFSDataStore::committedAs(CFileInfoEx& entry) {
    try {
        for (const CDataStoreRecord& record : listObjects()) {
            if (((record.parent << 8) | record.code) != entry.link) continue;
            // Another object under the same name is not this commit.
            if (record.size != entry.info.size || (record.privateFlag != 0) != (entry.info.readAccess != 0)) break;
            entry.object = record.object;
            return true;
        }
    } catch (const CAException&) {
        // The card cannot tell now: the failure of the commit stands.
    }
    return false;
}

void CFSDataStore::create(unsigned short fid, CFileInfo info) {
    if (FileIdReserved(fid)) ExternalRaise(0x6900, kSource, __LINE__);
    if (current_.info.type != 2) ExternalRaise(0x6283, kSource, __LINE__);
    // The size limit, the type check and the free-memory check all come before any card command.
    if (info.size > kMaxSize) ExternalRaise(0x6400, kSource, __LINE__);
    if (info.type != 1) info.size = 0;
    if (info.size != 0 && applet_->info()->memoryFree() < info.size) ExternalRaise(0x6400, kSource, __LINE__);
    // An id without a code is refused before anything, the root included, is stored.
    codeOf(fid);

    // An empty card's root exists only in memory: it is stored first so that the new entry gets a
    // real object number as its parent.
    if (current_.path == path_t{kRootId} && current_.object == kUnstored) {
        for (CFileInfoEx& entry : table_) {
            if (entry.path != current_.path) continue;
            newFile(entry, kRootLink);
            current_ = entry;
            break;
        }
    }

    path_t path = current_.path;
    path.push_back(fid);
    // A duplicate id in the selected directory raises 0x6A89 before anything is stored for it.
    if (TableFind(table_, path)) ExternalRaise(0x6A89, kSource, __LINE__);

    CFileInfoEx entry;
    entry.info = info;
    entry.path = path;
    entry.fileId = fid;
    entry.object = kUnstored;
    entry.link = 0;
    // A parent object above FF raises 0x6400 in newFile(); the table gains the entry only after a
    // successful store.
    newFile(entry, current_.object);
    table_.push_back(entry);
}

void CFSDataStore::remove() {
    if (current_.path == path_t{kRootId}) ExternalRaise(0x6900, kSource, __LINE__);
    if (current_.info.type == 2 && (!list(1).empty() || !list(2).empty())) ExternalRaise(0x6900, kSource, __LINE__);
    // Nothing selected: no object to delete.
    if (current_.object == kUnstored) ExternalRaise(0x6283, kSource, __LINE__);
    try {
        deleteObject(current_.object);
    } catch (const CAException&) {
        // What the card holds now is unknown: the next selection reads its objects again.
        initialised_ = false;
        throw;
    }
    TableErase(table_, current_.path);
}

void CFSDataStore::read_bit(bytes& data, unsigned short offset) {
    // fileId 0 marks the unselected state set up in the constructor, whose type is also 0.
    if (current_.info.type != 1 || current_.fileId == 0) ExternalRaise(0x6283, kSource, __LINE__);
    if (offset > current_.info.size || offset + data.size() > current_.info.size)
        ExternalRaise(0x6282, kSource, __LINE__);
    if (data.empty()) return;
    // The caller keeps the length within the file size, which fits two bytes.
    const unsigned short length = static_cast<unsigned short>(data.size());
    const unsigned short object = current_.object;
    const SecretBytes answer(ExchangeData(applet_, {0x80, 0x20, 0x30, 0x00, 0x06, high(object), low(object),
                                                    high(offset), low(offset), high(length), low(length), 0x00}));
    // The answer must cover the whole chunk; any bytes past it are ignored.
    if (answer.size() < data.size()) ExternalRaise(0x6282, kSource, __LINE__);
    std::copy_n(answer.begin(), data.size(), data.begin());
}

void CFSDataStore::write_bit(const bytes& data, unsigned short offset) {
    if (current_.info.type != 1 || current_.fileId == 0) ExternalRaise(0x6283, kSource, __LINE__);
    if (offset > current_.info.size || offset + data.size() > current_.info.size)
        ExternalRaise(0x6A84, kSource, __LINE__);
    if (data.empty()) return;
    if (data.size() > bit_size()) ExternalRaise(0x6B00, kSource, __LINE__);
    const unsigned short length = static_cast<unsigned short>(data.size());
    // The command names no object, so it writes into the transaction that write() has begun. Lc is
    // offset (2) + length (2) + data: 240 bytes give Lc 244, so bit_size() keeps it within one
    // byte.
    SecretBytes command(bytes{0x80, 0x20, 0x40, 0x00, static_cast<unsigned char>(length + 4), high(offset), low(offset),
                              high(length), low(length)});
    const std::size_t header = command.size();
    // Zero-fill leaves the final byte as Le.
    command.resize(header + data.size() + 1, 0x00);  // the data, then Le
    std::copy(data.begin(), data.end(), command.begin() + header);
    Exchange(applet_, command, 2);
}

void CFSDataStore::write(const bytes& data, unsigned short offset) {
    // Only a file has room for data: anything else has size 0, and any data lies outside it.
    const std::size_t size = current_.info.type == 1 ? current_.info.size : 0;
    // Example: size 10, offset 4, 3 bytes: 4 + 3 = 7 fits. Offset 8 with 3 bytes reaches 11 and
    // raises 0x6A84.
    if (offset > size || offset + data.size() > size) ExternalRaise(0x6A84, kSource, __LINE__);
    if (data.empty()) return;

    // The object is rewritten whole: keep what the request does not cover.
    SecretBytes contents(size, 0);
    // Example: writing 3 bytes at 4 of a 10-byte file reads all 10 first and then overwrites bytes
    // 4..6. Only a write that covers the whole file skips the read.
    if (offset != 0 || data.size() != size) read(contents, 0);
    std::copy(data.begin(), data.end(), contents.begin() + offset);

    const bytes begin =
        Exchange(applet_, {0x80, 0x20, 0x10, 0x00, 0x02, high(current_.info.size), low(current_.info.size), 0x00}, 2,
                 passObjectFull);
    // Any status but 6F00 is taken as a begun transaction: the contents are streamed and committed
    // with data byte 00 and the existing object number, instead of 01 and a link as in
    // commitNew().
    if (applet_->error()->extractSW(begin) != 0x6F00) {
        CFSCommon::write(contents, 0);
        const unsigned short object = current_.object;
        Exchange(applet_, {0x80, 0x20, 0x50, 0x00, 0x03, 0x00, high(object), low(object), 0x00}, 256);
        return;
    }

    // No room beside the old object: it goes first, and the contents are stored as a new one.
    CFileInfoEx stored = current_;
    try {
        // The begin that answered 6F00 opened nothing, so after the delete a new begin is sent for
        // the same size.
        deleteObject(current_.object);
        beginObject(current_.info.size);
        CFSCommon::write(contents, 0);
        try {
            stored.object = commitNew(current_.link, current_.info.readAccess);
        } catch (const CAException&) {
            if (!committedAs(stored)) throw;
        }
    } catch (const CAException&) {
        // Whether the old object is gone and the new one stored, the card's list tells: read it again.
        initialised_ = false;
        throw;
    }
    const unsigned short object = stored.object;
    // Both the table entry and current_ take the new number, so later reads and writes reach the
    // new object.
    for (CFileInfoEx& entry : table_) {
        if (entry.path != current_.path) continue;
        entry.object = object;
        break;
    }
    current_.object = object;
}

}  // namespace vuvozez
