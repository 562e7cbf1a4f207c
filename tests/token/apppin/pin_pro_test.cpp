// PIN paths, select, info and encoding of CPinPro / CPinPro4.
#include <gtest/gtest.h>

#include "sim/card_crypto.h"
#include "tests/token/scripted_sender.h"
#include "token/app_error.h"
#include "token/appfs/fs_pro.h"
#include "token/apppack/pack_pro.h"
#include "token/apppin/pin_pro.h"

using namespace vuvozez;
using zvtest::codeOf;
using zvtest::hex;
using zvtest::ScriptedSender;

namespace {

struct PinFixture {
    // The card member is declared before the applet, so it is already constructed when its address
    // is passed here.
    explicit PinFixture(bool fips = false, bool pro4 = false) : applet(&card) {
        // The fips flag only reaches FixedFipsInfo, and pro4 only picks CPinPro4 over CPinPro. Raw
        // pointers to the info and the PIN object are kept so the tests can inspect them after
        // they are handed to the applet.
        applet.setError(new CErrorPro);
        info = new zvtest::FixedFipsInfo(fips);
        applet.setInfo(info);
        applet.setFs(new CFSPro(&applet));
        pin = pro4 ? new CPinPro4(&applet) : new CPinPro(&applet);
        applet.setPin(pin);
    }
    ScriptedSender card;
    zvtest::TestApplet applet;
    // Tests read its calls counter and set failuresLeft to make name lookups fail.
    zvtest::FixedFipsInfo* info;
    CPinPro* pin;
};

TEST(PinPro, StatusRightAfterConstruction) {
    PinFixture f;
    // The status word packs the login byte at bits 48-55, tries max at 40-47, tries left at 32-39,
    // max length at 16-31 and min length at 0-15. So 0x0010FFFF00000000 is login byte 0x10, both
    // tries 0xFF and no lengths yet.
    EXPECT_EQ(f.pin->info(), 0x0010FFFF00000000ull);
    EXPECT_EQ(f.pin->encoding(), 3);
    EXPECT_EQ(f.info->calls, 0);  // the paths are filled lazily
}

TEST(PinPro, PathsWithoutFips) {
    PinFixture f;
    // Without FIPS only the user object 0001 and the admin object 0005 exist.
    EXPECT_EQ(f.pin->pathUser(), (path_t{0x0001}));
    EXPECT_EQ(f.pin->pathAdmin(), (path_t{0x0005}));
    EXPECT_TRUE(f.pin->pathGlobal().empty());
    EXPECT_TRUE(f.pin->pathEnc().empty());
    EXPECT_TRUE(f.pin->pathSig().empty());
    EXPECT_TRUE(f.pin->pathUser2().empty());
    EXPECT_TRUE(f.pin->pathEnc2().empty());
    EXPECT_TRUE(f.pin->pathSig2().empty());
    EXPECT_EQ(f.info->calls, 1);  // NamesInitProc ran once
    EXPECT_EQ(f.pin->offset_userpin(), 0);
    // The counters live in 3F00/6666/1000/0004, and at offset 0, as offset_userpin shows.
    EXPECT_EQ(f.pin->pathPinInfo(), (path_t{0x3F00, 0x6666, 0x1000, 0x0004}));
    // Paths come from the info object alone, so no APDU is sent.
    EXPECT_TRUE(f.card.exchanges.empty());
}

TEST(PinPro, PathsInFipsMode) {
    // In FIPS mode the admin object disappears and three signing and encryption pairs appear
    // instead.
    PinFixture f(true, true);
    EXPECT_EQ(f.pin->pathUser(), (path_t{0x0011}));
    EXPECT_TRUE(f.pin->pathAdmin().empty());
    EXPECT_TRUE(f.pin->pathGlobal().empty());
    EXPECT_EQ(f.pin->pathEnc(), (path_t{0x0012}));
    EXPECT_EQ(f.pin->pathSig(), (path_t{0x0013}));
    EXPECT_EQ(f.pin->pathUser2(), (path_t{0x001A}));
    EXPECT_EQ(f.pin->pathEnc2(), (path_t{0x001B}));
    EXPECT_EQ(f.pin->pathSig2(), (path_t{0x001C}));
    // Both the offset here and the 00 B0 00 29 read below give 41 = 0x29 for the counters in FIPS
    // mode.
    EXPECT_EQ(f.pin->offset_userpin(), 41);
    EXPECT_EQ(f.pin->pathPinInfo(), (path_t{0x3F00, 0x6666, 0x5000, 0x000F}));
}

// PIN paths are known or the call fails: a failed lookup is retried, never left empty.
TEST(PinPro, FailedNamesInitIsRaisedAgainNotRemembered) {
    PinFixture f;
    // The first two info lookups fail with 0x6F00. calls reaching 3 proves each failure was
    // retried and the third, successful result was cached for pathAdmin.
    f.info->failuresLeft = 2;
    EXPECT_EQ(codeOf([&] { f.pin->pathUser(); }), 0x6F00u);
    EXPECT_EQ(codeOf([&] { f.pin->pathAdmin(); }), 0x6F00u);
    EXPECT_EQ(f.pin->pathUser(), (path_t{0x0001}));
    EXPECT_EQ(f.pin->pathAdmin(), (path_t{0x0005}));
    EXPECT_EQ(f.info->calls, 3);
}

// Select by path (P1 08) of the counter file without its leading 3F00, with Le 00.
const char kPinInfoSelect[] = "00 A4 08 00 06 66 66 10 00 00 04 00";
// Tag 81 carries the file size 0x0040 = 64, enough for a two-byte read at offset 0 or 41.
const char kPinInfoFci[] = "6F 0D 82 03 01 00 00 81 02 00 40 86 02 00 01 90 00";

TEST(PinPro, SelectUserObjectReadsTheCounters) {
    PinFixture f;
    // Order is status (GET DATA 00 CA 01 84), select of the counter file, then a two-byte read. 03
    // 0A yields tries left 3 and max 10.
    f.card.expect("00 CA 01 84 00", "05 90 00")
        .expect(kPinInfoSelect, kPinInfoFci)
        .expect("00 B0 00 00 02", "03 0A 90 00");
    f.pin->select(f.pin->pathUser());
    // The status query is sent with a 256-byte receive buffer.
    EXPECT_EQ(f.card.exchanges[0].capacity, 256u);
    EXPECT_EQ(f.pin->info(), 0x00000A0300100006ull);  // not verified, 3 of 10 tries, lengths 6..16
    EXPECT_EQ(f.pin->selectedPath(), (path_t{0x0001}));
    EXPECT_TRUE(f.pin->directoryPath().empty());
    // The reference is the path's last element, and a one-element path has no directory part.
    EXPECT_EQ(f.pin->pinReference(), 1);
}

TEST(PinPro, LoginStateFromTheStatusAnswer) {
    PinFixture f;
    // The two-byte status answer 07 01 sets the login byte to 0xFF, while 05 above and 01 below
    // leave it at 00.
    f.card.expect("00 CA 01 84 00", "07 01 90 00")
        .expect(kPinInfoSelect, kPinInfoFci)
        .expect("00 B0 00 00 02", "0A 0A 90 00");
    f.pin->select({0x0001});
    EXPECT_EQ((f.pin->info() >> 48) & 0xFF, 0xFFu);
}

TEST(PinPro, OtherObjectsNeverTouchThePinInformationFile) {
    PinFixture f;
    f.card.expect("00 CA 01 84 00", "01 90 00");
    f.pin->select(f.pin->pathAdmin());
    // The lengths 6..16 are still set, but tries stay 0xFF because only the status exchange is
    // sent for the admin object.
    EXPECT_EQ(f.pin->info(), 0x0000FFFF00100006ull);
    EXPECT_EQ(f.card.exchanges.size(), 1u);
    EXPECT_EQ(f.pin->pinReference(), 5);

    f.card.expect("00 CA 01 84 00", "90 00");
    // For {1000, 0002} the directory is 1000 and the reference 2.
    f.pin->select({0x1000, 0x0002});
    EXPECT_EQ(f.pin->directoryPath(), (path_t{0x1000}));
    EXPECT_EQ(f.pin->pinReference(), 2);
}

TEST(PinPro, UnreadableCountersStayUnknown) {
    PinFixture f;
    // A refused select (6A 82), a lost transmission and an FCI without a size each leave the
    // counters at 0xFF without raising. pending() == 0 confirms no read was sent.
    f.card.expect("00 CA 01 84 00", "90 00").expect(kPinInfoSelect, "6A 82");
    f.pin->select({0x0001});
    EXPECT_EQ(f.pin->info(), 0x0000FFFF00100006ull);
    f.card.expect("00 CA 01 84 00", "90 00").expectTransmitFailure(kPinInfoSelect, 0x1005);
    f.pin->select({0x0001});
    EXPECT_EQ(f.pin->info(), 0x0000FFFF00100006ull);
    // A file too short for the counters: refused before a read is sent.
    f.card.expect("00 CA 01 84 00", "90 00").expect(kPinInfoSelect, "6F 05 82 03 01 00 00 90 00");
    f.pin->select({0x0001});
    EXPECT_EQ(f.pin->info(), 0x0000FFFF00100006ull);
    EXPECT_EQ(f.card.pending(), 0u);
}

TEST(PinPro, FipsCountersAtOffset41) {
    PinFixture f(true, true);
    f.card.expect("00 CA 01 84 00", "90 00")
        .expect("00 A4 08 00 06 66 66 50 00 00 0F 00", kPinInfoFci)
        .expect("00 B0 00 29 02", "02 05 90 00");
    f.pin->select({0x0011});
    EXPECT_EQ(f.pin->info(), 0x0000050200100006ull);
}

TEST(PinPro, StatusFailureRaisesAndResetsTheStatus) {
    PinFixture f;
    // A 6A 88 status answer is raised as 0x6A82, and the status returns to its just-constructed
    // value.
    f.card.expect("00 CA 01 84 00", "6A 88");
    EXPECT_EQ(codeOf([&] { f.pin->select({0x0001}); }), 0x6A82u);
    EXPECT_EQ(f.pin->info(), 0x0010FFFF00000000ull);
}

TEST(PinPro, EmptyPathSendsNothing) {
    PinFixture f;
    EXPECT_EQ(codeOf([&] { f.pin->select({}); }), 0x6A82u);
    EXPECT_TRUE(f.card.exchanges.empty());
}

// A PRO card side for login: challenge, PIN information file, external authentication.
struct LoginCard {
    bytes challenge = hex("0102030405060708");
    bytes infoFile = bytes(43, 0x5A);  // salt 0-19; counters at 0-1 (plain) or 41-42 (FIPS)
    bool accept = true;
    bytes wrongPinAnswer = hex("63 00");
    bytes authenticated;  // the data of the last external authentication
    int writes = 0;
    std::size_t counterOffset = 0;

    bytes answer(const bytes& command) {
        const unsigned char ins = command[1];
        // Commands are dispatched on the INS byte: 84 challenge, A4 select, B0 read, D6 update, 82
        // external authenticate. CA and 24 simply succeed, and anything else gets 6D 00.
        if (ins == 0x84) {
            bytes r = challenge;
            r.insert(r.end(), {0x90, 0x00});
            return r;
        }
        // Tag 81 gives 0x2B = 43, the size of infoFile.
        if (ins == 0xA4) return hex("6F 0E 82 01 01 83 02 00 04 81 02 00 2B 86 01 00 90 00");
        if (ins == 0xB0) {
            // The offset comes from P1-P2 and the length from the fifth byte (Le).
            const std::size_t offset = (command[2] << 8) | command[3];
            bytes r(infoFile.begin() + offset, infoFile.begin() + offset + command[4]);
            r.insert(r.end(), {0x90, 0x00});
            return r;
        }
        if (ins == 0xD6) {
            const std::size_t offset = (command[2] << 8) | command[3];
            // Update data follows the five-byte header and is written in place, so later reads see
            // it.
            std::copy(command.begin() + 5, command.end(), infoFile.begin() + offset);
            ++writes;
            return hex("90 00");
        }
        if (ins == 0x82) {
            authenticated.assign(command.begin() + 5, command.end());
            // wrongPinAnswer is the refusal, so FIPS cases can answer 63 C2 instead of 63 00.
            return accept ? hex("90 00") : wrongPinAnswer;
        }
        if (ins == 0xCA || ins == 0x24) return hex("90 00");
        return hex("6D 00");
    }
};

struct LoginFixture : PinFixture {
    LoginFixture(bool fips, bool pro4) : PinFixture(fips, pro4) {
        // Login needs a CPackPro for its keys. Every command goes to side through the responder,
        // not through scripted expectations.
        applet.setPack(new CPackPro(&applet));
        side.counterOffset = fips ? 41 : 0;
        card.responder = [this](const bytes& command) { return side.answer(command); };
    }
    LoginCard side;
};

TEST(PinPro, LoginMaintainsTheTokenRetryCounter) {
    struct Case {
        bool accept;
        unsigned char left, max;
        unsigned char expectLeft;
        int expectWrites;
        std::uint64_t code;
    };
    // Success writes the counter back to max only when it is below max (2 → 10 is one write, 10 →
    // 10 is none). Failure spends one try (3 → 2) but never goes below 0.
    const Case cases[] = {
        {true, 2, 10, 10, 1, 0},
        {true, 10, 10, 10, 0, 0},
        {false, 3, 10, 2, 1, 0x6300},
        {false, 0, 10, 0, 0, 0x6300},
    };
    for (bool fips : {false, true}) {
        for (const Case& c : cases) {
            LoginFixture f(fips, true);
            f.side.accept = c.accept;
            // Cards also count the tries themselves: 63 Cx is a wrong PIN as well.
            if (fips) f.side.wrongPinAnswer = hex("63 C2");
            f.side.infoFile[f.side.counterOffset] = c.left;
            f.side.infoFile[f.side.counterOffset + 1] = c.max;
            f.pin->select(f.pin->pathUser());
            EXPECT_EQ(codeOf([&] { f.pin->login(hex("31 32 33 34 35 36")); }), c.code);
            EXPECT_EQ(f.side.infoFile[f.side.counterOffset], c.expectLeft);
            EXPECT_EQ(f.side.writes, c.expectWrites);
            EXPECT_EQ((f.pin->info() >> 32) & 0xFF, c.expectLeft);
            // The login byte becomes 0xFF on success and 00 after a refused PIN.
            EXPECT_EQ((f.pin->info() >> 48) & 0xFF, c.code ? 0x00u : 0xFFu);
            // The response is the challenge under the authentication key: slot 1 in FIPS mode, else 0.
            const bytes key = f.applet.pack()->keyGet(fips ? 1 : 0);
            EXPECT_EQ(f.side.authenticated, zvsim::cardcrypto::des3Cbc(key, f.side.challenge, true));
        }
    }
}

TEST(PinPro, LoginOfAnotherObjectLeavesTheCounterFile) {
    LoginFixture f(false, false);
    f.pin->select(f.pin->pathAdmin());
    f.side.accept = false;
    // A refused login on the admin object raises 0x6300 but writes nothing to the counter file.
    EXPECT_EQ(codeOf([&] { f.pin->login(hex("31 32 33 34 35 36")); }), 0x6300u);
    EXPECT_EQ(f.side.writes, 0);
    EXPECT_EQ(codeOf([&] { f.pin->login(bytes()); }), 0x6300u);
}

TEST(PinPro, ChangeSendsTheNewKeyAndLogoutForgetsTheKeys) {
    for (bool pro4 : {false, true}) {
        LoginFixture f(false, pro4);
        f.pin->select(f.pin->pathUser());
        f.pin->login(hex("31 32 33 34 35 36"));
        f.card.exchanges.clear();
        f.pin->change(hex("39 38 37 36 35 34"));
        const bytes newKey = f.applet.pack()->keyGet(0);
        // CPinPro4 sends CLA 90 P1 00 and CPinPro sends CLA 00 P1 01, both with P2 81 and Lc 0x18
        // = 24 key bytes from pack slot 0.
        bytes expected = pro4 ? hex("90 24 00 81 18") : hex("00 24 01 81 18");
        expected.insert(expected.end(), newKey.begin(), newKey.end());
        ASSERT_FALSE(f.card.exchanges.empty());
        EXPECT_EQ(f.card.exchanges.back().command, expected);
        f.pin->logout();
        // After logout key slot 0 raises 0x6900, and a change without login raises 0x6300.
        EXPECT_EQ(codeOf([&] { f.applet.pack()->keyGet(0); }), 0x6900u);
        EXPECT_EQ((f.pin->info() >> 48) & 0xFF, 0x00u);
        EXPECT_EQ(codeOf([&] { f.pin->change(bytes()); }), 0x6300u);
    }
    LoginFixture fips(true, false);
    // CPinPro in FIPS mode refuses a change with 0xFACE.
    EXPECT_EQ(codeOf([&] { fips.pin->change(hex("31")); }), 0xFACEu);
}

}  // namespace
