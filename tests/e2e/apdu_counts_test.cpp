// The commands, and so the card round trips, that the main host operations cost, on every row of
// the registry of virtual cards, measured through the module's ABI on a fresh virtual token: a
// connect, a login, a new container folder on a blank token, file 3 (4096 bytes) created in it, a
// 4096-byte write and read, and a PIN change. Each count is held exact and printed. The exact
// commands of these operations are checked in each family's own tests (tests/e2e/<family>/).
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "family_fixture.h"

namespace e2e {
namespace {

using namespace zvhost;

enum class Operation { Connect, Login, NewFolder, NewFile, Write4096, Read4096, PinChange };

const char* nameOf(Operation operation) {
    switch (operation) {
        case Operation::Connect: return "connect";
        case Operation::Login: return "login";
        case Operation::NewFolder: return "new folder on a blank token";
        case Operation::NewFile: return "file 3 created in it";
        case Operation::Write4096: return "4096-byte write";
        case Operation::Read4096: return "4096-byte read";
        case Operation::PinChange: return "PIN change";
    }
    return "?";
}

// The operations of one session in the order they run, each with the APDUs it sends.
using Steps = std::vector<std::pair<Operation, std::size_t>>;

// PRO: connect = every family's probe and the PRO dialogue; the folder = its select, the selects
// from the whole path up to the application directory, then for each of E00E, 0B00 and the folder
// the parent's select, the create and the change marker (select and write); the file = its select,
// the folder twice, the create and the change marker; login = the login status, the counters
// (select, read), the challenge, the salt (select, read), the select of 6666, the authentication
// and the counters again; write and read = the file's select and 17 chunks of at most 255 bytes;
// change = the login's status, counters and salt, the select of 6666 and the key. The folder and
// the file come before the login. With the Java applet beside PRO (pro+java) the connect also
// probes Java and lists both under the container root before it chooses PRO, the first: 22.
const Steps kPro = {
    {Operation::Connect, 12},   {Operation::NewFolder, 17}, {Operation::NewFile, 6},   {Operation::Login, 10},
    {Operation::Write4096, 18}, {Operation::Read4096, 18},  {Operation::PinChange, 7},
};
const Steps kProJava = {
    {Operation::Connect, 22},   {Operation::Login, 10},    {Operation::NewFolder, 17}, {Operation::NewFile, 6},
    {Operation::Write4096, 18}, {Operation::Read4096, 18}, {Operation::PinChange, 7},
};

// Java and Zovev: connect = DataStore's probe, the applet's dialogue (3), the other applet's,
// Wardshell, GOST, the dialogue again and GET DATA 07; with both applets the other one's whole
// dialogue too. Login = properties, salt, challenge and verify with their selects. Folder on a blank
// token = 6 selects, then 3 levels of select, create and marker, less the first select. File = 3
// selects, create, marker. Write and read = a select and 17 chunks of at most 245 bytes. Change =
// login's first four, a select, the key, the marker; in FIPS mode both banks re-keyed under
// secure messaging, 52.
const Steps kJava = {
    {Operation::Connect, 11},   {Operation::Login, 7},     {Operation::NewFolder, 14}, {Operation::NewFile, 5},
    {Operation::Write4096, 18}, {Operation::Read4096, 18}, {Operation::PinChange, 7},
};
const Steps kJavaZovev = {
    {Operation::Connect, 21},   {Operation::Login, 7},     {Operation::NewFolder, 14}, {Operation::NewFile, 5},
    {Operation::Write4096, 18}, {Operation::Read4096, 18}, {Operation::PinChange, 7},
};
const Steps kJavaFips = {
    {Operation::Connect, 11},   {Operation::Login, 7},     {Operation::NewFolder, 14}, {Operation::NewFile, 5},
    {Operation::Write4096, 18}, {Operation::Read4096, 18}, {Operation::PinChange, 52},
};

// Wardshell: connect = the probes and the Wardshell dialogue; the folder = each level of the
// logical path probed (the base, its name, its parent's), then created as a named DF of the base
// under the first free card id after the list of card ids; the file = its probe, the user PIN
// reference read once from the PIN directory, the folder path twice, the probe again, the folder
// and the create; login = the PIN object's select and the secure-channel login; write and read = the
// file's logical select (4) and 17 chunks of at most 255 bytes; change = the PIN object selected
// again and one key agreement (parameters, GET RESPONSE, host value, protected command, close).
const Steps kWardshell = {
    {Operation::Connect, 13},   {Operation::NewFolder, 38}, {Operation::NewFile, 19},  {Operation::Login, 4},
    {Operation::Write4096, 21}, {Operation::Read4096, 21},  {Operation::PinChange, 7},
};

// GOST: connect = 4 probes, select and status (probe), select and status (chosen), status (id);
// login = status, login; folder = the object list (folders cost nothing); file = status (free
// memory), new object, path, data, size; write = get and set the whole value; read = get it;
// change = status, change.
const Steps kGost = {
    {Operation::Connect, 9},   {Operation::Login, 2},    {Operation::NewFolder, 1}, {Operation::NewFile, 5},
    {Operation::Write4096, 2}, {Operation::Read4096, 1}, {Operation::PinChange, 2},
};

// DataStore: connect = 5 probes, select, status; folder = list, then begin and commit for the
// root, E00E, 0B00 and the folder; file = status, begin, commit; write = begin, 18 chunks of at
// most 240 bytes, commit; read = 18 reads.
const Steps kDataStore = {
    {Operation::Connect, 7},    {Operation::Login, 2},     {Operation::NewFolder, 9}, {Operation::NewFile, 3},
    {Operation::Write4096, 20}, {Operation::Read4096, 18}, {Operation::PinChange, 2},
};
// DataStore beside GOST on one token: connect = 5 probes, GOST's status, then both listed under
// the container root (DataStore select and list, GOST select, status and object list), and
// DataStore, the first, selected with its status: 13. Beside the PRO profile: the probes with the
// PRO dialogue (8), both listed (DataStore select and list, the PRO dialogue and the root's
// select), and DataStore selected with its status: 16. Everything after the connect is DataStore's.
const Steps kDataStoreBesideGost = {
    {Operation::Connect, 13},   {Operation::Login, 2},     {Operation::NewFolder, 9}, {Operation::NewFile, 3},
    {Operation::Write4096, 20}, {Operation::Read4096, 18}, {Operation::PinChange, 2},
};
const Steps kDataStoreBesidePro = {
    {Operation::Connect, 16},   {Operation::Login, 2},     {Operation::NewFolder, 9}, {Operation::NewFile, 3},
    {Operation::Write4096, 20}, {Operation::Read4096, 18}, {Operation::PinChange, 2},
};

// R2: connect = 5 probes (R2 sends none), configuration; login = login; folder = the folder's
// select, then selects from the whole path up to 3F00, the first that exists, then three
// directory creates each after selecting its parent; file = select, select of the folder twice,
// create; write and read = select and 17 chunks of at most 255 bytes; change = change, logout, and
// a login with the new PIN, so that the session stays logged in.
const Steps kR2 = {
    {Operation::Connect, 6},    {Operation::Login, 1},     {Operation::NewFolder, 11}, {Operation::NewFile, 4},
    {Operation::Write4096, 18}, {Operation::Read4096, 18}, {Operation::PinChange, 3},
};

// Every registry row, by its model and applets.
const struct RowSteps {
    const char* model;
    const char* applets;
    const Steps& steps;
} kRows[] = {
    {"PRO16", "pro", kPro},
    {"PRO32", "pro", kPro},
    {"PRO42", "pro", kPro},
    {"PRO42b", "pro", kPro},
    {"R2", "r2", kR2},
    {"Java10", "java", kJava},
    {"Java10", "zovev", kJava},
    {"Java10", "java+zovev", kJavaZovev},
    {"Java10", "java-fips", kJavaFips},
    {"Java10", "zovev-fips", kJavaFips},
    {"Java10b", "java", kJava},
    {"Java10b", "zovev", kJava},
    {"Java10b", "java+zovev", kJavaZovev},
    {"Java10b", "java-fips", kJavaFips},
    {"Java10b", "zovev-fips", kJavaFips},
    {"Wardshell", "wardshell", kWardshell},
    {"Tarvisk", "wardshell", kWardshell},
    {"TarviskLT", "wardshell", kWardshell},
    {"Java10", "gost", kGost},
    {"Java10b", "datastore", kDataStore},
    {"Java10", "gost+datastore", kDataStoreBesideGost},
    {"PRO32", "pro+datastore", kDataStoreBesidePro},
    {"PRO32", "pro+java", kProJava},
};

const Steps* stepsOf(const zvsim::VirtualCardRow& row) {
    for (const RowSteps& entry : kRows)
        if (std::string(entry.model) == row.model && std::string(entry.applets) == row.applets) return &entry.steps;
    return nullptr;
}

class ApduCounts : public ::testing::TestWithParam<zvsim::VirtualCardRow> {};

TEST_P(ApduCounts, OfTheMainHostOperations) {
    const zvsim::VirtualCardRow& row = GetParam();
    const Steps* steps = stepsOf(row);
    ASSERT_NE(steps, nullptr) << "no APDU counts for " << row.model << " " << row.applets;
    FamilyRig rig(row);
    ASSERT_EQ(rig.session.registerContext(), SUPERR_SUCCESS);
    rig.recorder.clear();
    const bytes data = testPattern(4096);
    for (const auto& [operation, expected] : *steps) {
        SCOPED_TRACE(nameOf(operation));
        std::uint32_t code = SUPERR_SUCCESS;
        bytes read;
        switch (operation) {
            case Operation::Connect: code = rig.session.connect(rig.recorder); break;
            case Operation::Login: code = rig.session.login(row.defaultUserPin); break;
            case Operation::NewFolder: code = rig.session.openFolder(folderName(traitsOf(row), 0), true); break;
            case Operation::NewFile: code = rig.session.openFile(3, true); break;
            case Operation::Write4096: code = rig.session.write(0, data); break;
            case Operation::Read4096:
                code = rig.session.read(0, 4096, read);
                EXPECT_EQ(read, data);
                break;
            case Operation::PinChange: code = rig.session.passwdChange("24681357"); break;
        }
        ASSERT_EQ(describeCode(code), describeCode(SUPERR_SUCCESS));
        const std::size_t apdus = rig.apdus();
        std::cout << "[ APDUs    ] " << row.model << " " << row.applets << ": " << nameOf(operation) << ": " << apdus
                  << '\n';
        std::string key = std::string("apdus_") + nameOf(operation);
        std::replace_if(
            key.begin(), key.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
        RecordProperty(key, static_cast<int>(apdus));
        EXPECT_EQ(apdus, expected);
        rig.recorder.clear();
    }
}

INSTANTIATE_TEST_SUITE_P(Registry, ApduCounts, ::testing::ValuesIn(zvsim::virtualCards()), rowName);

}  // namespace
}  // namespace e2e
