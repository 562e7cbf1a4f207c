/*
 * Maps applet identifiers to a display name and a short name through one table, searched in order.
 * Identifier 0 reads as "none" and any unlisted identifier as "unknown".
 */
#include "tools/applet_names.h"

#include "token/vuvozez.h"

namespace zvtool {

namespace {

struct AppletName {
    unsigned short id;
    const char* display;
    const char* shortName;
};

// The table order is also the order of appletShortNameList, so it starts "r2, pro, java,
// javamanager".
constexpr AppletName kApplets[] = {
    {vuvozez::APPLET_R2, "R2", "r2"},
    {vuvozez::APPLET_PRO, "PRO", "pro"},
    {vuvozez::APPLET_JAVA, "Java", "java"},
    {vuvozez::APPLET_JAVAMANAGER, "JavaManager", "javamanager"},
    {vuvozez::APPLET_WARDSHELL, "Wardshell", "wardshell"},
    {vuvozez::APPLET_GOST, "GOST", "gost"},
    {vuvozez::APPLET_HELVAGARD, "Helvagard", "helvagard"},
    {vuvozez::APPLET_ZOVEV, "Zovev", "zovev"},
    {vuvozez::APPLET_DATASTORE, "DataStore", "datastore"},
};

}  // namespace

const char* appletName(unsigned short appletId) {
    if (appletId == 0) return "none";
    for (const AppletName& applet : kApplets)
        if (applet.id == appletId) return applet.display;
    return "unknown";
}

bool isAppletShortName(const std::string& name) {
    for (const AppletName& applet : kApplets)
        if (name == applet.shortName) return true;
    return false;
}

std::string appletShortNameList() {
    std::string list;
    // The separator is added only once the list has an entry, so no leading comma appears.
    for (const AppletName& applet : kApplets) list += (list.empty() ? "" : ", ") + std::string(applet.shortName);
    return list;
}

}  // namespace zvtool
