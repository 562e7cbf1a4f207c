#pragma once
// Token information of the Java applet family (CInfoJava) and of the JavaManager applet
// (CInfoJavaManager). The Zovev family (CInfoZovev) is the Java design with other command bytes.

#include "token/appinfo/info_common.h"

namespace vuvozez {

// Command bytes of a family's information commands.
struct CJavaInfoCommands {
    unsigned char getDataCla, getDataIns;  // GET DATA: cla ins 01 tag 00
    unsigned char randomIns;               // random bytes: 80 ins 00 00 c
};
extern const CJavaInfoCommands kJavaInfoCommands;

class CInfoJava : public CInfoCommon {
public:
    explicit CInfoJava(IApplet* applet) : CInfoJava(applet, kJavaInfoCommands) {}

    // The random command with c = min(32, missing), repeated; each answer must carry exactly c bytes.
    bytes rnd(unsigned long count) override;
    // Cached; the first call selects file 000A and reads 2 bytes: FIPS when the second is not 0.
    bool isFips() override;
    // Item 11 of GET DATA 11.
    bytes version(unsigned char kind) override;
    // Sub-item 01 of item 07 of GET DATA 07, whatever the kind.
    bytes id(unsigned char kind) override;
    // The first byte of sub-item 05 of item 07; 0 when that sub-item is empty.
    unsigned char color() override;
    // Item 14 of GET DATA 14, big-endian.
    std::uint32_t memoryFree() override;
    // Item 13 of GET DATA 13, big-endian.
    std::uint32_t memoryTotal() override;
    // Kind 1: the manufacturing date; any other kind: empty.
    bytes value(unsigned char kind) override;

    // Sub-item 04 of item 07.
    bytes ManufacturingDate();

    // Cached FIPS state: 16 = not yet read, 255 = FIPS, 0 = not FIPS.
    unsigned char fipsState() const { return fipsState_; }

protected:
    CInfoJava(IApplet* applet, const CJavaInfoCommands& commands) : CInfoCommon(applet), commands_(commands) {}

private:
    // The data of GET DATA for tag.
    bytes getData(unsigned char tag);
    // The value of sub-item `tag` inside item 07.
    bytes tokenItem(unsigned char tag);
    // The value of item `tag` of GET DATA `tag`.
    bytes dataItem(unsigned char tag);

    const CJavaInfoCommands& commands_;
    unsigned char fipsState_ = 16;
};

class CInfoJavaManager : public CInfoCommon {
public:
    explicit CInfoJavaManager(IApplet* applet) : CInfoCommon(applet) {}

    // 80 CA 00 46 00: the values of every item 46, concatenated in order (none: 0x6281).
    bytes id(unsigned char kind) override;
    // 80 CA 9F 7F 00 (card production life-cycle data): data bytes 12 and 11; more than 12 needed.
    bytes version(unsigned char kind) override;
};

}  // namespace vuvozez
