/*
 * Reads the DataStore status record and answers version, id and free memory from fixed slices of
 * it, so each query sends the record command again.
 */
#include "token/appinfo/info_datastore.h"

#include "token/card_exchange.h"

namespace vuvozez {

namespace {
const wchar_t kSource[] = L"../token/appinfo/info_datastore.cpp";
const std::size_t kRecordSize = 30;
}  // namespace

bytes DataStoreStatusRecord(IApplet* applet) {
    bytes data = ExchangeData(applet, {0x80, 0x30, 0x30, 0x00, 0x1E});
    if (data.size() < kRecordSize) ExternalRaise(0x6281, kSource, __LINE__);
    // Bytes past the thirtieth are dropped, so every slice below stays inside the record.
    data.resize(kRecordSize);
    return data;
}

bytes CInfoDataStore::version(unsigned char) {
    const bytes record = DataStoreStatusRecord(applet_);
    return bytes(record.begin(), record.begin() + 3);
}

bytes CInfoDataStore::id(unsigned char) {
    const bytes record = DataStoreStatusRecord(applet_);
    return bytes(record.begin() + 22, record.begin() + 30);
}

std::uint32_t CInfoDataStore::memoryFree() {
    const bytes record = DataStoreStatusRecord(applet_);
    // Bytes 5 = 0x10 and 6 = 0x02 give 0x0210 = 528.
    return std::uint32_t(record[5]) | (std::uint32_t(record[6]) << 8);
}

}  // namespace vuvozez
