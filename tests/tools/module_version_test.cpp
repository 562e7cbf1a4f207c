// The version the module carries in its file, as zvtool --version reads it.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "tools/module_version.h"

namespace zvtool {
namespace {

// Both macros come from the build. The version read out of the built module file must equal the
// project's version string.
TEST(ModuleVersion, TheBuiltModuleCarriesTheProjectVersion) {
    EXPECT_EQ(moduleFileVersion(ZV_MODULE_FILE), ZV_PROJECT_VERSION);
}

TEST(ModuleVersion, AFileWithoutItGivesNone) {
    const std::string path = testing::TempDir() + "module_version_test.bin";
    // Three files without a readable version: an ELF-like header without the marker, the marker
    // with nothing after it, and the marker followed by forty nines and a NUL. Each one must give
    // the empty string.
    for (const std::string& content :
         {std::string("\x7f"
                      "ELF no version here"),
          std::string("rdrtarvisk module version "),
          std::string("rdrtarvisk module version ") + std::string(40, '9') + std::string(1, '\0')}) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
        EXPECT_EQ(moduleFileVersion(path), "") << content;
    }
    std::remove(path.c_str());
    // Once the file is removed, a path that does not exist also gives the empty string and does
    // not throw.
    EXPECT_EQ(moduleFileVersion(path), "");
}

}  // namespace
}  // namespace zvtool
