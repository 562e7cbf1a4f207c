#pragma once
// The label of the Java applet family: file 0002 of the applet's directory, sized to the label by the
// set-size command before it is written. The Zovev family (CLabelZovev) is the same design with other
// command bytes.

#include "token/applabel/label_common.h"

namespace vuvozez {

// Instruction bytes (CLA 80) of a family's label commands.
struct CJavaLabelCommands {
    unsigned char setSizeIns;  // 80 ins 00 00 04 03 02 sizeH sizeL 00
    unsigned char markerIns;   // the change marker
};
extern const CJavaLabelCommands kJavaLabelCommands;

class CLabelJava : public CLabelCommon {
public:
    explicit CLabelJava(IApplet* applet) : CLabelJava(applet, kJavaLabelCommands) {}

    // The whole content of file 0002.
    bytes read() override;
    // Sizes file 0002 to the label, writes it and sends the change marker, whose refusal by the card is
    // dropped (the label is written). A label longer than 32 bytes raises 0x6B00 before anything is sent.
    void write(const bytes& label) override;
    int encoding() override { return ENCODING_UTF8; }

    // The change-marker command; raises on failure.
    void volatile_update();

protected:
    CLabelJava(IApplet* applet, const CJavaLabelCommands& commands) : CLabelCommon(applet), commands_(commands) {}

private:
    const CJavaLabelCommands& commands_;
};

}  // namespace vuvozez
