#pragma once
// The version a module file carries ("rdrtarvisk module version 1.0.0" in its read-only data),
// read from the file without loading it.
#include <string>

namespace zvtool {

// "1.0.0", or empty when the file cannot be read or carries no version.
std::string moduleFileVersion(const std::string& path);

// --version: zvtool's version, then the module's (from its file), its host interface version and
// its file. Returns the exit status.
int printVersions(const std::string& modulePath);

}  // namespace zvtool
