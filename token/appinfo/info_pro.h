#pragma once
// Token information of the PRO applet family.

#include "token/appinfo/info_common.h"

namespace vuvozez {

// Reader control of the PRO token (ISender::control). The sender receives `out` empty and sets it
// to the answer. A sender that does not offer reader control raises 0xFACE (the base ISender).
//
//   code 0x9C41264C
//
//   Basic-information block (id(1)):
//     in   02 00 00 00
//     out  exactly 8 bytes; id(1) = out[7] out[6] out[5] out[4]; any other length: 0x6281.
//
//   PRO configuration (isFips(), color()) - layout chosen for this module:
//     in   01 00 00 00  C0 AA 00 00  08 00 00 00        (12 bytes: function 1 "read configuration",
//                                                        record C0 AA, offset 0, 8 bytes wanted)
//     out  8 bytes:  out[0]  flags: bit 0x01 set = the token runs in FIPS mode; other bits reserved (0)
//                    out[1]  body colour
//                    out[2..7] reserved (0)
//          At least 2 bytes are needed (else 0x6281); bytes after out[1] are ignored.
//
// When control raises 0xFACE (reader control not
// supported, as with the module's CHelvagardAPDUSender), isFips() answers false and caches it
// without any APDU; color() keeps failing with 0xFACE there. Other failures of control pass on
// and are not cached.
class CInfoPro : public CInfoCommon {
public:
    static constexpr unsigned int kControlCode = 0x9C41264C;

    explicit CInfoPro(IApplet* applet) : CInfoCommon(applet) {}

    // 00 84 00 00 c with c = min(240, missing), repeated; each answer must carry exactly c bytes.
    bytes rnd(unsigned long count) override;
    // From the PRO configuration, cached after the first answer (see above).
    bool isFips() override;
    // 00 CA 01 82 00: the first 2 data bytes.
    bytes version(unsigned char kind) override;
    // id(1): basic-information block over reader control; any other kind: 00 CA 01 81 00, data bytes 10..15.
    bytes id(unsigned char kind) override;
    // From the PRO configuration (not cached).
    unsigned char color() override;
    // Selects the file-system root, then 00 CA 01 8A 00: data[0] * 256 + data[1] (exactly 2 data bytes).
    std::uint32_t memoryFree() override;
    // Selects the file-system root, then 00 CA 01 89 00: (data[2] * 256 + data[3]) * 1024 (more than 3 data bytes).
    std::uint32_t memoryTotal() override;

    // The PRO configuration record (at least 2 bytes) read over reader control.
    bytes readCfg();

    // Cached FIPS state: 16 = not yet read, 255 = FIPS, 0 = not FIPS.
    unsigned char fipsState() const { return fipsState_; }

private:
    // The applet's sender (0xFACE when there is none).
    ISender* controlSender();

    unsigned char fipsState_ = 16;
};

}  // namespace vuvozez
