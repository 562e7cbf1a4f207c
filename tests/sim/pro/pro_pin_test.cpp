// The PIN commands of the virtual PRO card: challenge-response login with its retry counter,
// logout by selecting the MF, key changes (plain, and protected on a FIPS card), reader control.
#include <gtest/gtest.h>

#include "sim/pro/pro_state.h"
#include "tests/sim/pro/pro_card_fixture.h"
#include "tests/sim/pro/pro_test_crypto.h"

namespace zvsim {
namespace {

using namespace protest;

// Asks for an eight-byte challenge (Le 08) and returns the answer without its two status bytes; a
// status other than 9000 fails the test, but whatever bytes came before the status are still
// returned.
bytes challengeOf(ProCard& card) {
    const bytes answer = card.transmit(hex("00 84 00 00 08"));
    EXPECT_EQ(statusOf(answer), 0x9000);
    return bytes(answer.begin(), answer.end() - 2);
}

// P2 is the reference with the 80 bit set, so reference 01 becomes 81 and 11 becomes 91. Lc is
// fixed at 08, so the response is expected to be eight bytes long.
bytes authenticateCommand(std::uint8_t reference, const bytes& response) {
    bytes command{0x00, 0x82, 0x00, static_cast<std::uint8_t>(reference | 0x80), 0x08};
    command.insert(command.end(), response.begin(), response.end());
    return command;
}

// One login the way the module does it: a fresh challenge, then its answer under the key.
std::uint16_t login(ProCard& card, std::uint8_t reference, const bytes& key) {
    // The challenge is fetched right before its answer because the card accepts each challenge
    // only once and forgets it on reset, as OneAuthenticationPerChallenge shows.
    const bytes challenge = challengeOf(card);
    return statusOf(card.transmit(authenticateCommand(reference, challengeResponse(key, challenge))));
}

// Takes the first 20 bytes of 3F00/6666/5000/000F as the salt for the PIN key derivation. The
// content is dereferenced without a check, so the file must exist on the card.
bytes fipsSalt(const ProCard& card) {
    const bytes info = *card.fileContent({0x3F00, 0x6666, 0x5000, 0x000F});
    return bytes(info.begin(), info.begin() + 20);
}

// Lc is always 18 (24 bytes), whatever the key's length; the head supplies CLA, INS, P1 and P2.
bytes changeCommand(const std::string& head, const bytes& key) {
    bytes command = hex(head + " 18");
    command.insert(command.end(), key.begin(), key.end());
    return command;
}

// Every model starts with 12345678 under reference 01. GET DATA 01 84 answers the logged-in
// reference: empty before the login and 01 after it.
TEST(ProPin, DefaultPinLogsInOnEveryModel) {
    for (ProModel model : kAllModels) {
        ProCard card(model);
        EXPECT_EQ(ask(card, "00 CA 01 84 00"), "90 00");
        EXPECT_EQ(login(card, 0x01, md5PinKey("12345678")), 0x9000) << int(model);
        EXPECT_EQ(ask(card, "00 CA 01 84 00"), "01 90 00");
        EXPECT_EQ(card.security().pin(0x01)->triesLeft, 10);
    }
}

// Each wrong answer lowers the counter, and the status's low nibble follows it: 63C9 leaves 9
// tries and 63C8 leaves 8. Forcing triesLeft to 1 lets a single failure reach 63C0 and block the
// PIN.
TEST(ProPin, RetryCounterAndBlocking) {
    ProCard card(ProModel::Pro32);
    const bytes right = md5PinKey("12345678");
    const bytes wrong = md5PinKey("12345679");
    EXPECT_EQ(login(card, 0x01, wrong), 0x63C9);
    EXPECT_EQ(login(card, 0x01, wrong), 0x63C8);
    EXPECT_EQ(card.security().pin(0x01)->triesLeft, 8);
    EXPECT_EQ(login(card, 0x01, right), 0x9000);  // the right PIN refills the counter
    EXPECT_EQ(card.security().pin(0x01)->triesLeft, 10);

    EXPECT_EQ(login(card, 0x01, wrong), 0x63C9);  // a failure also drops the verified state
    EXPECT_FALSE(card.verified(0x01));
    card.security().pin(0x01)->triesLeft = 1;
    EXPECT_EQ(login(card, 0x01, wrong), 0x63C0);
    EXPECT_EQ(login(card, 0x01, right), 0x6983);  // blocked: not even the right PIN is checked
    EXPECT_EQ(card.security().pin(0x01)->triesLeft, 0);
    EXPECT_FALSE(card.verified(0x01));
}

// Without a challenge the card answers 6985 and no try is used; the counter stays at 10 after the
// replay.
TEST(ProPin, OneAuthenticationPerChallenge) {
    ProCard card(ProModel::Pro42);
    const bytes key = md5PinKey("12345678");
    EXPECT_EQ(statusOf(card.transmit(authenticateCommand(0x01, bytes(8, 0x00)))), 0x6985);  // no challenge yet
    const bytes challenge = challengeOf(card);
    const bytes command = authenticateCommand(0x01, challengeResponse(key, challenge));
    EXPECT_EQ(statusOf(card.transmit(command)), 0x9000);
    EXPECT_EQ(statusOf(card.transmit(command)), 0x6985);  // a replayed answer finds no challenge
    EXPECT_EQ(card.security().pin(0x01)->triesLeft, 10);

    card.transmit(hex("00 84 00 00 10"));  // a challenge of another length does not serve
    EXPECT_EQ(statusOf(card.transmit(command)), 0x6985);
    // A fresh eight-byte challenge is asked for first, so the 6985 that follows can only come from
    // the reset.
    card.transmit(hex("00 84 00 00 08"));
    card.reset();  // nor does one from before a power cycle
    EXPECT_EQ(statusOf(card.transmit(command)), 0x6985);
}

// Each case gets a fresh challenge, so its refusal comes from the command's form and not from a
// missing challenge.
TEST(ProPin, MalformedAuthentication) {
    ProCard card(ProModel::Pro16);
    struct Case {
        const char* command;
        const char* answer;
    } cases[] = {
        {"00 82 00 01 08 00 00 00 00 00 00 00 00", "6A 86"},  // reference without the 80 bit
        {"00 82 01 81 08 00 00 00 00 00 00 00 00", "6A 86"}, {"00 82 00 81 04 00 00 00 00", "67 00"},
        {"00 82 00 82 08 00 00 00 00 00 00 00 00", "6A 88"},  // no PIN object 02
        {"00 82 00 85 08 00 00 00 00 00 00 00 00", "69 84"},  // the admin object has no key
    };
    for (const Case& c : cases) {
        challengeOf(card);
        EXPECT_EQ(ask(card, c.command), toHex(hex(c.answer))) << c.command;
    }
    // The 85 case addresses object 05; its counter stays at 10, so the 69 84 refusal costs no try.
    EXPECT_EQ(card.security().pin(0x05)->triesLeft, 10);
}

TEST(ProPin, SelectingTheMasterFileLogsOut) {
    // The three master-file selects are an empty path with Le, 3F00 by identifier with P2 0C, and
    // a bare four-byte header. Each one runs on a fresh card.
    for (const char* selectMaster : {"00 A4 00 00 00", "00 A4 00 0C 02 3F 00", "00 A4 00 00"}) {
        ProCard card(ProModel::Pro32);
        ASSERT_EQ(login(card, 0x01, md5PinKey("12345678")), 0x9000);
        EXPECT_EQ(statusOf(card.transmit(hex("00 A4 08 00 02 66 66 00"))), 0x9000);  // another DF keeps the login
        EXPECT_TRUE(card.verified(0x01));
        EXPECT_EQ(statusOf(card.transmit(hex(selectMaster))), 0x9000);
        EXPECT_EQ(ask(card, "00 CA 01 84 00"), "90 00") << selectMaster;
    }
}

// setPin keys the reference from the given text and refills the counter, from 4 back to 10.
// Reference 02 has no PIN object, so setPin throws invalid_argument.
TEST(ProPin, SetPinReplacesTheKey) {
    ProCard card(ProModel::Pro42b);
    card.security().pin(0x01)->triesLeft = 4;
    card.setPin(0x01, "correct horse");
    EXPECT_EQ(card.security().pin(0x01)->triesLeft, 10);
    EXPECT_EQ(login(card, 0x01, md5PinKey("12345678")), 0x63C9);
    EXPECT_EQ(login(card, 0x01, md5PinKey("correct horse")), 0x9000);
    EXPECT_THROW(card.setPin(0x02, "x"), std::invalid_argument);
}

// 00 24 01 (ref|80) on every model and 90 24 00 (ref|80): only for a verified reference.
TEST(ProPin, PlainKeyChange) {
    // Each head gets a fresh card. The first change is tried before any login and must fail with
    // 6982.
    for (const char* head : {"00 24 01 81", "90 24 00 81"}) {
        ProCard card(ProModel::Pro42);
        const bytes newKey = md5PinKey("87654321");
        EXPECT_EQ(statusOf(card.transmit(changeCommand(head, newKey))), 0x6982) << head;
        ASSERT_EQ(login(card, 0x01, md5PinKey("12345678")), 0x9000);
        EXPECT_EQ(statusOf(card.transmit(changeCommand(head, newKey))), 0x9000) << head;
        // The old PIN now fails and costs a try (63C9), while the new key logs in.
        EXPECT_EQ(login(card, 0x01, md5PinKey("12345678")), 0x63C9);
        EXPECT_EQ(login(card, 0x01, newKey), 0x9000);
    }
    // On a Pro16: a P1 that does not match the CLA, a reference without the 80 bit, an eight-byte
    // key, and the admin reference without a login.
    ProCard card(ProModel::Pro16);
    ASSERT_EQ(login(card, 0x01, md5PinKey("12345678")), 0x9000);
    const bytes key = md5PinKey("x");
    EXPECT_EQ(statusOf(card.transmit(changeCommand("00 24 00 81", key))), 0x6A86);
    EXPECT_EQ(statusOf(card.transmit(changeCommand("90 24 01 81", key))), 0x6A86);
    EXPECT_EQ(statusOf(card.transmit(changeCommand("00 24 01 01", key))), 0x6A86);
    EXPECT_EQ(ask(card, "00 24 01 81 08 01 02 03 04 05 06 07 08"), "67 00");
    EXPECT_EQ(statusOf(card.transmit(changeCommand("00 24 01 85", key))), 0x6982);  // admin not verified
    EXPECT_EQ(login(card, 0x01, md5PinKey("12345678")), 0x9000);                    // nothing above changed the key
}

// A FIPS card with the default user PIN: keys from PKCS #12 over the salt of 6666/5000/000F.
class ProFipsPin : public ::testing::Test {
protected:
    // Members are initialized in declaration order, card before salt, so fipsSalt reads a card
    // that is already built. Swapping the two declarations would read an unconstructed card.
    ProFipsPin() : card(ProModel::Pro42b, fipsOptions()), salt(fipsSalt(card)) {}
    static ProCardOptions fipsOptions() {
        ProCardOptions options;
        options.fips = true;
        return options;
    }
    // Both keys come from the same PIN and salt and differ only in the first argument: 1 for the
    // MAC key, 3 for the encryption key.
    bytes macKey(const std::string& pin) const { return pkcs12PinKey(1, pin, salt); }
    bytes encKey(const std::string& pin) const { return pkcs12PinKey(3, pin, salt); }
    // The command is wrapped under the keys of sessionPin, which must match the PIN of the current
    // login, with P2 as reference|80.
    bytes protectedChange(const std::string& sessionPin, std::uint8_t p1, std::uint8_t reference, const bytes& key) {
        return card.transmit(wrapProtected(macKey(sessionPin), encKey(sessionPin), 0x24, p1,
                                           static_cast<std::uint8_t>(reference | 0x80), key));
    }

    ProCard card;
    bytes salt;
};

// A FIPS login takes the salted MAC key, not the MD5 key. Logging in to 11 shows that 12 holds the
// encryption key and 13 the MAC key of the same PIN. Reference 1A answers 6984 until setPin keys
// it, and that also sets 1B.
TEST_F(ProFipsPin, LoginUsesTheSaltedKey) {
    EXPECT_EQ(login(card, 0x11, md5PinKey("12345678")), 0x63C9);
    EXPECT_EQ(login(card, 0x11, macKey("12345678")), 0x9000);
    EXPECT_EQ(ask(card, "00 CA 01 84 00"), "11 90 00");
    EXPECT_EQ(card.security().pin(0x12)->key, encKey("12345678"));
    EXPECT_EQ(card.security().pin(0x13)->key, macKey("12345678"));
    EXPECT_EQ(login(card, 0x1A, macKey("12345678")), 0x6984);  // the secondary group starts without keys
    card.setPin(0x1A, "second");
    EXPECT_EQ(login(card, 0x1A, macKey("second")), 0x9000);
    EXPECT_EQ(card.security().pin(0x1B)->key, encKey("second"));
}

TEST_F(ProFipsPin, ProtectedChangeAnswersProtected) {
    ASSERT_EQ(login(card, 0x11, macKey("12345678")), 0x9000);
    // 9B is reference 1B with the 80 bit set, and P1 is 10 as in the call below.
    const bytes header = hex("9C 24 10 9B");
    const bytes answer = protectedChange("12345678", 0x10, 0x1B, encKey("new pin"));
    ASSERT_EQ(statusOf(answer), 0x9000) << toHex(answer);
    // 87 09 01 <one encrypted padding block> 8E 08 <MAC over header, 4 zeros, the 87 object>
    ASSERT_EQ(answer.size(), 2u + 9 + 2 + 8 + 2);
    EXPECT_EQ(bytes(answer.begin(), answer.begin() + 3), hex("87 09 01"));
    // Bytes 3 to 10 must equal the encryption of an empty input under the session's encryption
    // key: ISO padding alone fills one block.
    const bytes cryptogram(answer.begin() + 3, answer.begin() + 11);
    EXPECT_EQ(cryptogram, cbcEncryptIso2(encKey("12345678"), {}));
    EXPECT_EQ(bytes(answer.begin() + 11, answer.begin() + 13), hex("8E 08"));
    // The MAC input is the header, four zero bytes, and the whole 87 object (its first 11 bytes).
    bytes macInput = header;
    macInput.insert(macInput.end(), 4, 0x00);
    macInput.insert(macInput.end(), answer.begin(), answer.begin() + 11);
    EXPECT_EQ(bytes(answer.begin() + 13, answer.begin() + 21), retailMacOf(macKey("12345678"), macInput));
    EXPECT_EQ(card.security().pin(0x1B)->key, encKey("new pin"));
}

// The module's six-object change: the secondary group under the old session, a login to it with
// the new PIN, the user group under that session; afterwards the new PIN logs in.
TEST_F(ProFipsPin, SixObjectChange) {
    ASSERT_EQ(login(card, 0x11, macKey("12345678")), 0x9000);
    // Each pair holds P1 and the offset from the group's first reference: 1A, 1B and 1C, then 11,
    // 12 and 13. Offset 1 receives the encryption key; the others receive the MAC key.
    const std::pair<std::uint8_t, std::uint8_t> objects[] = {{0x00, 0}, {0x10, 1}, {0x10, 2}};
    for (const auto& [p1, index] : objects)
        ASSERT_EQ(
            statusOf(protectedChange("12345678", p1, 0x1A + index, index == 1 ? encKey("654321") : macKey("654321"))),
            0x9000);
    // This login opens a session under 654321, whose keys the user-group changes below must be
    // wrapped with.
    ASSERT_EQ(login(card, 0x1A, macKey("654321")), 0x9000);
    for (const auto& [p1, index] : objects)
        ASSERT_EQ(
            statusOf(protectedChange("654321", p1, 0x11 + index, index == 1 ? encKey("654321") : macKey("654321"))),
            0x9000);
    // Selecting 3F00 logs out, so the old PIN is then tried against the changed key.
    EXPECT_EQ(statusOf(card.transmit(hex("00 A4 00 0C 02 3F 00"))), 0x9000);
    EXPECT_EQ(ask(card, "00 CA 01 84 00"), "90 00");
    EXPECT_EQ(login(card, 0x11, macKey("12345678")), 0x63C9);
    EXPECT_EQ(login(card, 0x11, macKey("654321")), 0x9000);
    // The new session answers under the new keys.
    EXPECT_EQ(statusOf(protectedChange("654321", 0x00, 0x1A, macKey("random"))), 0x9000);
}

// Without a login there is no session, so even correctly wrapped keys get 6982.
TEST_F(ProFipsPin, ProtectedChangeRefusals) {
    const bytes newKey = macKey("new");
    EXPECT_EQ(statusOf(protectedChange("12345678", 0x00, 0x11, newKey)), 0x6982);  // no session yet
    ASSERT_EQ(login(card, 0x11, macKey("12345678")), 0x9000);
    EXPECT_EQ(statusOf(protectedChange("wrong", 0x00, 0x11, newKey)), 0x6988);  // MAC under other keys
    bytes tampered = wrapProtected(macKey("12345678"), encKey("12345678"), 0x24, 0x00, 0x91, newKey);
    // Byte 10 lies in the cryptogram, so the MAC no longer fits.
    tampered[10] ^= 0x01;  // one cryptogram bit: the MAC no longer fits
    EXPECT_EQ(statusOf(card.transmit(tampered)), 0x6988);
    bytes wrongMac = wrapProtected(macKey("12345678"), encKey("12345678"), 0x24, 0x00, 0x91, newKey);
    // Flipping one bit near the end of the command gives 6988 as well.
    wrongMac[wrongMac.size() - 2] ^= 0x80;
    EXPECT_EQ(statusOf(card.transmit(wrongMac)), 0x6988);
    EXPECT_EQ(statusOf(protectedChange("12345678", 0x01, 0x11, newKey)), 0x6A86);
    // A 16-byte key fails on length (6700) even under a valid session.
    EXPECT_EQ(statusOf(protectedChange("12345678", 0x00, 0x11, bytes(16, 0x01))), 0x6700);
    EXPECT_EQ(statusOf(card.transmit(hex("9C 24 00 91 0D 97 01 FF 8E 08 00 00 00 00 00 00 00 00 FF"))), 0x6987);
    EXPECT_EQ(statusOf(card.transmit(changeCommand("90 24 00 91", newKey))), 0x6982);  // plain refused in FIPS
    // None of the refusals changed the key of 11.
    EXPECT_EQ(card.security().pin(0x11)->key, macKey("12345678"));
    // Selecting the master file ends the session, so a command wrapped under the same keys is
    // refused with 6982 again.
    card.transmit(hex("00 A4 00 00 00"));  // logout ends the session
    EXPECT_EQ(statusOf(protectedChange("12345678", 0x00, 0x11, newKey)), 0x6982);
}

// Control code 9C41264C with this input answers eight bytes: the FIPS flag and the color 07 lead
// on the FIPS card, and the plain card gives zeros. Another code, a shorter input, or a card set
// not to answer give nothing.
TEST(ProPin, ReaderControlAnswersTheConfiguration) {
    ProCardOptions options;
    options.fips = true;
    options.color = 0x07;
    ProCard fips(ProModel::Pro42b, options);
    ProCard plain(ProModel::Pro32);
    EXPECT_EQ(toHex(fips.control(0x9C41264C, hex("01 00 00 00 C0 AA 00 00 08 00 00 00"))), "01 07 00 00 00 00 00 00");
    EXPECT_EQ(toHex(plain.control(0x9C41264C, hex("01 00 00 00 C0 AA 00 00 08 00 00 00"))), "00 00 00 00 00 00 00 00");
    EXPECT_TRUE(fips.control(0x9C41264D, hex("01 00 00 00 C0 AA 00 00 08 00 00 00")).empty());
    EXPECT_TRUE(fips.control(0x9C41264C, hex("02 00 00 00")).empty());
    fips.setAnswering(false);
    EXPECT_TRUE(fips.control(0x9C41264C, hex("01 00 00 00 C0 AA 00 00 08 00 00 00")).empty());
}

TEST(ProPin, StateKeepsTheChangedPin) {
    ProCard card(ProModel::Pro32);
    card.setPin(0x01, "kept");
    card.security().pin(0x01)->triesLeft = 7;
    // A save and load round trip keeps both the counter and the key set by setPin.
    std::unique_ptr<ProCard> loaded = loadProCardState(saveProCardState(card));
    EXPECT_EQ(loaded->security().pin(0x01)->triesLeft, 7);
    EXPECT_EQ(login(*loaded, 0x01, md5PinKey("kept")), 0x9000);
}

}  // namespace
}  // namespace zvsim
