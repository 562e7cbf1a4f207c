/*
 * Reads the GOST status record and answers version, id and free memory from fixed slices of it,
 * sending the record command again for each query. Random bytes come from a separate command,
 * asked in chunks of at most 256 through randomInChunks.
 */
#include "token/appinfo/info_gost.h"

#include "token/card_exchange.h"

namespace vuvozez {

namespace {
const wchar_t kSource[] = L"../token/appinfo/info_gost.cpp";
const std::size_t kRecordSize = 24;
// What one answer of the 258-byte buffer can carry.
const std::size_t kRandomChunk = 256;
}  // namespace

bytes GostStatusRecord(IApplet* applet) {
    bytes data = ExchangeData(applet, {0x80, 0x15, 0x10, 0x00, 0x00});
    if (data.size() < kRecordSize) ExternalRaise(0x6281, kSource, __LINE__);
    // Extra bytes are dropped, so every slice below stays inside the 24-byte record.
    data.resize(kRecordSize);
    return data;
}

bytes CInfoGost::rnd(unsigned long count) {
    // The chunk size goes in two data bytes high byte first: 256 becomes 01 00, 88 becomes 00 58.
    return randomInChunks(count, kRandomChunk, [](std::size_t chunk) {
        return bytes{0x80,
                     0x14,
                     0x40,
                     0x00,
                     0x02,
                     static_cast<unsigned char>(chunk >> 8),
                     static_cast<unsigned char>(chunk & 0xFF),
                     0x00};
    });
}

bytes CInfoGost::version(unsigned char) {
    const bytes record = GostStatusRecord(applet_);
    return bytes(record.begin() + 1, record.begin() + 5);
}

bytes CInfoGost::id(unsigned char) {
    const bytes record = GostStatusRecord(applet_);
    return bytes(record.begin() + 16, record.begin() + 24);
}

std::uint32_t CInfoGost::memoryFree() {
    const bytes record = GostStatusRecord(applet_);
    // Bytes 9 = 0x00 and 10 = 0x04 give 0x0400 = 1024.
    return std::uint32_t(record[9]) | (std::uint32_t(record[10]) << 8);
}

}  // namespace vuvozez
