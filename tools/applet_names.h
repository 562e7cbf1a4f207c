#pragma once
// The applets by name: the one table that gives an applet identifier its display name ("PRO")
// and the short name that applet sets are written with ("java+zovev").
#include <string>

namespace zvtool {

// "PRO", "Java", ... for an applet identifier; "none" for 0, "unknown" for others.
const char* appletName(unsigned short appletId);
// True for a short name ("pro", "java", "zovev", ...) of an applet the token library knows.
bool isAppletShortName(const std::string& name);
// The short names, comma-separated, for messages.
std::string appletShortNameList();

}  // namespace zvtool
