// A failure at every APDU of the host operations, on every row of the registry of virtual cards.
// Each scenario runs once to count its commands, then once per command and kind of failure with
// that one command failing: the host's transmit callback reports an error (the token pulled
// out), the card answers 6F 00 or 69 82 in its place, or the card carries the command out and
// its answer is lost. After each failing run: an operation
// answered 0 was done, one that was done is not answered as failed, a second context connects to
// the same token, every file the operation was not meant to replace holds what it held, and a
// restore logs in with the PIN the card holds. A table per row shows what was found.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "family_fixture.h"
#include "sim/java/java_card.h"

namespace e2e {
namespace {

using namespace zvhost;

// The fourth kind is the token pulled out after it carried the command out: its answer is lost.
enum class Fault { Transmit, Answer6F00, Answer6982, AnswerLost };
const Fault kFaults[] = {Fault::Transmit, Fault::Answer6F00, Fault::Answer6982, Fault::AnswerLost};
const char* faultName(Fault fault) {
    switch (fault) {
        case Fault::Transmit: return "transmit error";
        case Fault::Answer6F00: return "answer 6F 00";
        case Fault::Answer6982: return "answer 69 82";
        case Fault::AnswerLost: return "answer lost";
    }
    return "?";
}
// What the host's callback answers when the token is pulled out.
constexpr std::uint32_t kRemovedCard = 0x80100069;

const std::string kNewPin = "87654321";

// What one failing run broke, by kind.
struct Findings {
    std::vector<std::string> wrongSuccess;   // answered 0, not done
    std::vector<std::string> lostFiles;      // a file that should hold its bytes does not
    std::vector<std::string> doneButFailed;  // done, answered as failed
    std::vector<std::string> noRecovery;     // no second connect, or no restore with the stored PIN
};

// A failing run: the rig, the files before the operation and what the operation answered.
struct Attempt {
    Attempt(FamilyRig& rig, const FamilyTraits& traits) : rig(rig), traits(traits) {}
    FamilyRig& rig;
    const FamilyTraits& traits;
    std::map<std::uint32_t, std::optional<bytes>> before;  // container files 1 to 7 of the folder
    bytes accessBefore;                                    // the access bytes of the file a resize grows
    std::uint32_t code = 0;
    std::size_t step = 0;  // in a sequence of host calls: the one that answered the code
    bytes read;            // what a read gave
    Findings found;
};

struct Scenario {
    const char* name;
    bool filled;  // starts from the token with seven written files (else a blank token)
    // Connects and brings the session to the operation; answers a host code.
    std::function<std::uint32_t(Attempt&)> prepare;
    std::function<std::uint32_t(Attempt&)> operation;
    // The container files the operation may change (checked by `check`, not by the common rule).
    std::vector<std::uint32_t> targets;
    std::function<void(Attempt&)> check;
    // The prepared session holds a PIN that worked; an operation answered 0 stores one.
    bool loggedIn = true;
    bool storesPin = false;
};

// What cannot be avoided, named: family ("" any), applets on the card ("" any), scenario ("" any),
// kind of failure, finding, and why.
struct Allowed {
    const char* family;
    const char* applets;
    const char* scenario;
    Fault fault;
    const char* kind;
    const char* why;
};
const Allowed kAllowed[] = {
    // A lost answer hides whether the card carried the command out; the module answers the
    // failure it saw. A create or write done twice does no harm, but a PIN change whose last
    // command the card took leaves the card on the new PIN while the context keeps the old one.
    {"", "", "", Fault::AnswerLost, "done, answered failed", "the card's answer never came"},
    {"", "", "PIN change", Fault::AnswerLost, "no recovery", "the card took the new PIN; its answer never came"},
    // The PRO and Java file systems pass a failed transmission of the change marker that follows a
    // create on: the folder or file is there, the open with create is answered as failed, and the
    // host's next open finds it.
    {"PRO", "", "open folder with create", Fault::Transmit, "done, answered failed", "change marker after create"},
    {"PRO", "", "create and write the seven files", Fault::Transmit, "done, answered failed",
     "change marker after create"},
    {"Java", "", "open folder with create", Fault::Transmit, "done, answered failed", "change marker after create"},
    {"Java", "", "create and write the seven files", Fault::Transmit, "done, answered failed",
     "change marker after create"},
    {"Zovev", "", "open folder with create", Fault::Transmit, "done, answered failed", "change marker after create"},
    {"Zovev", "", "create and write the seven files", Fault::Transmit, "done, answered failed",
     "change marker after create"},
    // The probe takes an applet that does not answer its selection for absent: with the DataStore
    // applet's selection failing, the connect binds the other applet on the token.
    {"DataStore", "gost+datastore", "connect", Fault::Transmit, "wrong success", "probe skips the failing applet"},
    {"DataStore", "gost+datastore", "connect", Fault::Answer6F00, "wrong success", "probe skips the failing applet"},
    {"DataStore", "gost+datastore", "connect", Fault::Answer6982, "wrong success", "probe skips the failing applet"},
    {"DataStore", "gost+datastore", "connect", Fault::AnswerLost, "wrong success", "probe skips the failing applet"},
    {"DataStore", "pro+datastore", "connect", Fault::Transmit, "wrong success", "probe skips the failing applet"},
    {"DataStore", "pro+datastore", "connect", Fault::Answer6F00, "wrong success", "probe skips the failing applet"},
    {"DataStore", "pro+datastore", "connect", Fault::Answer6982, "wrong success", "probe skips the failing applet"},
    {"DataStore", "pro+datastore", "connect", Fault::AnswerLost, "wrong success", "probe skips the failing applet"},
    // The same with the PRO profile's dialogue failing beside the Java applet: Java is bound.
    {"PRO", "pro+java", "connect", Fault::Transmit, "wrong success", "probe skips the failing applet"},
    {"PRO", "pro+java", "connect", Fault::Answer6F00, "wrong success", "probe skips the failing applet"},
    {"PRO", "pro+java", "connect", Fault::Answer6982, "wrong success", "probe skips the failing applet"},
    {"PRO", "pro+java", "connect", Fault::AnswerLost, "wrong success", "probe skips the failing applet"},
};

bool allowed(const zvsim::VirtualCardRow& row, const std::string& scenario, Fault fault, const std::string& kind) {
    const auto any = [](const char* value, const std::string& actual) { return !*value || actual == value; };
    return std::any_of(std::begin(kAllowed), std::end(kAllowed), [&](const Allowed& a) {
        return any(a.family, row.family) && any(a.applets, row.applets) && any(a.scenario, scenario) &&
               a.fault == fault && kind == a.kind;
    });
}

class FaultInjection : public ::testing::TestWithParam<zvsim::VirtualCardRow> {
protected:
    const zvsim::VirtualCardRow& row() const { return GetParam(); }
    const FamilyTraits& traits() const { return traitsOf(GetParam()); }
    std::string folder() const { return folderName(traits(), 0); }
    zvsim::IsoPath pathOf(std::uint32_t number) const {
        return below(traits().containerRoot, {traits().folders[0], traits().files[number - 1].fid});
    }
    std::uint16_t sizeOf(std::uint32_t number) const { return traits().files[number - 1].size; }
    static bytes contentOf(std::size_t size, std::uint32_t number) { return testPattern(size, 100 + number); }

    std::optional<bytes> fileData(FamilyRig& rig, std::uint32_t number) const {
        const auto file = cardFileOf(traits(), *rig.token, pathOf(number));
        if (!file) return std::nullopt;
        return file->data;
    }

    // The token every filled scenario starts from: a folder with the seven files written.
    const bytes& filledState() {
        if (filled_.empty()) {
            FamilyRig rig(row());
            EXPECT_EQ(rig.connect(), SUPERR_SUCCESS);
            EXPECT_EQ(rig.session.login(row().defaultUserPin), SUPERR_SUCCESS);
            EXPECT_EQ(rig.session.openFolder(folder(), true), SUPERR_SUCCESS);
            for (std::uint32_t number = 1; number <= 7; ++number) {
                EXPECT_EQ(rig.session.openFile(number, true), SUPERR_SUCCESS);
                EXPECT_EQ(rig.session.write(0, contentOf(sizeOf(number), number)), SUPERR_SUCCESS);
            }
            filled_ = row().save(*rig.token);
        }
        return filled_;
    }
    std::unique_ptr<FamilyRig> rigFor(const Scenario& scenario) {
        if (!scenario.filled) return std::make_unique<FamilyRig>(row());
        return std::make_unique<FamilyRig>(row(), row().load(filledState()));
    }

    std::vector<Scenario> scenarios();
    void runScenario(const Scenario& scenario, std::ostringstream& table, std::vector<std::string>& unexpected);

    bytes filled_;
    std::string id_;  // the token identifier a connect reads
};

// A Java or Zovev token in FIPS mode: two banks of five PIN objects.
bool javaFipsRow(const zvsim::VirtualCardRow& row) {
    return (std::string(row.family) == "Java" || std::string(row.family) == "Zovev") &&
           std::string(row.applets).find("-fips") != std::string::npos;
}

// How the banks of a FIPS token stand: "" when the first bank is wholly on `pin` and no object of
// the second derives from any of `pins`, else what is wrong.
std::string fipsBanks(zvsim::Token& token, const std::string& pin, const std::vector<std::string>& pins) {
    zvsim::JavaApplet& applet = dynamic_cast<zvsim::JavaCard&>(token).first();
    for (std::uint8_t i = 0; i < zvsim::kJavaBankSize; ++i) {
        const auto reference = static_cast<std::uint8_t>(zvsim::kJavaUserPin + i);
        if (applet.security().pin(reference)->key != applet.keyOf(reference, pin))
            return "object " + zvsim::toHex({reference}) + " is not on the newest PIN";
        const auto second = static_cast<std::uint8_t>(zvsim::kJavaUserPin2 + i);
        for (const std::string& other : pins)
            if (applet.security().pin(second)->key == applet.keyOf(second, other))
                return "object " + zvsim::toHex({second}) + " derives from a PIN";
    }
    return "";
}

// After a FIPS change that failed or was answered 0: the first bank on the PIN the answer implies,
// and, over a new connect, a login with it and a change to a third PIN and back leave the banks as
// an uninterrupted change does.
void checkFipsBanks(Attempt& run, const std::string& hostPin, const std::string& oldPin) {
    if (!javaFipsRow(run.rig.row)) return;
    zvsim::Token& token = *run.rig.token;
    const std::string third = "third 2468";
    if (run.code == 0) {
        const std::string wrong = fipsBanks(token, kNewPin, {kNewPin, oldPin});
        if (!wrong.empty()) run.found.wrongSuccess.push_back("a half-changed token: " + wrong);
    } else {
        const std::string wrong = fipsBanks(token, oldPin, {});
        if (!wrong.empty()) run.found.doneButFailed.push_back("answered failed: " + wrong);
    }
    Session again(handleOf(modelOf(run.rig.row)));
    std::uint32_t code = again.registerContext();
    if (code == 0) code = again.connect(run.rig.recorder);
    if (code == 0) code = again.login(hostPin);
    if (code == 0) code = again.passwdChange(third);
    std::string wrong = code == 0 ? fipsBanks(token, third, {third, kNewPin, oldPin}) : describeCode(code);
    if (code == 0 && wrong.empty()) {
        code = again.passwdChange(hostPin);
        wrong = code == 0 ? fipsBanks(token, hostPin, {third, kNewPin, oldPin}) : describeCode(code);
    }
    if (!wrong.empty()) run.found.noRecovery.push_back("the next changes after a new connect: " + wrong);
}

// Connect and log in, open the folder, and open a file (0: none).
std::uint32_t openSession(Attempt& run, const std::string& folder, std::uint32_t number, bool login = true) {
    std::uint32_t code = run.rig.connect();
    if (code == 0 && login) code = run.rig.session.login(run.rig.row.defaultUserPin);
    if (code == 0 && !folder.empty()) code = run.rig.session.openFolder(folder, true);
    if (code == 0 && number) code = run.rig.session.openFile(number, true);
    return code;
}

// The bytes of a transfer that failed part way: the new bytes up to some point, the old ones after.
bool prefixWritten(const bytes& now, const bytes& old, const bytes& written, std::size_t offset, std::size_t* done) {
    if (now.size() != old.size() || offset + written.size() > old.size()) return false;
    std::size_t p = 0;
    while (p < written.size() && now[offset + p] == written[p]) ++p;
    // A byte of the new data can equal the old one there: take the longest consistent split.
    for (std::size_t split = p + 1; split-- > 0;) {
        bool same = true;
        for (std::size_t k = 0; same && k < now.size(); ++k) {
            const bool inNew = k >= offset && k < offset + split;
            same = now[k] == (inNew ? written[k - offset] : old[k]);
        }
        if (same) {
            if (done) *done = split;
            return true;
        }
    }
    return false;
}

std::vector<Scenario> FaultInjection::scenarios() {
    const FamilyTraits& t = traits();
    const std::string name = folder();
    const std::string pin = row().defaultUserPin;
    std::vector<Scenario> list;

    list.push_back({"connect",
                    false,
                    [](Attempt& run) { return run.rig.session.registerContext(); },
                    [](Attempt& run) { return run.rig.session.connect(run.rig.recorder); },
                    {},
                    [this](Attempt& run) {
                        if (run.code != 0) return;
                        std::string id;
                        if (run.rig.session.uniqueId(id) != 0 || id != id_)
                            run.found.wrongSuccess.push_back("connected, but the token identifier is '" + id + "'");
                    },
                    false});

    list.push_back({"open folder with create",
                    false,
                    [](Attempt& run) { return openSession(run, "", 0); },
                    [name](Attempt& run) { return run.rig.session.openFolder(name, true); },
                    {},
                    [this, &t](Attempt& run) {
                        if (!t.foldersOnCard) return;
                        const auto directory = cardFileOf(t, *run.rig.token, below(t.containerRoot, {t.folders[0]}));
                        if (run.code == 0 && !directory) run.found.wrongSuccess.push_back("no folder on the card");
                        if (run.code != 0 && directory) run.found.doneButFailed.push_back("the folder was created");
                    }});

    // Open with create and write each of the seven files, stopping at the first failure.
    list.push_back({"create and write the seven files",
                    false,
                    [name](Attempt& run) { return openSession(run, name, 0); },
                    [this](Attempt& run) {
                        for (std::uint32_t number = 1; number <= 7; ++number) {
                            run.step = 2 * (number - 1);
                            std::uint32_t code = run.rig.session.openFile(number, true);
                            if (code != 0) return code;
                            ++run.step;
                            code = run.rig.session.write(0, contentOf(sizeOf(number), number));
                            if (code != 0) return code;
                        }
                        run.step = 14;
                        return std::uint32_t(0);
                    },
                    {1, 2, 3, 4, 5, 6, 7},
                    [this](Attempt& run) {
                        for (std::uint32_t number = 1; number <= 7; ++number) {
                            const std::string file = "file " + std::to_string(number) + ": ";
                            const auto data = fileData(run.rig, number);
                            const bytes content = contentOf(sizeOf(number), number);
                            const bytes empty(sizeOf(number), 0x00);
                            const std::size_t opening = 2 * (number - 1), writing = opening + 1;
                            if (run.step > writing) {  // both calls answered 0
                                if (!data || *data != content) run.found.wrongSuccess.push_back(file + "not written");
                            } else if (run.step == writing) {  // the write answered the failure
                                std::size_t done = 0;
                                if (!data) {
                                    run.found.lostFiles.push_back(file + "gone");
                                } else if (!prefixWritten(*data, empty, content, 0, &done)) {
                                    run.found.lostFiles.push_back(file + "other bytes than the written start");
                                } else if (done == content.size()) {
                                    run.found.doneButFailed.push_back(file + "written whole");
                                }
                            } else if (run.step == opening) {  // the open answered the failure
                                if (data) run.found.doneButFailed.push_back(file + "created");
                            } else if (data) {
                                run.found.wrongSuccess.push_back(file + "created after the failure");
                            }
                        }
                    }});

    // Growing file 6 re-creates it empty; the old bytes come back when the answer is a failure.
    list.push_back({"grow a file",
                    true,
                    [name](Attempt& run) { return openSession(run, name, 6); },
                    [this](Attempt& run) {
                        run.accessBefore = cardFileOf(traits(), *run.rig.token, pathOf(6))->access;
                        return run.rig.session.chsize(600);
                    },
                    {6},
                    [this](Attempt& run) {
                        const auto file = cardFileOf(traits(), *run.rig.token, pathOf(6));
                        if (file && file->access != run.accessBefore)
                            run.found.lostFiles.push_back("file 6 has other access bytes");
                        const auto data = fileData(run.rig, 6);
                        if (run.code == 0) {
                            if (!data || *data != bytes(600, 0x00))
                                run.found.wrongSuccess.push_back("not the new empty file of 600 bytes");
                        } else if (!data) {
                            run.found.lostFiles.push_back("file 6 gone");
                        } else if (*data == bytes(600, 0x00)) {
                            run.found.doneButFailed.push_back("file 6 grown");
                        } else if (*data != *run.before[6]) {
                            run.found.lostFiles.push_back("file 6 holds other bytes");
                        }
                    }});

    // Growing key file 1 (on GOST two objects, on DataStore a commit as a new object). After a failure
    // the card decides: the file at its new size was grown and is answered 0; otherwise it holds its
    // old bytes at its old size. A grown file answered as failed has lost what the host keeps in it.
    const std::uint16_t keySize = t.files[0].size, keyGrown = static_cast<std::uint16_t>(t.files[0].size + 36);
    list.push_back({"grow a key file",
                    true,
                    [name](Attempt& run) { return openSession(run, name, 1); },
                    [this, keyGrown](Attempt& run) {
                        run.accessBefore = cardFileOf(traits(), *run.rig.token, pathOf(1))->access;
                        return run.rig.session.chsize(keyGrown);
                    },
                    {1},
                    [this, keySize, keyGrown](Attempt& run) {
                        const auto file = cardFileOf(traits(), *run.rig.token, pathOf(1));
                        if (file && file->access != run.accessBefore)
                            run.found.lostFiles.push_back("file 1 has other access bytes");
                        const auto data = fileData(run.rig, 1);
                        if (run.code == 0) {
                            if (!data || *data != bytes(keyGrown, 0x00))
                                run.found.wrongSuccess.push_back("not the new empty file 1");
                        } else if (!data) {
                            run.found.lostFiles.push_back("file 1 gone");
                        } else if (*data == bytes(keyGrown, 0x00)) {
                            run.found.lostFiles.push_back("file 1 grown empty, answered failed");
                        } else if (data->size() != keySize || *data != *run.before[1]) {
                            run.found.lostFiles.push_back("file 1 holds other bytes");
                        }
                    }});

    // A write of three chunks over file 3.
    const std::size_t length = std::min<std::size_t>(2 * t.chunkSize + 20, t.files[2].size - 10);
    const bytes overwrite = testPattern(length, 77);
    list.push_back({"write over a file",
                    true,
                    [name](Attempt& run) { return openSession(run, name, 3); },
                    [overwrite](Attempt& run) { return run.rig.session.write(10, overwrite); },
                    {3},
                    [this, overwrite](Attempt& run) {
                        const auto data = fileData(run.rig, 3);
                        std::size_t done = 0;
                        if (!data) {
                            run.found.lostFiles.push_back("file 3 gone");
                        } else if (!prefixWritten(*data, *run.before[3], overwrite, 10, &done)) {
                            run.found.lostFiles.push_back("file 3 holds other bytes than the written start");
                        } else if (run.code == 0 && done != overwrite.size()) {
                            run.found.wrongSuccess.push_back("written up to " + std::to_string(done));
                        } else if (run.code != 0 && done == overwrite.size()) {
                            run.found.doneButFailed.push_back("written whole");
                        }
                    }});

    list.push_back({"read",
                    true,
                    [name](Attempt& run) { return openSession(run, name, 3); },
                    [length](Attempt& run) { return run.rig.session.read(0, length, run.read); },
                    {},
                    [this, length](Attempt& run) {
                        const bytes content = contentOf(sizeOf(3), 3);
                        if (run.code == 0 && run.read != bytes(content.begin(), content.begin() + length))
                            run.found.wrongSuccess.push_back("other bytes read");
                    }});

    list.push_back({"login",
                    true,
                    [](Attempt& run) { return run.rig.connect(); },
                    [pin](Attempt& run) { return run.rig.session.login(pin); },
                    {},
                    [&t](Attempt& run) {
                        if (run.code == 0 && !userVerifiedOf(t, *run.rig.token))
                            run.found.wrongSuccess.push_back("the card has not verified the PIN");
                    },
                    false,
                    true});

    list.push_back({"PIN change",
                    true,
                    [](Attempt& run) { return openSession(run, "", 0); },
                    [](Attempt& run) { return run.rig.session.passwdChange(kNewPin); },
                    {},
                    [this, &t, pin](Attempt& run) {
                        const bytes key = userPinKeyOf(t, *run.rig.token);
                        if (run.code == 0 && key != t.userKey(row(), kNewPin))
                            run.found.wrongSuccess.push_back("the card keeps the old PIN");
                        if (run.code != 0 && key != t.userKey(row(), pin))
                            run.found.doneButFailed.push_back("the card holds another PIN");
                        checkFipsBanks(run, run.code == 0 ? kNewPin : pin, pin);
                    }});

    list.push_back({"restore",
                    true,
                    [](Attempt& run) {
                        const std::uint32_t code = openSession(run, "", 0);
                        run.rig.token->reset();
                        return code;
                    },
                    [](Attempt& run) { return run.rig.session.restore(); },
                    {},
                    [&t](Attempt& run) {
                        if (run.code == 0 && !userVerifiedOf(t, *run.rig.token))
                            run.found.wrongSuccess.push_back("restored without the login");
                    }});

    list.push_back({"unlink",
                    true,
                    [name](Attempt& run) { return openSession(run, name, 0); },
                    [](Attempt& run) { return run.rig.session.unlink(4); },
                    {4},
                    [this](Attempt& run) {
                        const auto data = fileData(run.rig, 4);
                        if (run.code == 0 && data) run.found.wrongSuccess.push_back("file 4 still there");
                        if (run.code != 0 && !data) run.found.doneButFailed.push_back("file 4 deleted");
                        if (run.code != 0 && data && *data != *run.before[4])
                            run.found.lostFiles.push_back("file 4 holds other bytes");
                    }});
    return list;
}

void FaultInjection::runScenario(const Scenario& scenario, std::ostringstream& table,
                                 std::vector<std::string>& unexpected) {
    // The clean run: how many commands the operation sends.
    std::size_t commands = 0;
    {
        std::unique_ptr<FamilyRig> rig = rigFor(scenario);
        Attempt run(*rig, traits());
        ASSERT_EQ(describeCode(scenario.prepare(run)), describeCode(SUPERR_SUCCESS)) << scenario.name;
        for (std::uint32_t number = 1; number <= 7; ++number) run.before[number] = fileData(*rig, number);
        rig->recorder.clear();
        ASSERT_EQ(describeCode(scenario.operation(run)), describeCode(SUPERR_SUCCESS)) << scenario.name;
        commands = rig->apdus();
        scenario.check(run);
        ASSERT_TRUE(run.found.wrongSuccess.empty() && run.found.lostFiles.empty()) << scenario.name;
    }

    std::size_t injected = 0, wrong = 0, lost = 0, doneFailed = 0, unrecovered = 0;
    for (std::size_t index = 0; index < commands; ++index) {
        for (Fault fault : kFaults) {
            std::unique_ptr<FamilyRig> rig = rigFor(scenario);
            Attempt run(*rig, traits());
            ASSERT_EQ(describeCode(scenario.prepare(run)), describeCode(SUPERR_SUCCESS)) << scenario.name;
            for (std::uint32_t number = 1; number <= 7; ++number) run.before[number] = fileData(*rig, number);
            const auto everything = [](const bytes&) { return true; };
            const auto seen = std::make_shared<std::size_t>(0);
            FamilyRig* cardRig = rig.get();
            if (fault == Fault::Transmit) {
                rig->interceptor.fail(everything, kRemovedCard, index, 1);
            } else if (fault == Fault::AnswerLost) {
                // The card carries the command out; then the transmission fails.
                rig->interceptor.fail(
                    [seen, index, cardRig](const bytes& command) {
                        if ((*seen)++ != index) return false;
                        cardRig->virtualCard.transmit(command);
                        return true;
                    },
                    kRemovedCard, 0, 1);
            } else
                rig->interceptor.answer(everything, fault == Fault::Answer6F00 ? bytes{0x6F, 0x00} : bytes{0x69, 0x82},
                                        index, 1);
            run.code = scenario.operation(run);
            if (rig->interceptor.claimed() == 0) continue;  // the failure took a shorter path
            ++injected;
            rig->interceptor.clear();

            scenario.check(run);
            for (std::uint32_t number = 1; number <= 7; ++number) {
                if (std::count(scenario.targets.begin(), scenario.targets.end(), number)) continue;
                if (fileData(*rig, number) != run.before[number])
                    run.found.lostFiles.push_back("file " + std::to_string(number) + " changed");
            }
            // A second context connects to the same token.
            {
                Session second(handleOf(modelOf(row())));
                std::string id;
                if (second.registerContext() != 0 || second.connect(rig->recorder) != 0 || second.uniqueId(id) != 0 ||
                    id != id_)
                    run.found.noRecovery.push_back("a second connect fails");
            }
            // After a power cycle a restore logs in with the stored PIN, which the card holds (after
            // a failed restore as well: the stored PIN outlives it).
            rig->token->reset();
            const std::uint32_t restored = rig->session.restore();
            if ((scenario.loggedIn || (scenario.storesPin && run.code == 0)) &&
                (restored != 0 || !userVerifiedOf(traits(), *rig->token)))
                run.found.noRecovery.push_back("restore does not log in: " + describeCode(restored));

            const std::string where = std::string(scenario.name) + ", command " + std::to_string(index) + " of " +
                                      std::to_string(commands) + " (" + faultName(fault) + "), answered " +
                                      describeCode(run.code) + ": ";
            const struct {
                const char* kind;
                const std::vector<std::string>& items;
                std::size_t& count;
            } kinds[] = {{"wrong success", run.found.wrongSuccess, wrong},
                         {"lost file", run.found.lostFiles, lost},
                         {"done, answered failed", run.found.doneButFailed, doneFailed},
                         {"no recovery", run.found.noRecovery, unrecovered}};
            for (const auto& k : kinds) {
                if (k.items.empty()) continue;
                ++k.count;
                if (!allowed(row(), scenario.name, fault, k.kind))
                    for (const std::string& item : k.items) unexpected.push_back(where + k.kind + ": " + item);
            }
        }
    }
    char line[200];
    std::snprintf(line, sizeof line, "  %-34s %6zu %9zu %8zu %6zu %13zu %10zu\n", scenario.name, commands, injected,
                  wrong, lost, doneFailed, unrecovered);
    table << line;
}

TEST_P(FaultInjection, EveryCommandFailingLeavesAnHonestAnswerAndTheFilesItShould) {
    {
        FamilyRig rig(row());
        ASSERT_EQ(rig.connect(), SUPERR_SUCCESS);
        ASSERT_EQ(rig.session.uniqueId(id_), SUPERR_SUCCESS);
    }
    std::ostringstream table;
    table << row().family << " " << row().model << " (" << row().applets << ")\n";
    table << "  scenario                            APDUs  injected    wrong   lost  done,failed  recovery\n";
    std::vector<std::string> unexpected;
    for (const Scenario& scenario : scenarios()) {
        SCOPED_TRACE(scenario.name);
        runScenario(scenario, table, unexpected);
        if (HasFatalFailure()) break;
    }
    std::printf("%s", table.str().c_str());
    for (const std::string& item : unexpected) ADD_FAILURE() << item;
}

INSTANTIATE_TEST_SUITE_P(Registry, FaultInjection, ::testing::ValuesIn(zvsim::virtualCards()), rowName);

}  // namespace
}  // namespace e2e
