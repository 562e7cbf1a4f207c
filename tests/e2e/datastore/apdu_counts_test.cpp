// The commands, and so the card round trips, that the main host operations cost on the GOST,
// DataStore and R2 families, measured through the host interface on fresh virtual tokens: a
// connect, a login, a new container folder on a blank token, file 3 (4096 bytes) created in it,
// a 4096-byte write and read, and a PIN change. Each count is held exact and printed.
#include <gtest/gtest.h>

#include <cstdio>

#include "family_fixture.h"

namespace e2e {
namespace {

using namespace zvhost;

struct Counts {
    std::size_t connect, login, folder, file, write, read, change;
};

struct CountCase {
    const char* handleFunction;
    const char* applets;
    const char* folder;
    Counts expected;
};

class ApduCounts : public ::testing::TestWithParam<CountCase> {};

std::size_t counted(FamilyRig& rig, std::uint32_t code) {
    EXPECT_EQ(describeCode(code), describeCode(SUPERR_SUCCESS));
    const std::size_t apdus = rig.apdus();
    rig.recorder.clear();
    return apdus;
}

TEST_P(ApduCounts, OfTheMainHostOperations) {
    const CountCase& c = GetParam();
    const zvsim::VirtualCardRow& row = *zvsim::findVirtualCard(c.handleFunction, c.applets);
    FamilyRig rig(row);
    Counts measured{};
    ASSERT_EQ(rig.session.registerContext(), SUPERR_SUCCESS);
    measured.connect = counted(rig, rig.session.connect(rig.recorder));
    measured.login = counted(rig, rig.session.login(row.defaultUserPin));
    measured.folder = counted(rig, rig.session.openFolder(c.folder, true));
    measured.file = counted(rig, rig.session.openFile(3, true));
    const bytes data = testPattern(4096);
    measured.write = counted(rig, rig.session.write(0, data));
    bytes read;
    measured.read = counted(rig, rig.session.read(0, 4096, read));
    EXPECT_EQ(read, data);
    measured.change = counted(rig, rig.session.passwdChange("new-pin-1"));

    std::printf("%-10s %-15s connect %zu, login %zu, folder %zu, file %zu, 4 KiB write %zu, read %zu, change %zu\n",
                row.family, row.applets, measured.connect, measured.login, measured.folder, measured.file,
                measured.write, measured.read, measured.change);
    EXPECT_EQ(measured.connect, c.expected.connect);
    EXPECT_EQ(measured.login, c.expected.login);
    EXPECT_EQ(measured.folder, c.expected.folder);
    EXPECT_EQ(measured.file, c.expected.file);
    EXPECT_EQ(measured.write, c.expected.write);
    EXPECT_EQ(measured.read, c.expected.read);
    EXPECT_EQ(measured.change, c.expected.change);
}

// GOST: connect = 4 probes, select and status (probe), select and status (chosen), status (id);
// login = status, login; folder = the object list (folders cost nothing); file = status (free
// memory), new object, path, data, size; write = get and set the whole value; read = get it;
// change = status, change.
// DataStore: connect = 5 probes, select, status; folder = list, then begin and commit for the
// root, E00E, 0B00 and the folder; file = status, begin, commit; write = begin, 18 chunks of at
// most 240 bytes, commit; read = 18 reads.
// R2: connect = 5 probes (R2 sends none), configuration; login = login; folder = the folder's
// select, then selects from the whole path up to 3F00, the first that exists, then three
// directory creates each after selecting its parent; file = select, select of the folder twice,
// create; write and read = select and 17 chunks of at most 255 bytes; change = change, logout, and
// a login with the new PIN, so that the session stays logged in.
const CountCase kCases[] = {
    {"zorvik_java_10_media_get_handle", "gost", "A1B2", {9, 2, 1, 5, 2, 1, 2}},
    {"zorvik_java_10b_media_get_handle", "datastore", "CC01", {7, 2, 9, 3, 20, 18, 2}},
    {"zorvik_r2_media_get_handle", "r2", "A1B2", {6, 1, 11, 4, 18, 18, 3}},
};

std::string caseName(const ::testing::TestParamInfo<CountCase>& info) {
    std::string name;
    for (const char* c = info.param.applets; *c; ++c) name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Families, ApduCounts, ::testing::ValuesIn(kCases), caseName);

}  // namespace
}  // namespace e2e
