/*
 * Answers token-information queries of the Java design by sending GET DATA built from a family's
 * command bytes and taking TLV items out of the answer. getData builds the command, dataItem takes
 * the item whose tag matches the requested one, and tokenItem reads GET DATA 07 and then searches
 * only inside the value of item 07. The FIPS state is read once from a file and kept in
 * fipsState_. CInfoJavaManager answers id and version from its own fixed commands instead.
 */
#include "token/appinfo/info_java.h"

#include "token/appfs/fs_java.h"
#include "token/card_exchange.h"

namespace vuvozez {

namespace {
const wchar_t kSource[] = L"../token/appinfo/info_java.cpp";
const std::size_t kRandomChunk = 32;
const unsigned char kTokenItem = 0x07;
const unsigned short kFipsFile = 0x000A;
}  // namespace

// GET DATA 00 CA 01 tag 00; random bytes 80 17 00 00 c.
const CJavaInfoCommands kJavaInfoCommands = {0x00, 0xCA, 0x17};

bytes CInfoJava::getData(unsigned char tag) {
    // P1 is always 01 and the tag goes in P2, so only CLA and INS come from commands_; a family
    // such as Zovev changes just those two bytes.
    return ExchangeData(applet_, {commands_.getDataCla, commands_.getDataIns, 0x01, tag, 0x00});
}

bytes CInfoJava::dataItem(unsigned char tag) {
    const bytes data = getData(tag);
    // The lookup covers the whole answer, from 0 to its size, and the value of the item found is
    // the result.
    return TlvValue(data, JavaTlvRequire(data, 0, data.size(), tag));
}

bytes CInfoJava::tokenItem(unsigned char tag) {
    const bytes data = getData(kTokenItem);
    const CTlvItem token = JavaTlvRequire(data, 0, data.size(), kTokenItem);
    // The second lookup is limited to token.begin up to token.begin + token.length, so an item
    // with the same tag outside item 07 is never taken.
    return TlvValue(data, JavaTlvRequire(data, token.begin, token.begin + token.length, tag));
}

bytes CInfoJava::rnd(unsigned long count) {
    // Each command asks for at most 32 bytes; for example, count 70 gives commands with c = 32, 32
    // and then 6.
    return randomInChunks(count, kRandomChunk, [this](std::size_t chunk) {
        return bytes{0x80, commands_.randomIns, 0x00, 0x00, static_cast<unsigned char>(chunk)};
    });
}

bool CInfoJava::isFips() {
    // 16 means not yet read; the first call stores 255 or 0, so the file is read at most once per
    // object.
    if (fipsState_ == 16) {
        if (!applet_) ExternalRaise(0xFACE, kSource, __LINE__);
        IAppFS* files = applet_->fs();
        files->select({kFipsFile});
        // mode starts as two zero bytes and read fills it from offset 0; only the second byte
        // decides the state.
        bytes mode(2, 0);
        files->read(mode, 0);
        // For example, mode = 00 01 stores 255, and mode = 01 00 stores 0.
        fipsState_ = mode[1] != 0 ? 255 : 0;
    }
    return fipsState_ == 255;
}

bytes CInfoJava::version(unsigned char) { return dataItem(0x11); }

bytes CInfoJava::id(unsigned char) { return tokenItem(0x01); }

unsigned char CInfoJava::color() {
    const bytes colour = tokenItem(0x05);
    // An empty sub-item gives 0 instead of indexing past the end.
    return colour.empty() ? 0 : colour[0];
}

bytes CInfoJava::ManufacturingDate() { return tokenItem(0x04); }

bytes CInfoJava::value(unsigned char kind) {
    if (kind == 1) return ManufacturingDate();
    return bytes();
}

std::uint32_t CInfoJava::memoryFree() {
    const bytes data = getData(0x14);
    return TlvNumber(data, JavaTlvRequire(data, 0, data.size(), 0x14));
}

std::uint32_t CInfoJava::memoryTotal() {
    const bytes data = getData(0x13);
    return TlvNumber(data, JavaTlvRequire(data, 0, data.size(), 0x13));
}

bytes CInfoJavaManager::id(unsigned char) {
    const bytes data = ExchangeData(applet_, {0x80, 0xCA, 0x00, 0x46, 0x00});
    bytes result;
    bool found = false;
    // Each search starts where the previous item ended, so the items 46 are taken in their order;
    // for example, values AA BB and then CC give AA BB CC.
    for (std::size_t position = 0;;) {
        const CTlvItem item = TlvFind(data, position, data.size(), 0x46);
        if (!item.found) break;
        found = true;
        const bytes value = TlvValue(data, item);
        result.insert(result.end(), value.begin(), value.end());
        position = item.end();
    }
    // Only an answer with no item 46 at all raises; items that are present but empty still count
    // as found.
    if (!found) ExternalRaise(0x6281, kSource, __LINE__);
    return result;
}

bytes CInfoJavaManager::version(unsigned char) {
    const bytes data = ExchangeData(applet_, {0x80, 0xCA, 0x9F, 0x7F, 0x00});
    if (data.size() <= 12) ExternalRaise(0x6281, kSource, __LINE__);
    // Byte 12 comes before byte 11, which is why the answer needs at least 13 bytes.
    return bytes{data[12], data[11]};
}

}  // namespace vuvozez
