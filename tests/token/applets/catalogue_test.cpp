// Detection, construction and initialisation dialogues of the applet families.
#include <gtest/gtest.h>

#include <typeinfo>

#include "tests/token/scripted_sender.h"
#include "token/app_error.h"
#include "token/appcry/cry_pro.h"
#include "token/appfs/fs_pro.h"
#include "token/appinfo/info_pro.h"
#include "token/applabel/label_pro.h"
#include "token/applets.h"
#include "token/apppack/pack_pro.h"
#include "token/apppin/pin_pro.h"
#include "token/token_type.h"

using namespace vuvozez;
using zvtest::codeOf;
using zvtest::hex;
using zvtest::hexOf;
using zvtest::ScriptedSender;

namespace {

// Copies atrLength bytes of any token type's ATR for a ScriptedSender.
bytes atrOf(const TTokenType& type) { return bytes(type.atr, type.atr + type.atrLength); }

// One SELECT-by-name command per AID family. Helvagard is only used in this file.
const char kSelectDataStore[] = "00 A4 04 00 08 A0 00 00 04 48 00 03 01 00";
const char kSelectJava[] = "00 A4 04 00 07 A0 00 00 03 12 02 02 00";
const char kSelectJavaManager[] = "00 A4 04 00 07 A0 00 00 01 51 00 00 00";
const char kSelectZovev[] = "00 A4 04 00 08 A0 00 00 04 48 00 04 01 00";
const char kSelectWardshell[] = "00 A4 04 00 0C A0 00 00 01 64 4B 41 5A 45 4E 00 01 00";
const char kSelectGost[] = "00 A4 04 00 0A A0 00 00 04 48 01 01 01 06 02 00";
const char kSelectHelvagard[] = "00 A4 04 00 0A A0 00 00 04 48 01 02 01 02 02 00";

// Select by path (P1 08) of 6666, then the select with P1 00 and no data. The same kDirFci answer
// serves both.
const char kSelect6666[] = "00 A4 08 00 02 66 66 00";
const char kSelectMaster[] = "00 A4 00 00 00";
const char kDirFci[] = "6F 0A 82 03 38 00 00 86 03 00 00 00 90 00";

// AppletCheckIfExist sends exactly the family's select. ScriptedSender records a capacity of 258
// for every one of these selects.
TEST(Catalogue, SelectCommandsByAid) {
    const std::vector<std::pair<unsigned short, const char*>> cases = {
        {APPLET_DATASTORE, kSelectDataStore},     {APPLET_JAVA, kSelectJava},
        {APPLET_JAVAMANAGER, kSelectJavaManager}, {APPLET_ZOVEV, kSelectZovev},
        {APPLET_WARDSHELL, kSelectWardshell},     {APPLET_GOST, kSelectGost},
        {APPLET_HELVAGARD, kSelectHelvagard},
    };
    for (const auto& c : cases) {
        ScriptedSender card;
        card.expect(c.second, "90 00");
        EXPECT_TRUE(AppletCheckIfExist(c.first, &card)) << std::hex << c.first;
        EXPECT_EQ(card.exchanges.at(0).capacity, 258u);
    }
}

// Detection looks only at the final status word. Data before 90 00 is accepted, while 61 10 and 90
// 01 both mean absent.
TEST(Catalogue, DetectionByAidNeedsExactly9000) {
    const std::vector<std::pair<const char*, bool>> cases = {
        {"90 00", true}, {"01 02 03 90 00", true}, {"6A 82", false}, {"61 10", false}, {"90 01", false}};
    for (const auto& c : cases) {
        ScriptedSender card;
        card.expect(kSelectJava, c.first);
        EXPECT_EQ(CAppletJava::checkIfExist(&card), c.second) << c.first;
    }
    // A transmit failure is not turned into false: the sender's code 0x1005 comes out as the
    // exception.
    ScriptedSender failing;
    failing.expectTransmitFailure(kSelectGost, 0x1005);
    EXPECT_EQ(codeOf([&] { CAppletGost::checkIfExist(&failing); }), 0x1005u);
}

// PRO is detected from the ATR of the four PRO types, and R2 only from the R2 ATR. Neither check
// sends a command.
TEST(Catalogue, DetectionByAtrSendsNothing) {
    const std::vector<std::pair<const TTokenType*, bool>> pro = {
        {&TTokenType::TCorvanePro16, true},    {&TTokenType::TCorvanePro32, true}, {&TTokenType::TCorvanePro42, true},
        {&TTokenType::TCorvanePro42b, true},   {&TTokenType::TCorvaneR2, false},   {&TTokenType::TCorvaneJava10, false},
        {&TTokenType::TOlvaniTarviskLT, false}};
    for (const auto& c : pro) {
        ScriptedSender card(atrOf(*c.first));
        EXPECT_EQ(AppletCheckIfExist(APPLET_PRO, &card), c.second);
        EXPECT_EQ(AppletCheckIfExist(APPLET_R2, &card), c.first == &TTokenType::TCorvaneR2);
        EXPECT_TRUE(card.exchanges.empty());
    }
}

// An unknown id such as 0x3000 raises 0xFACE from both detection and construction, before anything
// is sent.
TEST(Catalogue, UnknownIdentifier) {
    ScriptedSender card;
    EXPECT_EQ(codeOf([&] { AppletCheckIfExist(0x3000, &card); }), 0xFACEu);
    EXPECT_EQ(codeOf([&] { AppletCreate(0x3000, &card); }), 0xFACEu);
    EXPECT_TRUE(card.exchanges.empty());
}

// The PRO dialogue on a sender without reader control (the module's): not FIPS, no extra APDU.
void expectProDialogue(ScriptedSender& card, const char* getData = "01 02 90 00") {
    // The three exchanges in order: select 6666, GET DATA 01 83, select with P1 00. The default
    // GET DATA answer starts with 01, not 10, so no 80 10 command follows.
    card.expect(kSelect6666, kDirFci).expect("00 CA 01 83 00", getData).expect(kSelectMaster, kDirFci);
}

// Pro42 and Pro42b get the Pro4 file-system, PIN and crypto components; Pro16 and Pro32 get the
// classic ones. Error, info, pack and label components are the same for all four.
TEST(CatalogueProApplet, ComponentsByTokenType) {
    struct Case {
        const TTokenType* type;
        bool pro4;
    };
    for (const Case& c : {Case{&TTokenType::TCorvanePro16, false}, Case{&TTokenType::TCorvanePro32, false},
                          Case{&TTokenType::TCorvanePro42, true}, Case{&TTokenType::TCorvanePro42b, true}}) {
        ScriptedSender card(atrOf(*c.type));
        expectProDialogue(card);
        std::unique_ptr<IApplet> applet = AppletCreate(APPLET_PRO, &card);
        EXPECT_EQ(card.pending(), 0u);
        EXPECT_EQ(typeid(*applet->error()), typeid(CErrorPro));
        EXPECT_EQ(typeid(*applet->fs()), c.pro4 ? typeid(CFSPro4) : typeid(CFSPro));
        EXPECT_EQ(typeid(*applet->pin()), c.pro4 ? typeid(CPinPro4) : typeid(CPinPro));
        EXPECT_EQ(typeid(*applet->info()), typeid(CInfoPro));
        EXPECT_EQ(typeid(*applet->pack()), typeid(CPackPro));
        EXPECT_EQ(typeid(*applet->label()), typeid(CLabelPro));
        EXPECT_EQ(typeid(*applet->crypto()), c.pro4 ? typeid(CCryPro4) : typeid(CCryPro));
        EXPECT_EQ(card.controls.size(), 1u);  // isFips asked once, cached
        EXPECT_FALSE(applet->info()->isFips());
    }
}

// All three constructions share one card, so exchanges accumulate: 3 + 1 = 4 after the first, 8
// after the second, and 11 after the third, which adds no 80 10 command.
TEST(CatalogueProApplet, CommandSentOnlyWhenGetDataStartsWith10) {
    ScriptedSender card(atrOf(TTokenType::TCorvanePro32));
    expectProDialogue(card, "10 00 90 00");
    card.expect("80 10 00 00", "90 00");
    AppletCreate(APPLET_PRO, &card);
    EXPECT_EQ(card.pending(), 0u);
    // The 80 10 00 00 command is sent with a capacity of 2.
    EXPECT_EQ(card.exchanges.back().capacity, 2u);

    // A single data byte of 10 is enough to trigger the command.
    expectProDialogue(card, "10 90 00");
    card.expect("80 10 00 00", "90 00");
    AppletCreate(APPLET_PRO, &card);  // once per construction
    EXPECT_EQ(card.exchanges.size(), 8u);

    // Here 10 is the second data byte, so the command is not sent.
    expectProDialogue(card, "11 10 90 00");
    AppletCreate(APPLET_PRO, &card);
    EXPECT_EQ(card.exchanges.size(), 11u);
}

TEST(CatalogueProApplet, DialogueFailures) {
    {
        ScriptedSender card(atrOf(TTokenType::TCorvanePro16));
        card.expect(kSelect6666, "6A 82");
        EXPECT_EQ(codeOf([&] { AppletCreate(APPLET_PRO, &card); }), 0x6A82u);
    }
    {
        ScriptedSender card(atrOf(TTokenType::TCorvanePro16));
        card.expect(kSelect6666, kDirFci).expect("00 CA 01 83 00", "6D 00");
        // A GET DATA refused with 6D 00 raises 0x6B00, not the card's own status word.
        EXPECT_EQ(codeOf([&] { AppletCreate(APPLET_PRO, &card); }), 0x6B00u);
    }
    {
        // An answer without data: the first data byte cannot be read.
        ScriptedSender card(atrOf(TTokenType::TCorvanePro16));
        expectProDialogue(card, "90 00");
        EXPECT_EQ(codeOf([&] { AppletCreate(APPLET_PRO, &card); }), 0x6281u);
    }
    {
        ScriptedSender card(atrOf(TTokenType::TCorvanePro42));
        expectProDialogue(card, "10 90 00");
        // The card refusing 80 10 00 00 with 69 85 surfaces as 0x6900.
        card.expect("80 10 00 00", "69 85");
        EXPECT_EQ(codeOf([&] { AppletCreate(APPLET_PRO, &card); }), 0x6900u);
    }
}

TEST(CatalogueProApplet, OtherTokenTypeRaisesWithoutSending) {
    // A PRO construction on a non-PRO ATR raises 0xFACE before sending anything.
    ScriptedSender card(atrOf(TTokenType::TCorvaneJava10));
    EXPECT_EQ(codeOf([&] { AppletCreate(APPLET_PRO, &card); }), 0xFACEu);
    EXPECT_TRUE(card.exchanges.empty());
}

TEST(CatalogueProApplet, FipsTokenOverReaderControl) {
    ScriptedSender card(atrOf(TTokenType::TCorvanePro42b));
    // The reader-control answer starts with 01, which makes the token FIPS. The callback is called
    // once and its result is cached.
    card.onControl = [](unsigned int, const bytes&, bytes& out) { out = hex("01 00 00 00 00 00 00 00"); };
    expectProDialogue(card);
    std::unique_ptr<IApplet> applet = AppletCreate(APPLET_PRO, &card);
    EXPECT_TRUE(applet->info()->isFips());
    EXPECT_EQ(card.controls.size(), 1u);
    EXPECT_EQ(typeid(*applet->crypto()), typeid(CCryPro4Fips));
    // Relative paths now go through 6666/5000.
    card.expect("00 A4 08 00 06 66 66 50 00 00 0F 00", kDirFci);
    applet->fs()->select({0x000F});
    EXPECT_EQ(applet->pin()->pathUser(), (path_t{0x0011}));
}

// R2 construction needs only the ATR. On a PRO ATR it raises 0xFACE without sending anything.
TEST(CatalogueR2Applet, AtrOnly) {
    ScriptedSender r2(atrOf(TTokenType::TCorvaneR2));
    std::unique_ptr<IApplet> applet = AppletCreate(APPLET_R2, &r2);
    EXPECT_EQ(typeid(*applet->error()), typeid(CErrorR2));
    EXPECT_TRUE(r2.exchanges.empty());

    ScriptedSender pro(atrOf(TTokenType::TCorvanePro16));
    EXPECT_EQ(codeOf([&] { AppletCreate(APPLET_R2, &pro); }), 0xFACEu);
    EXPECT_TRUE(pro.exchanges.empty());
}

// Each family's refused select raises 0x6A82 after exactly one exchange.
TEST(CatalogueAidApplets, SelectFailureRaisesTheFamilyCode) {
    const std::vector<std::pair<unsigned short, const char*>> cases = {
        {APPLET_DATASTORE, kSelectDataStore},     {APPLET_JAVA, kSelectJava},
        {APPLET_JAVAMANAGER, kSelectJavaManager}, {APPLET_ZOVEV, kSelectZovev},
        {APPLET_WARDSHELL, kSelectWardshell},     {APPLET_GOST, kSelectGost}};
    for (const auto& c : cases) {
        ScriptedSender card;
        card.expect(c.second, "6A 82");
        EXPECT_EQ(codeOf([&] { AppletCreate(c.first, &card); }), 0x6A82u) << std::hex << c.first;
        EXPECT_EQ(card.exchanges.size(), 1u);
    }
    ScriptedSender datastore;
    // DataStore's 67 01 is also reported as 0x6A82.
    datastore.expect(kSelectDataStore, "67 01");  // DataStore dialect: not found
    EXPECT_EQ(codeOf([&] { AppletCreate(APPLET_DATASTORE, &datastore); }), 0x6A82u);
}

// One shared card: each family sends only its select. Helvagard's error component is the base
// IAppError.
TEST(CatalogueAidApplets, SelectOnlyFamilies) {
    ScriptedSender card;
    card.expect(kSelectDataStore, "90 00").expect(kSelectJavaManager, "90 00").expect(kSelectHelvagard, "90 00");
    EXPECT_EQ(typeid(*AppletCreate(APPLET_DATASTORE, &card)->error()), typeid(CErrorDataStore));
    EXPECT_EQ(typeid(*AppletCreate(APPLET_JAVAMANAGER, &card)->error()), typeid(CErrorJava));
    EXPECT_EQ(typeid(*AppletCreate(APPLET_HELVAGARD, &card)->error()), typeid(IAppError));
    EXPECT_EQ(card.pending(), 0u);
}

// For Helvagard a refused select becomes 0xFACE instead of 0x6A82, while a sender failure keeps
// its own code.
TEST(CatalogueAidApplets, HelvagardFailureIsNotAvailable) {
    ScriptedSender card;
    card.expect(kSelectHelvagard, "6A 82");
    EXPECT_EQ(codeOf([&] { AppletCreate(APPLET_HELVAGARD, &card); }), 0xFACEu);
    ScriptedSender failing;
    failing.expectTransmitFailure(kSelectHelvagard, 0x1005);  // the sender's failure passes unchanged
    EXPECT_EQ(codeOf([&] { AppletCreate(APPLET_HELVAGARD, &failing); }), 0x1005u);
}

TEST(CatalogueAidApplets, GostStatusRecord) {
    // The answer to 80 15 10 00 00 counts data and status word together: at least 16 bytes and
    // bit 0x08 of byte 15.
    const std::vector<std::pair<const char*, std::uint64_t>> cases = {
        {"00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 08 90 00", 0},       // data byte 15 has the bit
        {"00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 F7 90 00", 0x6400},  // bit clear
        {"00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 90 00", 0x6400},     // byte 15 is SW1 0x90
        {"00 00 00 00 00 00 00 00 00 00 00 00 00 00 90 08", 0},             // byte 15 is SW2 0x08
        {"00 00 00 00 00 00 00 00 00 00 00 00 00 90 00", 0x6400},           // 15 bytes
        {"6D 12", 0x6A82},                                                  // GOST dialect: not found
    };
    for (const auto& c : cases) {
        ScriptedSender card;
        // Every case expects the status command after a successful select. A code of 0 means
        // construction succeeded.
        card.expect(kSelectGost, "90 00").expect("80 15 10 00 00", c.first);
        EXPECT_EQ(codeOf([&] { AppletCreate(APPLET_GOST, &card); }), c.second) << c.first;
        // Even a failing record consumes its queued exchange.
        EXPECT_EQ(card.pending(), 0u);
    }
}

// The connect probe order on a card that carries only the PRO applet.
TEST(CatalogueProbe, ProOnlyCardSeesTheSelectProbesInOrder) {
    auto* card = new ScriptedSender(atrOf(TTokenType::TCorvanePro32));
    std::unique_ptr<ISender> owned(card);
    std::unique_ptr<IToken> token = IToken::create(owned);
    // Queued in the order the loop below probes: DataStore, the PRO dialogue, Java, Zovev,
    // Wardshell, GOST.
    card->expect(kSelectDataStore, "6A 82");
    expectProDialogue(*card);
    card->expect(kSelectJava, "6A 82")
        .expect(kSelectZovev, "6A 82")
        .expect(kSelectWardshell, "6A 82")
        .expect(kSelectGost, "6A 82");
    std::vector<unsigned short> candidates;
    // R2 is tried too but sends nothing: on this PRO ATR it raises 0xFACE from the ATR check
    // alone.
    for (unsigned short id :
         {APPLET_DATASTORE, APPLET_R2, APPLET_PRO, APPLET_JAVA, APPLET_ZOVEV, APPLET_WARDSHELL, APPLET_GOST}) {
        // Every refusal is swallowed so the loop goes on to the next candidate.
        try {
            token->selectApplet(id);
            candidates.push_back(id);
        } catch (...) {}
    }
    EXPECT_EQ(candidates, (std::vector<unsigned short>{APPLET_PRO}));
    // Eight commands, none from R2. Two entries are written literally because they already match
    // hexOf's spelling.
    EXPECT_EQ(card->commandsHex(),
              (std::vector<std::string>{hexOf(hex(kSelectDataStore)), hexOf(hex(kSelect6666)), "00 CA 01 83 00",
                                        kSelectMaster, hexOf(hex(kSelectJava)), hexOf(hex(kSelectZovev)),
                                        hexOf(hex(kSelectWardshell)), hexOf(hex(kSelectGost))}));
    // The failed probes kept the PRO applet current.
    EXPECT_EQ(typeid(*token->fs()), typeid(CFSPro));
    // Every queued exchange was consumed, so no probe skipped a select.
    EXPECT_EQ(card->pending(), 0u);
}

}  // namespace
