// The Java, Zovev and JavaManager applets: their components, their dialogue (with the FIPS probe of
// file 000A) and the connect probe on cards that carry the Java applet, the Zovev applet or both.
#include <gtest/gtest.h>

#include <typeinfo>

#include "tests/token/scripted_sender.h"
#include "token/app_error.h"
#include "token/appcry/cry_java.h"
#include "token/appfs/fs_java.h"
#include "token/appfs/fs_zovev.h"
#include "token/appinfo/info_java.h"
#include "token/appinfo/info_zovev.h"
#include "token/applabel/label_java.h"
#include "token/applabel/label_zovev.h"
#include "token/applets.h"
#include "token/apppack/pack_java.h"
#include "token/apppack/pack_zovev.h"
#include "token/apppin/pin_java.h"
#include "token/apppin/pin_zovev.h"
#include "token/probe.h"
#include "token/token_type.h"

using namespace vuvozez;
using zvtest::codeOf;
using zvtest::hex;
using zvtest::hexOf;
using zvtest::ScriptedSender;

namespace {

// Copies atrLength bytes of the TCorvaneJava10 type's ATR. Every ScriptedSender in this file is
// built with it.
bytes javaAtr() {
    const TTokenType& type = TTokenType::TCorvaneJava10;
    return bytes(type.atr, type.atr + type.atrLength);
}

// SELECT-by-name commands (CLA 00, INS A4, P1 04) written as hex text. TwoAppletCard::answer
// compares hexOf output with these strings directly, so a command is only recognised if its text
// is spelled exactly as hexOf writes it.
const char kSelectDataStore[] = "00 A4 04 00 08 A0 00 00 04 48 00 03 01 00";
const char kSelectJava[] = "00 A4 04 00 07 A0 00 00 03 12 02 02 00";
const char kSelectJavaManager[] = "00 A4 04 00 07 A0 00 00 01 51 00 00 00";
const char kSelectZovev[] = "00 A4 04 00 08 A0 00 00 04 48 00 04 01 00";
const char kSelectWardshell[] = "00 A4 04 00 0C A0 00 00 01 64 4B 41 5A 45 4E 00 01 00";
const char kSelectGost[] = "00 A4 04 00 0A A0 00 00 04 48 01 01 01 06 02 00";

// The fixed answer to the mode-file select in a successful dialogue, ending in 90 00.
// expectDialogue and TwoAppletCard both use it, so changing it affects every Java and Zovev test
// here.
const char kModeFileAnswer[] = "01 01 02 02 02 00 0A 03 02 00 02 04 05 00 00 00 00 00 90 00";

// One row per family: the applet id, the three commands of its construction dialogue, and the
// exact dynamic type each component must have. The type fields are references to std::type_info so
// they can be compared with typeid results using ==.
struct FamilyCase {
    unsigned short id;
    const char* selectAid;
    const char* selectModeFile;
    const char* readMode;
    const std::type_info& error;
    const std::type_info& fs;
    const std::type_info& pin;
    const std::type_info& info;
    const std::type_info& pack;
    const std::type_info& label;
};

// Java selects the mode file with 00 A4 and reads the mode with 80 18. Zovev (next) sends the same
// path and read bytes but with 80 03 and 80 1C. TwoAppletCard tells the two apart by these same
// instruction bytes.
const FamilyCase kJavaFamily = {APPLET_JAVA,
                                kSelectJava,
                                "00 A4 08 04 06 66 66 50 00 00 0A 00",
                                "80 18 00 00 04 0E 02 00 00 02",
                                typeid(CErrorJava),
                                typeid(CFSJava),
                                typeid(CPinJava),
                                typeid(CInfoJava),
                                typeid(CPackJava),
                                typeid(CLabelJava)};
const FamilyCase kZovevFamily = {APPLET_ZOVEV,
                                 kSelectZovev,
                                 "80 03 08 04 06 66 66 50 00 00 0A 00",
                                 "80 1C 00 00 04 0E 02 00 00 02",
                                 typeid(CErrorZovev),
                                 typeid(CFSZovev),
                                 typeid(CPinZovev),
                                 typeid(CInfoZovev),
                                 typeid(CPackZovev),
                                 typeid(CLabelZovev)};

// Queues, in order, the three exchanges a Java or Zovev construction sends: select by AID, select
// of the mode file, read of the mode. The default mode answer gives a non-FIPS applet.
void expectDialogue(ScriptedSender& card, const FamilyCase& family, const char* mode = "00 00 90 00") {
    card.expect(family.selectAid, "90 00").expect(family.selectModeFile, kModeFileAnswer).expect(family.readMode, mode);
}

TEST(CatalogueJavaApplets, ComponentsAndDialogue) {
    // Four runs: each family, once without and once with FIPS.
    for (const FamilyCase* family : {&kJavaFamily, &kZovevFamily}) {
        for (bool fips : {false, true}) {
            ScriptedSender card(javaAtr());
            // The two mode answers differ only in the second data byte; 00 01 is the one that
            // makes isFips true.
            expectDialogue(card, *family, fips ? "00 01 90 00" : "00 00 90 00");
            // AppletCreate runs the whole dialogue during construction, so nothing may remain
            // queued right after it returns.
            std::unique_ptr<IApplet> applet = AppletCreate(family->id, &card);
            EXPECT_EQ(card.pending(), 0u);
            EXPECT_EQ(typeid(*applet->error()), family->error);
            EXPECT_EQ(typeid(*applet->fs()), family->fs);
            EXPECT_EQ(typeid(*applet->pin()), family->pin);
            EXPECT_EQ(typeid(*applet->info()), family->info);
            EXPECT_EQ(typeid(*applet->pack()), family->pack);
            EXPECT_EQ(typeid(*applet->label()), family->label);
            // The crypto component depends only on the family id: CCryZovev for Zovev, CCryJava
            // otherwise.
            EXPECT_EQ(typeid(*applet->crypto()), family->id == APPLET_ZOVEV ? typeid(CCryZovev) : typeid(CCryJava));
            // The mode is cached: nothing more is sent for it.
            EXPECT_EQ(applet->info()->isFips(), fips);
            // The assertion requires the Zovev PIN component to be a CPinJava as well, since the
            // same cast is used for both families.
            auto* pin = dynamic_cast<CPinJava*>(applet->pin());
            ASSERT_NE(pin, nullptr);
            // The second user path is 001A only in FIPS mode and empty otherwise, both taken from
            // the cached mode.
            EXPECT_EQ(pin->pathUser2(), fips ? path_t{0x001A} : path_t{});
            // Still exactly the three dialogue exchanges: neither isFips nor pathUser2 sent
            // anything.
            EXPECT_EQ(card.exchanges.size(), 3u);
        }
    }
}

TEST(CatalogueJavaApplets, DialogueFailures) {
    for (const FamilyCase* family : {&kJavaFamily, &kZovevFamily}) {
        {
            ScriptedSender card(javaAtr());
            // A refused AID select ends construction with the card's own code 0x6A82.
            card.expect(family->selectAid, "6A 82");
            EXPECT_EQ(codeOf([&] { AppletCreate(family->id, &card); }), 0x6A82u);
        }
        {
            // Without its mode file the applet is not built.
            ScriptedSender card(javaAtr());
            // The card answers 67 07 here, yet the raised code is 0x6A82: a failed mode-file
            // select is reported as not found whatever status the card gives.
            card.expect(family->selectAid, "90 00").expect(family->selectModeFile, "67 07");
            EXPECT_EQ(codeOf([&] { AppletCreate(family->id, &card); }), 0x6A82u);
        }
        {
            // A mode file shorter than 2 bytes is not read.
            ScriptedSender card(javaAtr());
            // With this answer the mode file is too short, so construction raises 0x6282. Only two
            // exchanges happen because the read is never sent.
            card.expect(family->selectAid, "90 00").expect(family->selectModeFile, "01 01 02 03 02 00 01 90 00");
            EXPECT_EQ(codeOf([&] { AppletCreate(family->id, &card); }), 0x6282u);
            EXPECT_EQ(card.exchanges.size(), 2u);
        }
        {
            ScriptedSender card(javaAtr());
            card.expect(family->selectAid, "90 00")
                .expect(family->selectModeFile, kModeFileAnswer)
                .expect(family->readMode, "00 90 00");
            EXPECT_EQ(codeOf([&] { AppletCreate(family->id, &card); }), 0x6282u);
        }
    }
}

// JavaManager construction sends only its select. Its info component is CInfoJavaManager, while
// fs, pin and pack are the plain interface types themselves.
TEST(CatalogueJavaApplets, JavaManagerSelectsOnly) {
    ScriptedSender card(javaAtr());
    card.expect(kSelectJavaManager, "90 00");
    std::unique_ptr<IApplet> applet = AppletCreate(APPLET_JAVAMANAGER, &card);
    EXPECT_EQ(typeid(*applet->error()), typeid(CErrorJava));
    EXPECT_EQ(typeid(*applet->info()), typeid(CInfoJavaManager));
    EXPECT_EQ(typeid(*applet->fs()), typeid(IAppFS));
    EXPECT_EQ(typeid(*applet->pin()), typeid(IAppPin));
    EXPECT_EQ(typeid(*applet->pack()), typeid(IAppPack));
    EXPECT_EQ(card.exchanges.size(), 1u);
}

// A card that carries the Java applet, the Zovev applet or both, with or without container folders.
struct TwoAppletCard {
    // Which applets the simulated card carries, and whether each one's container listing reports
    // folders.
    bool java = false, zovev = false;
    bool javaFolders = false, zovevFolders = false;
    // The applet that the last SELECT by name made current: 'J', 'Z' or 0.
    char current = 0;

    // Answers every command the probe sends, based on the flags and the currently selected applet.
    bytes answer(const bytes& command) {
        const std::string text = hexOf(command);
        // Any SELECT by name clears the current applet first. A failed select therefore leaves
        // nothing current, and later commands get 6D 00 until a select succeeds.
        if (command[1] == 0xA4 && command[2] == 0x04) {
            current = 0;
            if (java && text == kSelectJava) current = 'J';
            if (zovev && text == kSelectZovev) current = 'Z';
            return current ? hex("90 00") : hex("6A 82");
        }
        if (!current) return hex("6D 00");
        const bool isJava = current == 'J';
        const unsigned char ins = command[1];
        // The select instruction differs by applet: A4 for Java, 03 for Zovev, matching the
        // mode-file selects in FamilyCase.
        if (ins == (isJava ? 0xA4 : 0x03)) {
            // A select whose text ends in 00 0A 00 is the mode-file select and gets
            // kModeFileAnswer. The last eight characters are that three-byte run.
            if (text.substr(text.size() - 8) == "00 0A 00") return hex(kModeFileAnswer);
            // A select whose text contains the path run E0 0E 0B 00 gets its own fixed answer.
            // Together with the listing below, this accounts for the two extra commands per applet
            // when both applets are present.
            if (text.find("E0 0E 0B 00") != std::string::npos)
                return hex("01 01 01 03 02 00 00 04 05 11 11 11 11 11 90 00");
        }
        // The mode read always answers 00 00, so neither applet is ever FIPS on this card.
        if (ins == (isJava ? 0x18 : 0x1C)) return hex("00 00 90 00");
        // The listing instruction is 01 for Java and 0D for Zovev. With folders the answer carries
        // A1 B2 after 0A 02; without folders it has 0A 00.
        if (ins == (isJava ? 0x01 : 0x0D)) {
            const bool folders = isJava ? javaFolders : zovevFolders;
            return folders ? hex("0A 02 A1 B2 0B 01 00 90 00") : hex("0A 00 0B 01 00 90 00");
        }
        // Any other command is answered 6A 82.
        return hex("6A 82");
    }
};

TEST(CatalogueJavaProbe, TheAppletWithFoldersOrTheLaterOrTheFirst) {
    struct Case {
        bool java, zovev, javaFolders, zovevFolders;
        unsigned short chosen;
        std::size_t commands;
    };
    // With both applets present, the one with folders wins; if both have folders Zovev (the later)
    // wins, and if neither does Java (the first) wins. Count for the both case: 1 DataStore + 3
    // Java + 3 Zovev + 1 Wardshell + 1 GOST = 9, plus 3 + 2 for each of the two rebuilds, giving
    // 19.
    const Case cases[] = {
        // One applet: chosen without any listing. DataStore, Java (3), Zovev, Wardshell, GOST.
        {true, false, false, false, APPLET_JAVA, 7},
        {true, false, true, false, APPLET_JAVA, 7},
        {false, true, false, false, APPLET_ZOVEV, 7},
        // Both: each is built again and lists its container root (3 + 2 commands each).
        {true, true, true, false, APPLET_JAVA, 19},
        {true, true, false, true, APPLET_ZOVEV, 19},
        {true, true, true, true, APPLET_ZOVEV, 19},
        {true, true, false, false, APPLET_JAVA, 19},
    };
    for (const Case& c : cases) {
        // The raw pointer lets the test keep scripting the sender after its ownership has moved
        // into owned and been handed to IToken::create.
        auto* card = new ScriptedSender(javaAtr());
        std::unique_ptr<ISender> owned(card);
        std::unique_ptr<IToken> token = IToken::create(owned);
        TwoAppletCard side;
        side.java = c.java;
        side.zovev = c.zovev;
        side.javaFolders = c.javaFolders;
        side.zovevFolders = c.zovevFolders;
        // The responder replaces queued expectations. It captures side by reference, which stays
        // valid because side lives until the end of this loop pass.
        card->responder = [&side](const bytes& command) { return side.answer(command); };
        // ProbeContainerApplet returns the id of the chosen applet.
        EXPECT_EQ(ProbeContainerApplet(*token), c.chosen);
        EXPECT_EQ(card->exchanges.size(), c.commands);
    }
}

TEST(CatalogueJavaProbe, ExactCommandsOnAJavaOnlyCard) {
    auto* card = new ScriptedSender(javaAtr());
    std::unique_ptr<ISender> owned(card);
    std::unique_ptr<IToken> token = IToken::create(owned);
    // The exact order of probes: DataStore, the Java dialogue, then Zovev, Wardshell and GOST,
    // each refused.
    card->expect(kSelectDataStore, "6A 82");
    expectDialogue(*card, kJavaFamily);
    card->expect(kSelectZovev, "6A 82").expect(kSelectWardshell, "6A 82").expect(kSelectGost, "6A 82");
    EXPECT_EQ(ProbeContainerApplet(*token), APPLET_JAVA);
    EXPECT_EQ(card->pending(), 0u);
    // The failed probes after it kept the Java applet current; the token identifier is one GET DATA.
    card->expect("00 CA 01 07 00", "07 08 01 04 00 1A 2B 3C 05 00 90 00");
    EXPECT_EQ(token->info()->id(2), hex("00 1A 2B 3C"));
}

}  // namespace
