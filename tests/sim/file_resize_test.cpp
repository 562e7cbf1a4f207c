// Resizing the current file of the virtual card base (the label file's set-size command): content
// kept, new bytes zero, memory accounted both ways, growth refused when it does not fit, and the
// file's write access required.
#include <gtest/gtest.h>

#include <functional>

#include "sim/apdu.h"
#include "sim/file_system.h"
#include "sim/security_state.h"
#include "sim/status_words.h"

namespace {

using namespace zvsim;

std::uint16_t statusOfCall(const std::function<void()>& call) {
    try {
        call();
    } catch (const SwException& e) {
        return e.statusWord();
    }
    return sw::kSuccess;
}

TEST(FileResize, KeepsContentCountsMemoryAndRefusesWhatDoesNotFit) {
    SecurityState security;
    IsoFileSystem files(200, security, 2, 1);
    IsoFile& file = files.addEf(files.root(), 0x0002, 4, 0x00, 0x00);
    file.data = {0x41, 0x42, 0x43, 0x44};
    files.selectFromMaster({0x0002});
    const std::uint32_t used = files.memoryUsed();

    files.resize(6);
    EXPECT_EQ(file.data, (bytes{0x41, 0x42, 0x43, 0x44, 0x00, 0x00}));
    EXPECT_EQ(files.memoryUsed(), used + 2);
    files.resize(2);
    EXPECT_EQ(file.data, (bytes{0x41, 0x42}));
    EXPECT_EQ(files.memoryUsed(), used - 2);

    // More than the free memory: refused, the file as it was.
    EXPECT_EQ(statusOfCall([&] { files.resize(static_cast<std::uint16_t>(files.memoryFree() + 3)); }),
              sw::kNotEnoughMemory);
    EXPECT_EQ(file.data, (bytes{0x41, 0x42}));
    EXPECT_EQ(files.memoryUsed(), used - 2);
}

TEST(FileResize, NeedsTheWriteAccessAndAFile) {
    SecurityState security;
    IsoFileSystem files(200, security, 2, 1);
    EXPECT_EQ(statusOfCall([&] { files.resize(1); }), sw::kNoCurrentEf);
    IsoFile& file = files.addEf(files.root(), 0x0002, 0, 0x00, 0x11);
    files.selectFromMaster({0x0002});
    EXPECT_EQ(statusOfCall([&] { files.resize(5); }), sw::kSecurityNotSatisfied);
    EXPECT_TRUE(file.data.empty());
    security.setVerified(0x11, true);
    EXPECT_EQ(statusOfCall([&] { files.resize(5); }), sw::kSuccess);
    EXPECT_EQ(file.data.size(), 5u);
}

}  // namespace
