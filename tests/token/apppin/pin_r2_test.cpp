// The R2 PIN on a scripted card: one user PIN, fixed status, the change decided by its own answer.
#include <gtest/gtest.h>

#include "tests/token/scripted_sender.h"
#include "token/applet_wiring.h"
#include "token/apppin/pin_r2.h"

using namespace vuvozez;
using zvtest::codeOf;
using zvtest::hex;
using zvtest::ScriptedSender;

namespace {

struct R2PinFixture {
    R2PinFixture() : applet(&card) {
        CAppletWiring::r2(applet);
        pin = static_cast<CPinR2*>(applet.pin());
    }
    ScriptedSender card;
    zvtest::TestApplet applet;
    CPinR2* pin;
};

TEST(PinR2, OneUserPinAndAFixedStatus) {
    R2PinFixture f;
    EXPECT_EQ(f.pin->pathUser(), path_t{0x0001});
    EXPECT_TRUE(f.pin->pathAdmin().empty());
    EXPECT_TRUE(f.pin->pathGlobal().empty());
    EXPECT_EQ(f.pin->encoding(), 2);
    f.pin->select({0x0001});
    EXPECT_EQ(codeOf([&] { f.pin->select({0x0002}); }), 0x6A82u);
    EXPECT_EQ(codeOf([&] { f.pin->select({}); }), 0x6A82u);
    EXPECT_EQ(f.pin->info(), 0x0010FFFF00100004ULL);
    f.card.expect("00 20 00 00 05 04 31 32 33 34", "00 90");
    f.pin->login(hex("31 32 33 34"));
    EXPECT_EQ(f.pin->info(), 0x0010FFFF00100004ULL);
    EXPECT_EQ(f.card.exchanges.size(), 1u);
    EXPECT_EQ(f.card.exchanges.back().capacity, 2u);
}

TEST(PinR2, LoginAnswers) {
    const std::vector<std::pair<const char*, std::uint64_t>> cases = {
        {"00 90", 0}, {"82 69", 0x6300}, {"16 64", 0x6300}, {"C2 63", 0x6300}, {"83 69", 0x6983}, {"90 00", 0xFFFF}};
    for (const auto& c : cases) {
        R2PinFixture f;
        f.card.expect("00 20 00 00 05 04 31 32 33 34", c.first);
        EXPECT_EQ(codeOf([&] { f.pin->login(hex("31 32 33 34")); }), c.second) << c.first;
    }
    // A long PIN is the card's to judge.
    R2PinFixture f;
    bytes command = hex("00 20 00 00 41 40");
    command.insert(command.end(), 64, 0x39);
    f.card.expect(command, hex("82 69"));
    EXPECT_EQ(codeOf([&] { f.pin->login(bytes(64, 0x39)); }), 0x6300u);
}

// After a change the card is logged out; a successful change logs in again with the new PIN, so that
// the session keeps the login the host believes it has. Neither the logout nor that login decides
// the change's answer.
TEST(PinR2, ChangeIsDecidedByItsOwnAnswer) {
    struct Case {
        const char* change;
        const char* logout;  // nullptr: the transmission fails
        const char* verify;  // nullptr: no verify expected; "fail": the transmission fails
        std::uint64_t code;
    };
    const std::vector<Case> cases = {
        {"00 90", "00 90", "00 90", 0},
        {"00 90", "82 69", "00 90", 0},  // the card holds the new PIN: a refused logout does not fail the change
        {"00 90", nullptr, "00 90", 0},  // nor does a logout lost in transmission
        {"00 90", "00 90", "16 64", 0},  // a refused login after it does not either
        {"00 90", "00 90", "fail", 0},
        {"16 64", "00 90", nullptr, 0x6300},  // a refused change logs out and sends no PIN
        {"82 69", "00 90", nullptr, 0x6900},
    };
    const char* change = "00 D4 00 00 05 04 35 36 37 38";
    const char* logout = "00 DC 00 00 01 00";
    const char* verify = "00 20 00 00 05 04 35 36 37 38";
    for (const Case& c : cases) {
        const std::string name =
            std::string(c.change) + " / " + (c.logout ? c.logout : "lost") + " / " + (c.verify ? c.verify : "none");
        R2PinFixture f;
        f.card.expect(change, c.change);
        if (c.logout)
            f.card.expect(logout, c.logout);
        else
            f.card.expectTransmitFailure(logout, 0x1005);
        if (c.verify && std::string(c.verify) == "fail")
            f.card.expectTransmitFailure(verify, 0x1005);
        else if (c.verify)
            f.card.expect(verify, c.verify);
        EXPECT_EQ(codeOf([&] { f.pin->change(hex("35 36 37 38")); }), c.code) << name;
        EXPECT_EQ(f.card.pending(), 0u) << name;
        EXPECT_EQ(f.card.exchanges.size(), c.verify ? 3u : 2u) << name;
    }
}

TEST(PinR2, Logout) {
    R2PinFixture f;
    f.card.expect("00 DC 00 00 01 00", "00 90");
    f.pin->logout();
    f.card.expect("00 DC 00 00 01 00", "85 69");
    EXPECT_EQ(codeOf([&] { f.pin->logout(); }), 0x6900u);
}

}  // namespace
