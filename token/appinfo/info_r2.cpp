/*
 * Each CInfoR2 query sends the configuration-record command again through R2ConfigurationRecord
 * and picks fixed byte positions out of the answer; nothing is kept between calls.
 */
#include "token/appinfo/info_r2.h"

#include "token/card_exchange.h"

namespace vuvozez {

namespace {
const wchar_t kSource[] = L"../token/appinfo/info_r2.cpp";
const std::size_t kRecordSize = 19;
}  // namespace

bytes R2ConfigurationRecord(IApplet* applet) {
    bytes data = ExchangeData(applet, {0x00, 0xDA, 0x00, 0x00, 0x01, 0x00, 0x00});
    // Byte 18, read by color, is the highest index used, so 19 bytes keep every access in range.
    if (data.size() < kRecordSize) ExternalRaise(0x6281, kSource, __LINE__);
    return data;
}

bytes CInfoR2::version(unsigned char) {
    const bytes record = R2ConfigurationRecord(applet_);
    // Bytes 4 and 5 are returned in record order, without swapping.
    return bytes(record.begin() + 4, record.begin() + 6);
}

bytes CInfoR2::id(unsigned char) {
    const bytes record = R2ConfigurationRecord(applet_);
    return bytes(record.begin(), record.begin() + 4);
}

unsigned char CInfoR2::color() { return R2ConfigurationRecord(applet_)[18]; }

std::uint32_t CInfoR2::memoryFree() {
    const bytes record = R2ConfigurationRecord(applet_);
    // The high byte comes second; for example, record[16] = 00 and record[17] = 02 give 0x0200 =
    // 512.
    return (std::uint32_t(record[17]) << 8) | record[16];
}

std::uint32_t CInfoR2::memoryTotal() {
    const bytes record = R2ConfigurationRecord(applet_);
    return (std::uint32_t(record[7]) << 8) | record[6];
}

}  // namespace vuvozez
