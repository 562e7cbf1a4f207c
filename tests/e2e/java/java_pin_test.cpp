// PIN and card answers on the Java and Zovev applets end to end: a wrong PIN reported as the card's
// tries less one (its 67 05 carries no count), logout ending the card's session, a restore on
// another token that sends no PIN, a change marker refused after the card took the new key (the
// change still succeeds and a restore replays the new PIN), the dialect's status words at the host;
// in FIPS mode the two-bank change under the protected format, the card's answer MAC checked by the
// module and a tampered command refused by the card, and a change interrupted or whose answer was
// lost finished by the same call, a restore or the next login.
#include <openssl/evp.h>

#include "java_fixture.h"
#include "sim/java/java_crypto.h"

namespace e2e {
namespace {

using namespace zvhost;
using zvsim::JavaModel;
using zvsim::kJavaBankSize;
using zvsim::kJavaUserPin;
using zvsim::kJavaUserPin2;

class JavaPin : public ::testing::TestWithParam<zvsim::VirtualCardRow> {};

// The wrong-PIN answer 67 05 carries no count: the host is told the card's count of property 23
// less one, whatever that count is.
TEST_P(JavaPin, AWrongPinReportsTheCardsTriesLessOne) {
    JavaRig rig(GetParam());
    const JavaCommands& c = rig.commandsOf();
    ASSERT_EQ(rig.connect(), SUPERR_SUCCESS);
    rig.interceptor.answer(c.properties(), "23 01 05 06 01 3A 20 01 00 90 00");
    std::uint32_t tries = 0;
    EXPECT_EQ(describeCode(rig.session.login("00000000", &tries)), describeCode(SUPERR_WRONG_PIN));
    EXPECT_EQ(tries, 4u);
    EXPECT_EQ(rig.cardTriesLeft(), 9);
    EXPECT_EQ(rig.count(0x80, c.dialect.verifyInstruction), 1u);
}

TEST_P(JavaPin, LogoutSelectsTheMasterFileWhichEndsTheCardsSession) {
    JavaRig rig(GetParam());
    ASSERT_EQ(rig.connect(), SUPERR_SUCCESS);
    ASSERT_EQ(rig.session.login(kJavaPin), SUPERR_SUCCESS);
    ASSERT_TRUE(rig.applet().security().verified(kJavaUserPin));
    rig.recorder.clear();
    ASSERT_EQ(describeCode(rig.session.logout()), describeCode(SUPERR_SUCCESS));
    EXPECT_TRUE(commandsMatch(rig.commands(), {rig.commandsOf().selectPath({})}));
    EXPECT_FALSE(rig.applet().security().verified(kJavaUserPin));
}

// Restore reads the token identifier first: another token answers 0x3002 and never sees the PIN.
TEST_P(JavaPin, RestoreOnAnotherTokenSendsNoPin) {
    JavaRig rig(GetParam());
    const JavaCommands& c = rig.commandsOf();
    ASSERT_EQ(rig.connect(), SUPERR_SUCCESS);
    ASSERT_EQ(rig.session.login(kJavaPin), SUPERR_SUCCESS);
    rig.card.reset();
    rig.card.setSerial(zvsim::hex("01 02 03 04 05 06 07 08"));
    rig.recorder.clear();
    EXPECT_EQ(describeCode(rig.session.restore()), describeCode(SUPERR_OTHER_MEDIA));
    EXPECT_EQ(rig.count(0x80, c.dialect.verifyInstruction), 0u);
    EXPECT_EQ(rig.count(0x80, c.dialect.challengeInstruction), 0u);
}

// The change marker refused after the card took the new PIN key: the change answers 0, and the
// host keeps the new PIN, which a restore replays.
TEST_P(JavaPin, ARefusedMarkerAfterTheNewKeyDoesNotFailTheChange) {
    JavaRig rig(GetParam());
    const JavaCommands& c = rig.commandsOf();
    ASSERT_EQ(rig.connect(), SUPERR_SUCCESS);
    ASSERT_EQ(rig.session.login(kJavaPin), SUPERR_SUCCESS);
    rig.interceptor.answer(c.marker().substr(0, c.marker().size() - 2), "67 02", 0);
    ASSERT_EQ(describeCode(rig.session.passwdChange("11223344")), describeCode(SUPERR_SUCCESS));
    EXPECT_EQ(rig.interceptor.claimed(), 1u);
    EXPECT_EQ(rig.applet().security().pin(kJavaUserPin)->key, rig.applet().keyOf(kJavaUserPin, "11223344"));

    rig.card.reset();
    rig.recorder.clear();
    EXPECT_EQ(describeCode(rig.session.restore()), describeCode(SUPERR_SUCCESS));
    EXPECT_TRUE(rig.applet().security().verified(kJavaUserPin));
    EXPECT_EQ(rig.cardTriesLeft(), zvsim::kJavaPinTries) << "no try spent on an old PIN";
}

// Every status word of the applets' dialect reaches the host as its mapped code.
TEST_P(JavaPin, TheDialectsStatusWordsReachTheHostAsTheirCodes) {
    const struct {
        std::uint16_t status;
        std::uint32_t host;
    } cases[] = {
        {0x6701, SUPERR_DATA_INVALID},   {0x6702, SUPERR_FAILURE},        {0x6703, SUPERR_FILE_EXISTS},
        {0x6704, SUPERR_FAILURE},        {0x6705, SUPERR_WRONG_PIN},      {0x6706, SUPERR_FAILURE},
        {0x6707, SUPERR_FILE_NOT_FOUND}, {0x6708, SUPERR_FAILURE},        {0x6709, SUPERR_FAILURE},
        {0x670A, SUPERR_FAILURE},        {0x6710, SUPERR_FAILURE},        {0x6721, SUPERR_FAILURE},
        {0x6730, SUPERR_FAILURE},        {0x6734, SUPERR_FILE_NOT_FOUND}, {0x6735, SUPERR_NO_SPACE},
        {0x6736, SUPERR_FAILURE},        {0x67FF, SUPERR_FAILURE},        {0x6983, SUPERR_PIN_BLOCKED},
        {0x6282, SUPERR_END_OF_FILE},    {0x6B01, SUPERR_TOKEN_UNUSABLE},
    };
    JavaRig rig(GetParam());
    const JavaCommands& c = rig.commandsOf();
    ASSERT_EQ(rig.connect(), SUPERR_SUCCESS);
    ASSERT_EQ(rig.openNewFile("A1B2", 7), SUPERR_SUCCESS);
    for (const auto& entry : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << entry.status);
        rig.interceptor.clear();
        rig.interceptor.answer(startsWith("80 " + zvsim::toHex({c.dialect.readInstruction})),
                               zvsim::status(entry.status), 0, 1);
        bytes read;
        EXPECT_EQ(describeCode(rig.session.read(0, 8, read)), describeCode(entry.host));
    }
    rig.interceptor.clear();
    // 67 07 to a create or delete means "not allowed", not "not found".
    rig.interceptor.answer("80 " + zvsim::toHex({c.dialect.createInstruction}), "67 07", 1);
    EXPECT_EQ(describeCode(rig.session.openFile(2, true)), describeCode(SUPERR_FAILURE));
}

INSTANTIATE_TEST_SUITE_P(Rows, JavaPin, ::testing::ValuesIn(javaRegistryRows()), rowName);

// --- FIPS mode ---

class JavaFips : public ::testing::TestWithParam<zvsim::VirtualCardRow> {};

std::vector<zvsim::VirtualCardRow> fipsRows() {
    std::vector<zvsim::VirtualCardRow> rows;
    for (const zvsim::VirtualCardRow& row : javaRegistryRows())
        if (std::string(row.applets).find("-fips") != std::string::npos) rows.push_back(row);
    return rows;
}

bool bankHolds(const zvsim::JavaApplet& applet, std::uint8_t first, const std::string& pin) {
    for (std::uint8_t i = 0; i < kJavaBankSize; ++i)
        if (applet.security().pin(static_cast<std::uint8_t>(first + i))->key !=
            zvsim::javacrypto::pinKey(i, pin, applet.salt()))
            return false;
    return true;
}

TEST_P(JavaFips, TheTwoBankChangeLeavesTheFirstBankOnTheNewPinAndTheSecondOnNeither) {
    JavaRig rig(GetParam());
    const JavaCommands& c = rig.commandsOf();
    const std::string oldPin = kJavaPin, newPin = "24681357";
    ASSERT_EQ(rig.connect(), SUPERR_SUCCESS);
    ASSERT_EQ(describeCode(rig.session.login(oldPin)), describeCode(SUPERR_SUCCESS));
    ASSERT_TRUE(bankHolds(rig.applet(), kJavaUserPin, oldPin)) << "login with the slot-0 key of the first bank";
    rig.recorder.clear();
    ASSERT_EQ(describeCode(rig.session.passwdChange(newPin)), describeCode(SUPERR_SUCCESS));

    // Second bank, login on it with the new PIN, first bank, login on it, second bank again.
    std::vector<std::string> expected = {c.selectRelative({}), c.properties(), c.selectRelative({0x000F}),
                                         c.read(0, 20), c.selectRelative({})};
    auto bank = [&](std::uint8_t first) {
        for (std::uint8_t i = 0; i < kJavaBankSize; ++i) {
            expected.push_back(c.smChallenge());
            expected.push_back(c.protectedSetKey(static_cast<std::uint8_t>(first + i)));
        }
    };
    bank(kJavaUserPin2);
    expected.insert(expected.end(), {c.selectRelative({0x000F}), c.read(0, 20), c.challenge(), c.selectRelative({}),
                                     c.verify(kJavaUserPin2), c.selectRelative({})});
    bank(kJavaUserPin);
    expected.insert(expected.end(), {c.selectRelative({0x000F}), c.read(0, 20), c.selectRelative({}), c.properties(),
                                     c.selectRelative({0x000F}), c.read(0, 20), c.challenge(), c.selectRelative({}),
                                     c.verify(kJavaUserPin), c.selectRelative({})});
    bank(kJavaUserPin2);
    expected.push_back(c.marker());
    EXPECT_TRUE(commandsMatch(rig.commands(), expected));
    EXPECT_EQ(rig.count(0x80, c.dialect.setKeyInstruction), 0u) << "nothing plain";

    EXPECT_TRUE(bankHolds(rig.applet(), kJavaUserPin, newPin));
    EXPECT_FALSE(bankHolds(rig.applet(), kJavaUserPin2, newPin));
    EXPECT_FALSE(bankHolds(rig.applet(), kJavaUserPin2, oldPin));
    for (std::uint8_t i = 0; i < kJavaBankSize; ++i)
        EXPECT_EQ(rig.applet().security().pin(static_cast<std::uint8_t>(kJavaUserPin2 + i))->key.size(), 24u);

    ASSERT_EQ(rig.session.logout(), SUPERR_SUCCESS);
    std::uint32_t tries = 0;
    EXPECT_EQ(describeCode(rig.session.login(oldPin, &tries)), describeCode(SUPERR_WRONG_PIN));
    EXPECT_EQ(describeCode(rig.session.login(newPin, &tries)), describeCode(SUPERR_SUCCESS));
    EXPECT_EQ(tries, 10u);
}

// The card's answer MAC is checked by the module: a corrupted one fails the change (0x6281).
TEST_P(JavaFips, ACorruptedResponseMacFailsTheChange) {
    JavaRig rig(GetParam());
    ASSERT_EQ(rig.connect(), SUPERR_SUCCESS);
    ASSERT_EQ(rig.session.login(kJavaPin), SUPERR_SUCCESS);
    rig.applet().corruptResponseMac(true);
    rig.recorder.clear();
    EXPECT_EQ(describeCode(rig.session.passwdChange("24681357")), describeCode(SUPERR_DATA_INVALID));
    EXPECT_EQ(rig.count(0x84, rig.commandsOf().dialect.setKeyInstruction), 1u) << "stops at the first answer";
}

// Between the module and the card, one byte of a protected command changes: the card checks the
// command's MAC and refuses it; the key stays.
class TamperingTransport : public ITransport {
public:
    TamperingTransport(ITransport& inner, std::size_t at) : inner_(inner), at_(at) {}
    bytes transmit(const bytes& command) override {
        bytes sent = command;
        if (sent.size() > at_ && sent[0] == 0x84 && !tampered_) {
            sent[at_] ^= 0x40;
            tampered_ = true;
        }
        return inner_.transmit(sent);
    }
    bytes atr() const override { return inner_.atr(); }

private:
    ITransport& inner_;
    std::size_t at_;
    bool tampered_ = false;
};

TEST_P(JavaFips, ATamperedProtectedCommandIsRefusedByTheCard) {
    // The cryptogram, the host random, the MAC, the reference in the header.
    for (std::size_t at : {std::size_t(8), std::size_t(45), std::size_t(60), std::size_t(3)}) {
        SCOPED_TRACE(at);
        JavaRig rig(GetParam());
        TamperingTransport tampering(rig.virtualCard, at);
        Session session(handleOf(modelOf(rig.row)));
        ASSERT_EQ(session.registerContext(), SUPERR_SUCCESS);
        ASSERT_EQ(session.connect(tampering), SUPERR_SUCCESS);
        ASSERT_EQ(session.login(kJavaPin), SUPERR_SUCCESS);
        const bytes before = rig.applet().security().pin(kJavaUserPin2)->key;
        const bytes refused = rig.applet().security().pin(at == 3 ? kJavaUserPin2 + 1 : kJavaUserPin2)->key;
        EXPECT_EQ(describeCode(session.passwdChange("24681357")), describeCode(SUPERR_FAILURE));
        EXPECT_EQ(rig.applet().security().pin(kJavaUserPin2)->key, before);
        EXPECT_EQ(rig.applet().security().pin(at == 3 ? kJavaUserPin2 + 1 : kJavaUserPin2)->key, refused);
        EXPECT_TRUE(bankHolds(rig.applet(), kJavaUserPin, kJavaPin)) << "the first bank is untouched";
    }
}

// A change interrupted once the user object took the new PIN is carried on in the same call: a
// fresh login to the second bank (which holds the new PIN's keys), the first bank's objects left,
// then the second bank's re-keying after a login to the user object. Here the card refuses the
// challenge of object 12's command (69 82): the change answers 0 and leaves both banks as an
// uninterrupted change does.
TEST_P(JavaFips, AChangeStoppedAfterTheUserObjectIsFinishedFromWhereItStopped) {
    JavaRig rig(GetParam());
    const JavaCommands& c = rig.commandsOf();
    const std::string oldPin = kJavaPin, newPin = "24681357";
    ASSERT_EQ(rig.connect(), SUPERR_SUCCESS);
    ASSERT_EQ(describeCode(rig.session.login(oldPin)), describeCode(SUPERR_SUCCESS));
    // Five challenges for the second bank and one for object 11 pass; the seventh is refused.
    rig.interceptor.answer(startsWith(c.smChallenge()), zvsim::status(0x6982), 6, 1);
    rig.recorder.clear();
    ASSERT_EQ(describeCode(rig.session.passwdChange(newPin)), describeCode(SUPERR_SUCCESS));
    EXPECT_EQ(rig.interceptor.claimed(), 1u);

    const std::vector<std::string> sent = rig.commands();
    ASSERT_GE(sent.size(), 24u);
    const std::vector<std::string> after(sent.begin() + 24, sent.end());
    // Login to 1A with the new keys, objects 12 to 15, the secret's salt read, login to 11, the
    // second bank, the marker.
    std::vector<std::string> expected = {c.challenge(), c.selectRelative({}), c.verify(kJavaUserPin2)};
    for (std::uint8_t i = 1; i < kJavaBankSize; ++i) {
        expected.push_back(c.smChallenge());
        expected.push_back(c.protectedSetKey(static_cast<std::uint8_t>(kJavaUserPin + i)));
    }
    expected.insert(expected.end(), {c.selectRelative({0x000F}), c.read(0, 20), c.challenge(), c.selectRelative({}),
                                     c.verify(kJavaUserPin)});
    for (std::uint8_t i = 0; i < kJavaBankSize; ++i) {
        expected.push_back(c.smChallenge());
        expected.push_back(c.protectedSetKey(static_cast<std::uint8_t>(kJavaUserPin2 + i)));
    }
    expected.push_back(c.marker());
    EXPECT_TRUE(commandsMatch(after, expected));

    EXPECT_TRUE(bankHolds(rig.applet(), kJavaUserPin, newPin));
    EXPECT_FALSE(bankHolds(rig.applet(), kJavaUserPin2, newPin));
    EXPECT_FALSE(bankHolds(rig.applet(), kJavaUserPin2, oldPin));
    // The next change works on the finished token.
    ASSERT_EQ(describeCode(rig.session.passwdChange("13572468")), describeCode(SUPERR_SUCCESS));
    EXPECT_TRUE(bankHolds(rig.applet(), kJavaUserPin, "13572468"));
}

// The one command whose outcome a lost answer hides is the user object's own: the change sets it
// again under a fresh login to the second bank, and answers 0 only then.
TEST_P(JavaFips, ALostAnswerToTheUserObjectsCommandIsSetAgain) {
    JavaRig rig(GetParam());
    const JavaCommands& c = rig.commandsOf();
    const std::string newPin = "24681357";
    ASSERT_EQ(rig.connect(), SUPERR_SUCCESS);
    ASSERT_EQ(rig.session.login(kJavaPin), SUPERR_SUCCESS);
    const auto seen = std::make_shared<std::size_t>(0);
    JavaRig* card = &rig;
    const std::string setUser = c.protectedSetKey(kJavaUserPin);
    rig.interceptor.fail(
        [seen, card, setUser](const bytes& command) {
            if (!commandsMatch({zvsim::toHex(command)}, {setUser}) || (*seen)++ != 0) return false;
            card->virtualCard.transmit(command);
            return true;
        },
        0x80100069, 0, 1);
    rig.recorder.clear();
    ASSERT_EQ(describeCode(rig.session.passwdChange(newPin)), describeCode(SUPERR_SUCCESS));
    EXPECT_EQ(rig.count(0x84, c.dialect.setKeyInstruction), 3 * kJavaBankSize + 1u) << "object 11 set twice";
    EXPECT_TRUE(bankHolds(rig.applet(), kJavaUserPin, newPin));
    EXPECT_FALSE(bankHolds(rig.applet(), kJavaUserPin2, newPin));
}

// The token pulled out at the command for object 13 and left out: the user object holds the new PIN,
// so the change answers 0 with the banks half-done. Back in the reader, the host's restore with the
// stored PIN, or a new connect and login on the same context, finishes them.
TEST_P(JavaFips, TheRestoreOrLoginAfterTheTokenCameBackFinishesAHalfDoneChange) {
    for (bool reconnect : {false, true}) {
        SCOPED_TRACE(reconnect ? "connect and login" : "restore");
        JavaRig rig(GetParam());
        const JavaCommands& c = rig.commandsOf();
        const std::string newPin = "24681357";
        ASSERT_EQ(rig.connect(), SUPERR_SUCCESS);
        ASSERT_EQ(rig.session.login(kJavaPin), SUPERR_SUCCESS);
        const auto pulled = std::make_shared<bool>(false);
        const auto challenges = std::make_shared<std::size_t>(0);
        const unsigned char challengeIns = c.dialect.challengeInstruction;
        rig.interceptor.fail(
            [=](const bytes& command) {
                const bool protectedChallenge =
                    command.size() == 5 && command[0] == 0x80 && command[1] == challengeIns && command[2] == 0x01;
                // Five for the second bank, then objects 11 and 12; the eighth finds the token gone.
                if (protectedChallenge && (*challenges)++ == 7) *pulled = true;
                return *pulled;
            },
            0x80100069);
        ASSERT_EQ(describeCode(rig.session.passwdChange(newPin)), describeCode(SUPERR_SUCCESS));
        EXPECT_EQ(rig.applet().security().pin(kJavaUserPin)->key, rig.applet().keyOf(kJavaUserPin, newPin));
        EXPECT_FALSE(bankHolds(rig.applet(), kJavaUserPin, newPin)) << "objects 13 to 15 keep the old PIN";

        rig.interceptor.clear();
        rig.card.reset();
        if (reconnect) {
            ASSERT_EQ(describeCode(rig.session.connect(rig.recorder)), describeCode(SUPERR_SUCCESS));
            ASSERT_EQ(describeCode(rig.session.login(newPin)), describeCode(SUPERR_SUCCESS));
        } else {
            ASSERT_EQ(describeCode(rig.session.restore()), describeCode(SUPERR_SUCCESS));
        }
        EXPECT_TRUE(bankHolds(rig.applet(), kJavaUserPin, newPin));
        EXPECT_FALSE(bankHolds(rig.applet(), kJavaUserPin2, newPin));
        EXPECT_FALSE(bankHolds(rig.applet(), kJavaUserPin2, kJavaPin));
        EXPECT_EQ(describeCode(rig.session.passwdChange("13572468")), describeCode(SUPERR_SUCCESS));
        EXPECT_TRUE(bankHolds(rig.applet(), kJavaUserPin, "13572468"));
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, JavaFips, ::testing::ValuesIn(fipsRows()), rowName);

}  // namespace
}  // namespace e2e
