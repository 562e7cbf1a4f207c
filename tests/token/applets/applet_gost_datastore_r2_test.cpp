// The GOST, DataStore and R2 applets: their components, the probe between families on one token,
// and the number of APDUs each host operation costs.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <typeinfo>

#include "tests/token/scripted_sender.h"
#include "token/app_error.h"
#include "token/appfs/fs_common.h"
#include "token/appfs/fs_datastore.h"
#include "token/appfs/fs_gost.h"
#include "token/appfs/fs_r2.h"
#include "token/appinfo/info_datastore.h"
#include "token/appinfo/info_gost.h"
#include "token/appinfo/info_r2.h"
#include "token/applabel/label_datastore.h"
#include "token/applabel/label_gost.h"
#include "token/applabel/label_r2.h"
#include "token/applets.h"
#include "token/apppack/pack_gost.h"
#include "token/apppin/pin_datastore.h"
#include "token/apppin/pin_gost.h"
#include "token/apppin/pin_r2.h"
#include "token/probe.h"
#include "token/token_type.h"

using namespace vuvozez;
using zvtest::hex;
using zvtest::hexOf;
using zvtest::ScriptedSender;

namespace {

// Copies the token type's ATR bytes into a buffer for the scripted card.
bytes atrOf(const TTokenType& type) { return bytes(type.atr, type.atr + type.atrLength); }

const char kSelectGost[] = "00 A4 04 00 0A A0 00 00 04 48 01 01 01 06 02 00";
const char kSelectDataStore[] = "00 A4 04 00 08 A0 00 00 04 48 00 03 01 00";
const char kGostStatus[] = "80 15 10 00 00";
// Byte 15 carries the initialised bit 0x08; free memory 0x8000 in bytes 9 (low) and 10.
const char kGostRecord[] = "00 01 02 03 04 00 00 00 00 00 80 0A 00 00 00 08 A1 A2 A3 A4 A5 A6 A7 A8 90 00";
const char kDataStoreStatus[] = "80 30 30 00 1E";
// The status record that the DataStore applet reads with 80 30 30 00 1E.
const char kDataStoreRecord[] =
    "01 02 03 00 10 00 80 00 00 00  00 00 00  0A 0A 05  04 06 04  08 10 0C  B1 B2 B3 B4 B5 B6 B7 B8 90 00";
const char kR2Configuration[] = "00 DA 00 00 01 00 00";
// The status bytes come low byte first, as 00 90.
const char kR2Record[] = "C1 C2 C3 C4 01 07 00 80 00 00 00 00 00 00 00 00 00 80 05 00 90";

TEST(AppletGost, ComponentsAndDialogue) {
    ScriptedSender card;
    // Creating the GOST applet selects it and reads its status, and nothing more.
    card.expect(kSelectGost, "90 00").expect(kGostStatus, kGostRecord);
    std::unique_ptr<IApplet> applet = AppletCreate(APPLET_GOST, &card);
    EXPECT_EQ(typeid(*applet->error()), typeid(CErrorGost));
    EXPECT_EQ(typeid(*applet->fs()), typeid(CFSGost));
    EXPECT_EQ(typeid(*applet->pin()), typeid(CPinGost));
    EXPECT_EQ(typeid(*applet->info()), typeid(CInfoGost));
    EXPECT_EQ(typeid(*applet->label()), typeid(CLabelGost));
    EXPECT_EQ(typeid(*applet->pack()), typeid(CPackGost));
    // GOST has no crypto component of its own, so the base IAppCrypto is installed.
    EXPECT_EQ(typeid(*applet->crypto()), typeid(IAppCrypto));
    EXPECT_EQ(card.pending(), 0u);
}

TEST(AppletDataStore, ComponentsAndDialogue) {
    ScriptedSender card;
    card.expect(kSelectDataStore, "90 00");
    std::unique_ptr<IApplet> applet = AppletCreate(APPLET_DATASTORE, &card);
    EXPECT_EQ(typeid(*applet->error()), typeid(CErrorDataStore));
    EXPECT_EQ(typeid(*applet->fs()), typeid(CFSDataStore));
    EXPECT_EQ(typeid(*applet->pin()), typeid(CPinDataStore));
    EXPECT_EQ(typeid(*applet->info()), typeid(CInfoDataStore));
    EXPECT_EQ(typeid(*applet->label()), typeid(CLabelDataStore));
    EXPECT_EQ(typeid(*applet->pack()), typeid(IAppPack));
    // Creating DataStore costs only its select.
    EXPECT_EQ(card.exchanges.size(), 1u);
}

TEST(AppletR2, ComponentsWithoutAnyApdu) {
    // The card carries the R2 ATR, and creation sends no APDU.
    ScriptedSender card(atrOf(TTokenType::TCorvaneR2));
    std::unique_ptr<IApplet> applet = AppletCreate(APPLET_R2, &card);
    EXPECT_EQ(typeid(*applet->error()), typeid(CErrorR2));
    EXPECT_EQ(typeid(*applet->fs()), typeid(CFSR2));
    EXPECT_EQ(typeid(*applet->pin()), typeid(CPinR2));
    EXPECT_EQ(typeid(*applet->info()), typeid(CInfoR2));
    EXPECT_EQ(typeid(*applet->label()), typeid(CLabelR2));
    EXPECT_TRUE(card.exchanges.empty());
}

// A card that answers each command from a table (the same answer every time), else 6A 82.
struct TableCard {
    // Answers are keyed by hexOf text, so each key must be in hexOf's format. That is why the
    // constants are passed through hex and hexOf first.
    std::map<std::string, std::string> answers;
    // The table is stateless: the same command always gets the same answer, and anything unknown
    // gets 6A 82.
    bytes operator()(const bytes& command) const {
        const auto found = answers.find(hexOf(command));
        return hex(found == answers.end() ? "6A 82" : found->second);
    }
};

void addGost(TableCard& card, bool initialised, bool folders) {
    card.answers[hexOf(hex(kSelectGost))] = "90 00";
    std::string record = kGostRecord;
    // Replacing 00 08 with 00 F7 in byte 15 clears the initialised bit 0x08.
    if (!initialised) record.replace(record.find("00 08 A1"), 8, "00 F7 A1");
    card.answers[kGostStatus] = record;
    // The folder listing: with folders it has entries, without them it is empty.
    card.answers["80 12 10 00 00"] = folders ? "00 00 01 00 01 04 90 00" : "00 00 00 90 00";
    // Object 1: 3F00/E00E/0B00/0001/F001.
    card.answers["80 13 40 00 02 00 01 00"] = "80 00 F1 1E 00 0A 00 3F 0E E0 00 0B 01 00 01 F0 90 00";
}

void addDataStore(TableCard& card, bool folders) {
    card.answers[hexOf(hex(kSelectDataStore))] = "90 00";
    card.answers["80 20 60 00 02 00 00 00"] =
        folders ? "00 01 3F 3F 00 00 00 00 02 01 EE 00 00 00 00 03 02 0B 00 00 00 00 04 03 A9 00 00 00 90 00" : "90 00";
    card.answers["80 20 60 00 02 00 05 00"] = "90 00";
}

void addPro(TableCard& card, bool folders) {
    const char dirFci[] = "6F 0A 82 03 38 00 00 86 03 00 00 00 90 00";
    card.answers["00 A4 08 00 02 66 66 00"] = dirFci;
    card.answers["00 CA 01 83 00"] = "01 02 90 00";
    // The PRO answers for the 6666 select, GET DATA 83, an empty select, the E00E/0B00 path and
    // the two 80 16 queries, which report folders or none.
    card.answers["00 A4 00 00 00"] = dirFci;
    card.answers["00 A4 08 00 06 66 66 E0 0E 0B 00 00"] = dirFci;
    card.answers["80 16 00 00 00"] = folders ? "6F 04 86 02 00 01 90 00" : "90 00";
    card.answers["80 16 00 01 00"] = "90 00";
}

unsigned short probe(const bytes& atr, const TableCard& table) {
    auto* card = new ScriptedSender(atr);
    // The table is copied into the responder.
    card->responder = table;
    std::unique_ptr<ISender> owned(card);
    // The token takes ownership of the sender through owned. ProbeContainerApplet returns the id
    // of the applet it chose.
    std::unique_ptr<IToken> token = IToken::create(owned);
    return ProbeContainerApplet(*token);
}

TEST(AppletProbe, GostAndDataStoreOnOneToken) {
    struct Case {
        bool gostFolders, dataStoreFolders;
        unsigned short chosen;
    };
    // GOST wins whenever it has folders, even when DataStore has some too. When neither has
    // folders, DataStore is chosen.
    for (const Case& c : {Case{true, false, APPLET_GOST}, Case{false, true, APPLET_DATASTORE},
                          Case{true, true, APPLET_GOST}, Case{false, false, APPLET_DATASTORE}}) {
        TableCard table;
        addGost(table, true, c.gostFolders);
        addDataStore(table, c.dataStoreFolders);
        EXPECT_EQ(probe({}, table), c.chosen) << c.gostFolders << c.dataStoreFolders;
    }
    // Without its initialised bit GOST is no candidate, folders or not.
    TableCard table;
    addGost(table, false, true);
    addDataStore(table, false);
    EXPECT_EQ(probe({}, table), APPLET_DATASTORE);
    TableCard gostOnly;
    addGost(gostOnly, false, true);
    // With GOST the only applet and without its initialised bit, no applet is a candidate and the
    // probe raises CAException.
    EXPECT_THROW(probe({}, gostOnly), CAException);
}

TEST(AppletProbe, DataStoreBesideProOnAPro32) {
    struct Case {
        bool dataStoreFolders, proFolders;
        unsigned short chosen;
    };
    // On a PRO32 ATR, PRO wins only when it has folders; otherwise DataStore is chosen, folders or
    // not.
    for (const Case& c : {Case{false, false, APPLET_DATASTORE}, Case{true, false, APPLET_DATASTORE},
                          Case{false, true, APPLET_PRO}, Case{true, true, APPLET_PRO}}) {
        TableCard table;
        addDataStore(table, c.dataStoreFolders);
        addPro(table, c.proFolders);
        EXPECT_EQ(probe(atrOf(TTokenType::TCorvanePro32), table), c.chosen) << c.dataStoreFolders << c.proFolders;
    }
}

// What the context does for a folder and a file opened with the create flag.
void openFolderCreating(IToken& token, const path_t& folder) {
    // Tries to select the folder first. Only when that raises is the whole path created as type-2
    // directories.
    try {
        token.fs()->select(folder);
    } catch (const CAException&) {
        CFileInfo directory;
        directory.type = 2;
        FileCreatePath(TokenToAdapter(&token), folder, directory);
    }
}

void openFileCreating(IToken& token, const path_t& folder, unsigned short fid, CFileInfo info) {
    path_t path = folder;
    path.push_back(fid);
    try {
        token.fs()->select(path);
    } catch (const CAException&) {
        CFileInfo directory;
        directory.type = 2;
        FileCreatePath(TokenToAdapter(&token), folder, directory);
        token.fs()->select(folder);
        token.fs()->create(fid, info);
    }
}

struct Counts {
    // The number of APDUs each step of countSteps cost.
    std::size_t connect, folder, file, write, read, login, change;
};

// Counts the APDUs of each step on a token whose card answers through responder.
Counts countSteps(const bytes& atr, unsigned short appletId, std::function<bytes(const bytes&)> responder,
                  const path_t& folder, const bytes& pin) {
    auto* card = new ScriptedSender(atr);
    card->responder = std::move(responder);
    std::unique_ptr<ISender> owned(card);
    std::unique_ptr<IToken> token = IToken::create(owned);
    Counts counts{};
    // Each step records how many exchanges its action added to the card.
    auto step = [&](std::size_t& count, const std::function<void()>& action) {
        const std::size_t before = card->exchanges.size();
        action();
        count = card->exchanges.size() - before;
    };
    step(counts.connect, [&] {
        token->selectApplet(appletId);
        token->info()->id(2);
    });
    step(counts.folder, [&] { openFolderCreating(*token, folder); });
    path_t file = folder;
    file.push_back(0xF003);
    // The new file gets the access reference taken from the user PIN's path.
    const unsigned char reference = PinExtractAccess(token->pin()->pathUser());
    // A 4096-byte file, F003, in the folder.
    step(counts.file, [&] { openFileCreating(*token, folder, 0xF003, CFileInfo{1, 4096, 0, reference}); });
    const bytes data(4096, 0x5A);
    step(counts.write, [&] {
        token->fs()->select(file);
        token->fs()->write(data, 0);
    });
    step(counts.read, [&] {
        token->fs()->select(file);
        bytes back(4096);
        token->fs()->read(back, 0);
    });
    step(counts.login, [&] {
        token->pin()->select(token->pin()->pathUser());
        token->pin()->login(pin);
    });
    step(counts.change, [&] {
        token->pin()->select(token->pin()->pathUser());
        token->pin()->change(pin);
    });
    return counts;
}

void expectCounts(const Counts& got, const Counts& expected) {
    EXPECT_EQ(got.connect, expected.connect);
    EXPECT_EQ(got.folder, expected.folder);
    EXPECT_EQ(got.file, expected.file);
    EXPECT_EQ(got.write, expected.write);
    EXPECT_EQ(got.read, expected.read);
    EXPECT_EQ(got.login, expected.login);
    EXPECT_EQ(got.change, expected.change);
}

TEST(AppletApduCounts, Gost) {
    // A blank GOST token: the tree is read once; directories cost nothing; data moves whole.
    const auto responder = [](const bytes& c) -> bytes {
        const std::string h = hexOf(c);
        if (h == hexOf(hex(kSelectGost))) return hex("90 00");
        if (h == kGostStatus) return hex(kGostRecord);
        if (h == "80 12 10 00 00") return hex("00 00 00 90 00");
        // The answer to the 80 12 20 00 01 04 00 query, two data bytes.
        if (h == "80 12 20 00 01 04 00") return hex("00 07 90 00");
        // Reads (80 13 20 00 …) return 8 bytes in front of 4096 data bytes, so one command carries
        // the whole file.
        if (h.compare(0, 11, "80 13 20 00") == 0) {
            bytes answer(8 + 4096, 0);
            answer.push_back(0x90);
            answer.push_back(0x00);
            return answer;
        }
        return hex("90 00");  // setAtr, login, change
    };
    // Connect costs 3 APDUs, the folder 1, the file 5, the 4096-byte write 2, the read 1, the
    // login 2 and the change 2.
    expectCounts(countSteps({}, APPLET_GOST, responder, {0xE00E, 0x0B00, 0xA1B2}, hex("31 32 33 34 35 36")),
                 Counts{3, 1, 5, 2, 1, 2, 2});
}

TEST(AppletApduCounts, DataStore) {
    // A blank DataStore token: the root, E00E, 0B00 and the folder become objects (begin, commit each).
    unsigned short nextObject = 1;
    // The object counter is shared by reference, so each 80 20 50 00 04 gets the next number: 1,
    // 2, 3 and so on.
    const auto responder = [&nextObject](const bytes& c) -> bytes {
        const std::string h = hexOf(c);
        if (h == hexOf(hex(kSelectDataStore))) return hex("90 00");
        if (h == kDataStoreStatus) return hex(kDataStoreRecord);
        if (h.compare(0, 14, "80 20 50 00 04") == 0) {
            const unsigned short object = nextObject++;
            return bytes{0x00, static_cast<unsigned char>(object), 0x90, 0x00};
        }
        if (h.compare(0, 11, "80 20 30 00") == 0) {
            // The read length comes from command bytes 9 and 10, big-endian.
            bytes answer(static_cast<std::size_t>((c[9] << 8) | c[10]), 0x5A);
            answer.push_back(0x90);
            answer.push_back(0x00);
            return answer;
        }
        return hex("90 00");  // list (empty), begin, chunks, commit, login, change
    };
    // The folder costs 9 APDUs, the write 20 and the read 18; each read answer is at most the
    // requested length.
    expectCounts(countSteps({}, APPLET_DATASTORE, responder, {0xE00E, 0x0B00, 0x0001}, hex("31 32 33 34")),
                 Counts{2, 9, 3, 20, 18, 2, 2});
}

TEST(AppletApduCounts, R2) {
    // A blank R2 token that keeps what is created below 3F00. The folder: the open's select, three
    // failed selects up the path, the application directory twice, then select and create per level.
    std::set<std::vector<unsigned char>> existing = {{0x00, 0x3F}};
    std::vector<unsigned char> selected;
    const auto responder = [&](const bytes& c) -> bytes {
        if (c[1] == 0xA4) {
            // The path is the select's bytes from offset 7 up to, but not including, the last
            // byte.
            const bytes path(c.begin() + 7, c.end() - 1);
            // An unknown path gets 07 64, and the current selection stays as it was.
            if (!existing.count(path)) return hex("07 64");
            selected = path;
            // A path ending in the byte F0 counts as a file, since file ids such as F003 are sent
            // low byte first as 03 F0.
            const bool file = path.size() >= 2 && path[path.size() - 1] == 0xF0;
            return file ? hex("00 00 01 00 00 10 00 00 00 90") : hex("00 00 02 00 00 00 00 00 00 90");
        }
        if (c[1] == 0xE0) {
            bytes path = selected;
            // A create (E0) adds the new id from command bytes 9 and 10 below the current
            // selection, so later selects of it succeed.
            path.push_back(c[9]);
            path.push_back(c[10]);
            existing.insert(path);
            return hex("00 90");
        }
        if (c[1] == 0xB0) {
            // The read length is little-endian in bytes 7 and 8, and the status is returned low
            // byte first.
            bytes answer(static_cast<std::size_t>(c[7] | (c[8] << 8)), 0x5A);
            answer.push_back(0x00);
            answer.push_back(0x90);
            return answer;
        }
        if (c[1] == 0xDA) return hex(kR2Record);
        return hex("00 90");  // write, login, change, logout
    };
    // The change: the command, the card's logout, the login again with the new PIN.
    expectCounts(
        countSteps(atrOf(TTokenType::TCorvaneR2), APPLET_R2, responder, {0xE00E, 0x0B00, 0xA1B2}, hex("31 32 33 34")),
        Counts{1, 11, 4, 18, 18, 1, 3});
}

}  // namespace
