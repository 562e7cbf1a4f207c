#pragma once
// The label of the PRO applet family: 3F00/6666/1000/0005 in UTF-8 and 3F00/6666/1000/0002 in the
// host's character set, or 3F00/6666/5000/0002 alone on a token in FIPS mode.

#include "token/applabel/label_common.h"

namespace vuvozez {

// The host-set copy of a UTF-8 label: 32 bytes, the text cut back to the last whole character that
// fits in 31 bytes, then zero bytes. Text that is not UTF-8 or that the host's set cannot represent
// raises 0x6281; a copy longer than 32 bytes raises 0x6B00.
bytes ProLabelLocalCopy(const bytes& label);

class CLabelPro : public CLabelCommon {
public:
    explicit CLabelPro(IApplet* applet) : CLabelCommon(applet) {}

    // The whole UTF-8 file, zero padding included; when it cannot be read, the host-set file re-encoded
    // as UTF-8. On a FIPS token the whole FIPS label file.
    bytes read() override;
    // label is UTF-8: written zero-padded to 32 bytes, and outside FIPS mode in the host's set as well
    // (ProLabelLocalCopy), then the change marker. A label longer than 32 bytes, or outside FIPS mode a
    // host-set copy longer than 32 bytes, raises 0x6B00 before anything is sent.
    void write(const bytes& label) override;
    int encoding() override { return ENCODING_UTF8; }

    // 16 fresh random bytes into the change-marker file 3F00/6666/0001; its library failures are dropped.
    void volatile_update();
};

}  // namespace vuvozez
