// A long run, not part of the default test run: container round trips (open, write, read back,
// close) on a virtual token of every family, with a fresh context every hundred rounds, and the
// process's resident memory, heap in use and open descriptors compared between the end of a warm-up
// and the end of the run. ZV_SOAK_ROUNDS sets the rounds per family (10000 by default):
//   ./build/tests/e2e/e2e_soak
#include <gtest/gtest.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "host/codes.h"
#include "host/session.h"
#include "host/transport.h"
#include "module_fixture.h"
#include "sim/registry.h"

using namespace zvhost;

namespace {

struct Usage {
    long residentKiB = 0;
    std::size_t heapInUse = 0;
    std::size_t descriptors = 0;
};

Usage usage() {
    Usage now;
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) now.residentKiB = std::strtol(line.c_str() + 6, nullptr, 10);
    now.heapInUse = mallinfo2().uordblks;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        (void)entry;
        ++now.descriptors;
    }
    return now;
}

int rounds() {
    const char* text = std::getenv("ZV_SOAK_ROUNDS");
    return text ? std::atoi(text) : 10000;
}

// A session on the token, logged in, with the soak's folder open.
std::unique_ptr<Session> openSession(const Handle& handle, ITransport& transport, const zvsim::VirtualCardRow& row) {
    auto session = std::make_unique<Session>(handle);
    EXPECT_EQ(session->registerContext(), SUPERR_SUCCESS);
    EXPECT_EQ(describeCode(session->connect(transport)), describeCode(SUPERR_SUCCESS));
    EXPECT_EQ(describeCode(session->login(row.defaultUserPin)), describeCode(SUPERR_SUCCESS));
    EXPECT_EQ(describeCode(session->openFolder("CC01", true)), describeCode(SUPERR_SUCCESS));
    return session;
}

// One round trip: open container file 1 to 7 (created on first use and sized for the data), write,
// read back, close.
bool roundTrip(Session& session, int round) {
    const std::uint32_t file = 1 + round % 7;
    bytes data(64 + (round * 37) % 250);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i + round);
    bytes read;
    if (session.openFile(file, true) != SUPERR_SUCCESS) return false;
    if (round < 7 && session.chsize(320) != SUPERR_SUCCESS) return false;
    return session.write(0, data) == SUPERR_SUCCESS && session.read(0, data.size(), read) == SUPERR_SUCCESS &&
           read == data && session.closeFile() == SUPERR_SUCCESS;
}

class Soak : public ::testing::TestWithParam<const char*> {};

TEST_P(Soak, RoundTripsKeepMemoryAndDescriptorsFlat) {
    const zvsim::VirtualCardRow* found = nullptr;
    for (const zvsim::VirtualCardRow& row : zvsim::virtualCards())
        if (std::string(row.family) == GetParam() && !found) found = &row;
    ASSERT_NE(found, nullptr);
    const zvsim::VirtualCardRow& row = *found;
    const Handle handle = e2e::module().handle(row.handleFunction);
    std::unique_ptr<zvsim::Token> card = row.fresh({});
    VirtualTokenTransport transport(*card);
    const int total = rounds();
    const int warmUp = std::min(200, total / 10);

    std::unique_ptr<Session> session = openSession(handle, transport, row);
    Usage before;
    int failed = 0;
    for (int round = 0; round < total; ++round) {
        if (round == warmUp) before = usage();
        if (round > 0 && round % 100 == 0) {
            session->free();
            session = openSession(handle, transport, row);
        }
        if (!roundTrip(*session, round)) ++failed;
    }
    session->free();
    session.reset();
    const Usage after = usage();
    std::printf(
        "[ soak     ] %s %s: %d round trips, resident %ld KiB -> %ld KiB, heap in use %zu -> %zu bytes, "
        "descriptors %zu -> %zu\n",
        row.family, row.model, total, before.residentKiB, after.residentKiB, before.heapInUse, after.heapInUse,
        before.descriptors, after.descriptors);
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(after.descriptors, before.descriptors);
    // Flat: what remains is allocator and test-harness noise, not a per-round leak.
    EXPECT_LT(after.residentKiB - before.residentKiB, 1024);
    EXPECT_LT(static_cast<long>(after.heapInUse) - static_cast<long>(before.heapInUse), 64 * 1024);
}

INSTANTIATE_TEST_SUITE_P(EveryFamily, Soak,
                         ::testing::Values("PRO", "R2", "Java", "Zovev", "Wardshell", "GOST", "DataStore"));

}  // namespace
