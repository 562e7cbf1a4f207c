#pragma once
// Token information of the DataStore applet family, answered from the card's status record.

#include "token/appinfo/info_common.h"

namespace vuvozez {

// The status record: 80 30 30 00 1E, at least 30 data bytes (else 0x6281); the record is those 30.
bytes DataStoreStatusRecord(IApplet* applet);

class CInfoDataStore : public CInfoCommon {
public:
    explicit CInfoDataStore(IApplet* applet) : CInfoCommon(applet) {}

    bool isFips() override { return false; }
    // Record bytes 0 to 2.
    bytes version(unsigned char kind) override;
    // Record bytes 22 to 29.
    bytes id(unsigned char kind) override;
    unsigned char color() override { return 255; }
    // Record bytes 5 (low) and 6 (high).
    std::uint32_t memoryFree() override;
    std::uint32_t memoryTotal() override { return 0xFFFFFFFF; }
};

}  // namespace vuvozez
