#pragma once
// Which component of each concern every applet family has: one function per family that wires
// them on an applet. The applets' constructors wire with these before their opening dialogue; the
// fuzz targets and the token-library tests wire a family's components the same way without it.
// The key component comes last, as it takes the applet's file system, PIN and information as it
// finds them when it is made.

#include "token/vuvozez.h"

namespace vuvozez {

class CAppletWiring {
public:
    // PRO16 and PRO32.
    static void pro(IApplet& applet);
    // PRO 4.2 without its key component, which follows the token's FIPS mode: the applet learns
    // the mode in its opening dialogue, which runs on these components, then adds pro42Keys.
    static void pro42(IApplet& applet);
    // PRO 4.2's key component: CCryPro4Fips on a token in FIPS mode, CCryPro4 otherwise.
    static void pro42Keys(IApplet& applet, bool fips);
    // PRO 4.2 whole, its key component that of the mode given.
    static void pro42(IApplet& applet, bool fips);
    static void r2(IApplet& applet);
    static void java(IApplet& applet);
    static void javaManager(IApplet& applet);
    static void zovev(IApplet& applet);
    static void wardshell(IApplet& applet);
    static void gost(IApplet& applet);
    // The plain status-word mapping; every other component the default.
    static void helvagard(IApplet& applet);
    static void dataStore(IApplet& applet);

private:
    // Wires one component of each concern: the status-word mapping, file system, PIN,
    // information, label, secure messaging, keys, in that order; None leaves the default.
    template <class Error, class Fs, class Pin, class Info, class Label, class Pack, class Crypto>
    static void wire(IApplet& applet);
};

}  // namespace vuvozez
