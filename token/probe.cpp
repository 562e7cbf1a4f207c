/*
 * Finds the applet family that holds the key containers by selecting each known family in
 * kProbeOrder. When more than one answers, it lists the directories under kContainerRoot in each
 * of them.
 */
#include "token/probe.h"

namespace vuvozez {

const path_t kContainerRoot = {0xE00E, 0x0B00};

namespace {
// The order decides ties. A later family with directories replaces an earlier one, and the first
// family that answers is the fallback.
const unsigned short kProbeOrder[] = {APPLET_DATASTORE, APPLET_R2,        APPLET_PRO, APPLET_JAVA,
                                      APPLET_ZOVEV,     APPLET_WARDSHELL, APPLET_GOST};
}  // namespace

unsigned short ProbeContainerApplet(IToken& token) {
    std::vector<unsigned short> candidates;
    for (unsigned short id : kProbeOrder) {
        try {
            token.selectApplet(id);
            candidates.push_back(id);
        } catch (...) {
            // This family is not on the token.
        }
    }
    if (candidates.empty()) RaisePlain(0xFFFF);
    unsigned short chosen = candidates.front();
    // A single answering family is returned without listing, so no directory listing is sent for
    // it.
    if (candidates.size() == 1) return chosen;
    for (unsigned short id : candidates) {
        try {
            token.selectApplet(id);
            token.fs()->select(kContainerRoot);
            // chosen is overwritten for every candidate that has directories. If PRO and JAVA both
            // have directories, JAVA wins because it is probed after PRO.
            if (!token.fs()->list(2).empty()) chosen = id;
        } catch (...) {
            // A candidate that cannot be listed is only skipped.
        }
    }
    return chosen;
}

}  // namespace vuvozez
