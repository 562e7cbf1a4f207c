#include "token/applabel/label_java.h"

#include "token/appfs/fs_common.h"
#include "token/appfs/fs_java.h"
#include "token/card_exchange.h"

namespace vuvozez {

namespace {
const path_t kLabelFile = {0x0002};
}  // namespace

// Set size 80 1A, change marker 80 1B.
const CJavaLabelCommands kJavaLabelCommands = {0x1A, 0x1B};

bytes CLabelJava::read() {
    const CAdapter files = adapter();
    files.fs->select(kLabelFile);
    return FileRead(files);
}

void CLabelJava::write(const bytes& label) {
    checkLength(label);
    IApplet* applet = owner();
    IAppFS* files = applet->fs();
    files->select(kLabelFile);
    const unsigned char size = static_cast<unsigned char>(label.size());
    Exchange(applet, {0x80, commands_.setSizeIns, 0x00, 0x00, 0x04, 0x03, 0x02, 0x00, size, 0x00}, 256);
    files->select(kLabelFile);
    files->write(label, 0);
    try {
        volatile_update();
    } catch (const IException&) {
        // The card refused the marker after the label was written: the label stands. A failure of the
        // transport passes on.
    }
}

void CLabelJava::volatile_update() { JavaChangeMarker(owner(), commands_.markerIns); }

}  // namespace vuvozez
