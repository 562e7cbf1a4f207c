// Which applet holds the containers when several answer on one token: the last in probe order
// that has folders under the container root, else the first. Decided on real virtual tokens:
// GOST and DataStore together on a Zorvik Java v1.0, DataStore beside the PRO profile on a PRO32.
#include <gtest/gtest.h>

#include "datastore/datastore_fixture.h"
#include "gost/gost_fixture.h"
#include "sim/pro/pro_card.h"

namespace e2e {
namespace {

using namespace zvhost;

const zvsim::IsoPath kRoot = {0x3F00, 0xE00E, 0x0B00};

// The unique identifier tells the applets apart: each has its own serial.
std::string connectAndName(FamilyRig& rig) {
    EXPECT_EQ(describeCode(rig.connect()), describeCode(SUPERR_SUCCESS));
    std::string id;
    EXPECT_EQ(rig.session.uniqueId(id), SUPERR_SUCCESS);
    return id;
}

TEST(ProbeRules, GostAndDataStoreOnOneToken) {
    const zvsim::VirtualCardRow& row = *zvsim::findVirtualCard("zorvik_java_10_media_get_handle", "gost+datastore");
    const struct {
        bool gostFolders, dataStoreFolders;
        const char* chosen;
    } cases[] = {{false, false, "ZORVIK_JAVA_d5d5d5d5d5d5d5d5"},
                 {true, false, "ZORVIK_JAVA_6767676767676767"},
                 {false, true, "ZORVIK_JAVA_d5d5d5d5d5d5d5d5"},
                 {true, true, "ZORVIK_JAVA_6767676767676767"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("GOST folders ") + (c.gostFolders ? "yes" : "no") + ", DataStore folders " +
                     (c.dataStoreFolders ? "yes" : "no"));
        FamilyRig rig(row);
        gostOf(*rig.token).options().serial = bytes(8, 0x67);
        dataStoreOf(*rig.token).options().serial = bytes(8, 0xD5);
        if (c.gostFolders) addGostFile(gostOf(*rig.token), below(kRoot, {0xA1B2, 0xF003}), bytes(16, 0x11));
        if (c.dataStoreFolders) addDataStorePath(dataStoreOf(*rig.token), below(kRoot, {0xCC01}));
        EXPECT_EQ(connectAndName(rig), c.chosen);
    }
}

// An uninitialised GOST applet is no candidate even with folders.
TEST(ProbeRules, AnUninitialisedGostAppletLosesToDataStore) {
    FamilyRig rig(*zvsim::findVirtualCard("zorvik_java_10_media_get_handle", "gost+datastore"));
    gostOf(*rig.token).options().initialised = false;
    dataStoreOf(*rig.token).options().serial = bytes(8, 0xD5);
    addGostFile(gostOf(*rig.token), below(kRoot, {0xA1B2, 0xF003}), bytes(16, 0x11));
    EXPECT_EQ(connectAndName(rig), "ZORVIK_JAVA_d5d5d5d5d5d5d5d5");
}

TEST(ProbeRules, DataStoreBesideThePro32Profile) {
    const zvsim::VirtualCardRow& row = *zvsim::findVirtualCard("zorvik_pro32_media_get_handle", "pro+datastore");
    const struct {
        bool proFolders, dataStoreFolders;
        const char* chosen;
    } cases[] = {{false, false, "ZORVIK_PRO32_d5d5d5d5d5d5d5d5"},
                 {false, true, "ZORVIK_PRO32_d5d5d5d5d5d5d5d5"},
                 {true, false, "ZORVIK_PRO32_000010203040"},
                 {true, true, "ZORVIK_PRO32_000010203040"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("PRO folders ") + (c.proFolders ? "yes" : "no") + ", DataStore folders " +
                     (c.dataStoreFolders ? "yes" : "no"));
        FamilyRig rig(row);
        auto& pro = dynamic_cast<zvsim::ProCard&>(*rig.token);
        dataStoreOf(*rig.token).options().serial = bytes(8, 0xD5);
        if (c.proFolders) {
            zvsim::IsoFile& application = *pro.fileSystem().find({0x3F00, 0x6666});
            zvsim::IsoFile& root = pro.fileSystem().addDf(pro.fileSystem().addDf(application, 0xE00E, 0), 0x0B00, 0);
            pro.fileSystem().addDf(root, 0xA1B2, 0);
        }
        if (c.dataStoreFolders) addDataStorePath(dataStoreOf(*rig.token), below(kRoot, {0xCC01}));
        const std::string id = connectAndName(rig);
        EXPECT_EQ(id, c.chosen);

        // The chosen applet works: its folder opens.
        if (c.proFolders || c.dataStoreFolders) {
            EXPECT_EQ(describeCode(rig.session.openFolder(id.size() > 26 ? "CC01" : "A1B2")),
                      describeCode(SUPERR_SUCCESS));
        }
    }
}

}  // namespace
}  // namespace e2e
