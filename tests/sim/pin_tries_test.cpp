// How the security state counts the presentations of a PIN: what every family's verify and login
// rely on, whatever status word it answers.
#include <gtest/gtest.h>

#include "sim/security_state.h"

namespace zvsim {
namespace {

struct Presentation {
    std::uint8_t triesBefore;
    bool wasVerified;
    bool match;
    std::uint8_t triesAfter;
    bool verifiedAfter;
    std::uint16_t wrongStatus;  // 63 Cx after the presentation
    int observed;               // changes of the tries told to the observer
};

TEST(PinTries, APresentationCountsTheTriesAndSetsTheVerifiedState) {
    const Presentation cases[] = {
        {3, false, true, 10, true, 0x63CA, 1},  // a match refills
        {10, true, true, 10, true, 0x63CA, 0},  // nothing to refill: nothing told
        {10, true, false, 9, false, 0x63C9, 1},
        {1, false, false, 0, false, 0x63C0, 1},  // the last try: blocked
    };
    for (const Presentation& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.triesBefore) << (c.match ? " match" : " mismatch"));
        SecurityState security;
        security.putPin({{0x3F00}, 0x01, {}, c.triesBefore, 10});
        security.setVerified(0x01, c.wasVerified);
        int observed = 0;
        const auto previous = setTriesObserver([&] { ++observed; });
        PinObject& pin = *security.pin(0x01);
        EXPECT_EQ(security.present(pin, c.match), c.match);
        setTriesObserver(previous);
        EXPECT_EQ(pin.triesLeft, c.triesAfter);
        EXPECT_EQ(pin.blocked(), c.triesAfter == 0);
        EXPECT_EQ(security.verified(0x01), c.verifiedAfter);
        EXPECT_EQ(wrongPinStatus(pin), c.wrongStatus);
        EXPECT_EQ(observed, c.observed);
    }
}

TEST(PinTries, TheKeyComparesWholeAndByLength) {
    PinObject pin{{0x3F00}, 0x01, hex("31 32 33 34"), std::uint8_t{10}, 10};
    const bytes same = hex("31 32 33 34");
    const bytes longer = hex("31 32 33 34 35");
    const bytes other = hex("31 32 33 35");
    EXPECT_TRUE(pin.keyIs(same.data(), same.size()));
    EXPECT_FALSE(pin.keyIs(longer.data(), longer.size()));
    EXPECT_FALSE(pin.keyIs(longer.data(), 3));
    EXPECT_FALSE(pin.keyIs(other.data(), other.size()));
}

}  // namespace
}  // namespace zvsim
