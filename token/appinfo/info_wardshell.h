#pragma once
// Token information of the Wardshell applet family.

#include "token/appinfo/info_common.h"

namespace vuvozez {

class CInfoWardshell : public CInfoCommon {
public:
    explicit CInfoWardshell(IApplet* applet) : CInfoCommon(applet) {}

    // 00 84 00 00 c with c = min(8, missing), repeated; each answer must carry exactly c bytes.
    bytes rnd(unsigned long count) override;
    bool isFips() override { return false; }
    // 00 CB 00 03 00: the response data.
    bytes version(unsigned char kind) override;
    // 80 CB 01 14 00: the response data.
    bytes id(unsigned char kind) override;
    unsigned char color() override { return 255; }
    // 80 CB 01 11 00: a big-endian number of 4 or 2 data bytes.
    std::uint32_t memoryFree() override;
    // 80 CB 01 10 00: a big-endian number of 4 or 2 data bytes.
    std::uint32_t memoryTotal() override;

private:
    std::uint32_t memory(unsigned char which);
};

}  // namespace vuvozez
