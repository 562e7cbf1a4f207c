#pragma once
// Token information of the GOST applet family, answered from the card's status record.

#include "token/appinfo/info_common.h"

namespace vuvozez {

// The status record: 80 15 10 00 00, at least 24 data bytes (else 0x6281); the record is those 24.
bytes GostStatusRecord(IApplet* applet);

class CInfoGost : public CInfoCommon {
public:
    explicit CInfoGost(IApplet* applet) : CInfoCommon(applet) {}

    // 80 14 40 00 02 nH nL 00; each answer must carry exactly the count asked.
    bytes rnd(unsigned long count) override;
    bool isFips() override { return false; }
    // Record bytes 1 to 4.
    bytes version(unsigned char kind) override;
    // Record bytes 16 to 23.
    bytes id(unsigned char kind) override;
    unsigned char color() override { return 255; }
    // Record bytes 9 (low) and 10 (high).
    std::uint32_t memoryFree() override;
    std::uint32_t memoryTotal() override { return 0xFFFFFFFF; }
};

}  // namespace vuvozez
