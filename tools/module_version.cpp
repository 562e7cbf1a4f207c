/*
 * Reads a module file whole and takes the version text that follows a fixed marker, up to the next
 * NUL byte, without loading the module. printVersions prints the tool's version first. It then
 * loads the module and asks its handle for the host interface version. Last it prints the file's
 * base name, the file's version and the resolved path. A load failure is reported on standard
 * error with exit status 1.
 */
#include "tools/module_version.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "host/codes.h"
#include "host/host_models.h"
#include "host/module.h"
#include "host/record.h"
#include "tools/host_connection.h"

namespace zvtool {

std::string moduleFileVersion(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The marker is assembled here so that this program's own copy of it is not one piece.
    const std::string marker = std::string("rdrtarvisk module ") + "version ";
    const std::size_t at = file.find(marker);
    if (at == std::string::npos) return {};
    const std::size_t start = at + marker.size();
    const std::size_t end = file.find('\0', start);
    // No NUL after the marker, nothing between the marker and the NUL, or more than 32 bytes all
    // give an empty result, so stray data after a marker is not taken as a version; the marker
    // followed by "1.0.0\0" gives end - start = 5.
    if (end == std::string::npos || end == start || end - start > 32) return {};
    return file.substr(start, end - start);
}

int printVersions(const std::string& modulePath) {
    std::printf("zvtool %s\n", ZV_TOOL_VERSION);
    try {
        const zvhost::Module& module = loadModule(modulePath);
        char resolved[PATH_MAX];
        // realpath follows symbolic links, so the file scanned for its version and the path
        // printed are the real file; when it fails the module's own path is used as given.
        const std::string file = ::realpath(module.path().c_str(), resolved) ? std::string(resolved) : module.path();
        std::string interfaceVersion = "unknown";
        zvhost::Record record = zvhost::records::versupp();
        // The handle of the first entry in kModels answers the version-support call; on any code
        // but success the interface version stays "unknown".
        const zvhost::Handle handle = module.handle(zvhost::kModels[0].handleFunction);
        if (handle.call(zvhost::SUPSYS_FUN_VERSIONSUPPORT, nullptr, record.data()) == zvhost::SUPERR_SUCCESS)
            interfaceVersion = std::to_string(record.u64(zvhost::layout::versupp::kVersion));
        const std::string version = moduleFileVersion(file);
        // With no '/' rfind gives npos, and npos + 1 wraps to 0, so the whole path is the base;
        // "/lib/libx.so.1" gives "libx" once the ".so" cut below is applied, and a name without
        // ".so" is printed whole.
        const std::string base = file.substr(file.rfind('/') + 1);
        std::printf("module %s %s (host interface version %s)\n", base.substr(0, base.find(".so")).c_str(),
                    version.empty() ? "(its file names no version)" : version.c_str(), interfaceVersion.c_str());
        std::printf("       %s\n", file.c_str());
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "zvtool: the module could not be loaded: %s\n", e.what());
        return 1;
    }
}

}  // namespace zvtool
