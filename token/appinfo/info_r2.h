#pragma once
// Token information of the R2 applet family, answered from the card's configuration record.

#include "token/appinfo/info_common.h"

namespace vuvozez {

// The configuration record: 00 DA 00 00 01 00 00, at least 19 data bytes (else 0x6281).
bytes R2ConfigurationRecord(IApplet* applet);

class CInfoR2 : public CInfoCommon {
public:
    explicit CInfoR2(IApplet* applet) : CInfoCommon(applet) {}

    bool isFips() override { return false; }
    // Record bytes 4 and 5.
    bytes version(unsigned char kind) override;
    // Record bytes 0 to 3.
    bytes id(unsigned char kind) override;
    // Record byte 18.
    unsigned char color() override;
    // Record bytes 16 (low) and 17 (high).
    std::uint32_t memoryFree() override;
    // Record bytes 6 (low) and 7 (high).
    std::uint32_t memoryTotal() override;
};

}  // namespace vuvozez
