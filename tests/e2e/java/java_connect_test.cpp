// Connect on Java, Zovev and two-applet tokens of both models: the exact commands and the probe
// rules between the two applets (the later one in probe order that has folders, else the first).
#include "java_fixture.h"
#include "sim/multi/java_pro_card.h"

namespace e2e {
namespace {

using namespace zvhost;
using zvsim::JavaModel;

std::string modelName(const ::testing::TestParamInfo<JavaModel>& info) { return zvsim::javaProfile(info.param).name; }

class JavaConnect : public ::testing::TestWithParam<JavaModel> {};

// A container folder made on the card's side, below the container root of one applet.
void addFolder(zvsim::JavaApplet& applet, std::uint16_t folder) {
    zvsim::JavaFileSystem& files = applet.fileSystem();
    zvsim::IsoFile* directory = files.find(javaApplicationPath());
    for (std::uint16_t id : {std::uint16_t(0xE00E), std::uint16_t(0x0B00), folder}) {
        zvsim::IsoFile* next = directory->child(id);
        directory = next ? next : &files.addDf(*directory, id, 0x00);
    }
}

TEST_P(JavaConnect, OneAppletTokensAnswerTheirOwnDialogue) {
    for (const char* applets : {"java", "zovev", "java-fips", "zovev-fips"}) {
        SCOPED_TRACE(applets);
        JavaRig rig(GetParam(), applets);
        ASSERT_EQ(rig.session.registerContext(), SUPERR_SUCCESS);
        ASSERT_EQ(describeCode(rig.session.connect(rig.recorder)), describeCode(SUPERR_SUCCESS));
        EXPECT_TRUE(commandsMatch(rig.commands(), javaConnectCommands({rig.applet().dialect().kind})));
        std::string id;
        ASSERT_EQ(rig.session.uniqueId(id), SUPERR_SUCCESS);
        EXPECT_EQ(id, "ZORVIK_JAVA_4a56000010203040");
    }
}

// Both applets on the token: which one holds the containers decides, the later in probe order
// (Zovev) winning a tie, the first (Java) when neither has folders.
TEST_P(JavaConnect, ProbeRulesOnATokenWithBothApplets) {
    const struct {
        const char* name;
        bool javaFolders, zovevFolders;
        JavaAppletKind chosen;
    } cases[] = {
        {"neither", false, false, JavaAppletKind::Java},
        {"only Java", true, false, JavaAppletKind::Java},
        {"only Zovev", false, true, JavaAppletKind::Zovev},
        {"both", true, true, JavaAppletKind::Zovev},
    };
    const JavaCommands& java = javaCommands(JavaAppletKind::Java);
    const JavaCommands& zovev = javaCommands(JavaAppletKind::Zovev);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        JavaRig rig(GetParam(), "java+zovev");
        if (c.javaFolders) addFolder(*rig.card.applet(JavaAppletKind::Java), 0xA1B2);
        if (c.zovevFolders) addFolder(*rig.card.applet(JavaAppletKind::Zovev), 0xC3D4);
        ASSERT_EQ(rig.session.registerContext(), SUPERR_SUCCESS);
        ASSERT_EQ(describeCode(rig.session.connect(rig.recorder)), describeCode(SUPERR_SUCCESS));

        std::vector<std::string> expected = {kDataStoreSelect};
        for (const JavaCommands* applet : {&java, &zovev}) {
            const auto dialogue = applet->dialogue();
            expected.insert(expected.end(), dialogue.begin(), dialogue.end());
        }
        expected.insert(expected.end(), {kWardshellSelect, kGostSelect});
        for (const auto& [applet, folders] :
             {std::make_pair(&java, c.javaFolders), std::make_pair(&zovev, c.zovevFolders)}) {
            const auto dialogue = applet->dialogue();
            expected.insert(expected.end(), dialogue.begin(), dialogue.end());
            expected.push_back(applet->selectRelative({0xE00E, 0x0B00}));
            if (folders) expected.push_back(applet->list(true, 0));  // the root exists: its folders are listed
        }
        const JavaCommands& chosen = javaCommands(c.chosen);
        const auto dialogue = chosen.dialogue();
        expected.insert(expected.end(), dialogue.begin(), dialogue.end());
        expected.push_back(chosen.getData(0x07));
        EXPECT_TRUE(commandsMatch(rig.commands(), expected));

        // The chosen applet serves the host: its folder opens, the other's does not.
        rig.recorder.clear();
        const char* own = c.chosen == JavaAppletKind::Java ? "A1B2" : "C3D4";
        if (c.javaFolders || c.zovevFolders) {
            EXPECT_EQ(describeCode(rig.session.openFolder(own)), describeCode(SUPERR_SUCCESS));
        }
        if (c.javaFolders && c.zovevFolders) {
            EXPECT_EQ(describeCode(rig.session.openFolder("A1B2")), describeCode(SUPERR_NO_FOLDER));
        }
        EXPECT_EQ(rig.count(chosen.dialect.selectClass, chosen.dialect.selectInstruction), rig.apdus());
    }
}

// A token on which the applet refuses its selection, or whose mode file is missing, offers no
// applet: the connect answers that the token is unusable.
TEST_P(JavaConnect, AnAppletThatFailsItsDialogueIsNotACandidate) {
    const JavaCommands& java = javaCommands(JavaAppletKind::Java);
    for (const std::string& refused : {java.selectApplet(), java.selectRelative({0x000A})}) {
        SCOPED_TRACE(refused);
        JavaRig rig(GetParam(), "java");
        rig.interceptor.answer(refused, "67 07", 0);
        ASSERT_EQ(rig.session.registerContext(), SUPERR_SUCCESS);
        EXPECT_EQ(describeCode(rig.session.connect(rig.recorder)), describeCode(SUPERR_TOKEN_UNUSABLE));
    }
}

// The Java applet hosted by a PRO32 card: PRO comes before Java in probe order, so PRO holds the
// containers of a blank card and Java wins only where it has folders. The PRO profile, probed and
// chosen again after the Java applet was selected, still answers.
TEST(JavaBesideThePro32Profile, ProbeRules) {
    const zvsim::VirtualCardRow& row = *zvsim::findVirtualCard("zorvik_pro32_media_get_handle", "pro+java");
    const struct {
        bool proFolders, javaFolders;
        const char* chosen;
    } cases[] = {{false, false, "ZORVIK_PRO32_000010203040"},
                 {true, false, "ZORVIK_PRO32_000010203040"},
                 {false, true, "ZORVIK_PRO32_4a56000010203040"},
                 {true, true, "ZORVIK_PRO32_4a56000010203040"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("PRO folders ") + (c.proFolders ? "yes" : "no") + ", Java folders " +
                     (c.javaFolders ? "yes" : "no"));
        FamilyRig rig(row);
        auto& pro = dynamic_cast<zvsim::ProCard&>(*rig.token);
        if (c.proFolders) {
            zvsim::IsoFile& application = *pro.fileSystem().find({0x3F00, 0x6666});
            zvsim::IsoFile& root = pro.fileSystem().addDf(pro.fileSystem().addDf(application, 0xE00E, 0), 0x0B00, 0);
            pro.fileSystem().addDf(root, 0xA1B2, 0);
        }
        if (c.javaFolders) addFolder(*zvsim::hostedJavaApplet(*rig.token, JavaAppletKind::Java), 0xC3D4);
        ASSERT_EQ(rig.session.registerContext(), SUPERR_SUCCESS);
        ASSERT_EQ(describeCode(rig.session.connect(rig.recorder)), describeCode(SUPERR_SUCCESS));
        std::string id;
        ASSERT_EQ(rig.session.uniqueId(id), SUPERR_SUCCESS);
        EXPECT_EQ(id, c.chosen);

        // The chosen applet serves the host: its own folder opens, the other applet's does not.
        const bool javaChosen = id.size() > 26;
        if (c.proFolders || c.javaFolders) {
            EXPECT_EQ(describeCode(rig.session.openFolder(javaChosen ? "C3D4" : "A1B2")), describeCode(SUPERR_SUCCESS));
        }
        if (c.proFolders && c.javaFolders) {
            EXPECT_EQ(describeCode(rig.session.openFolder("A1B2")), describeCode(SUPERR_NO_FOLDER));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Models, JavaConnect, ::testing::Values(JavaModel::Java10, JavaModel::Java10b), modelName);

}  // namespace
}  // namespace e2e
