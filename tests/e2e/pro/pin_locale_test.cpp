// PINs in the host's character set: the module takes the environment's character set for its
// own conversions and leaves the process's locale as the host set it.
#include <gtest/gtest.h>

#include <locale.h>
#include <clocale>
#include <cstdlib>
#include <cstring>

#include "pro_fixture.h"

namespace e2e::pin {
namespace {

using namespace zvhost;

// The module reads the environment's character set once, on its first conversion: set a UTF-8
// one before any test of this program runs. The process itself stays in the "C" locale.
class Utf8Environment : public ::testing::Environment {
public:
    void SetUp() override { ASSERT_EQ(setenv("LC_ALL", "C.UTF-8", 1), 0); }
};
const ::testing::Environment* const utf8Environment = ::testing::AddGlobalTestEnvironment(new Utf8Environment);

struct ProcessLocale {
    std::string all = std::setlocale(LC_ALL, nullptr);
    std::string ctype = std::setlocale(LC_CTYPE, nullptr);
    locale_t thread = uselocale(static_cast<locale_t>(0));
    std::size_t mbCurMax = MB_CUR_MAX;
};

void expectSame(const ProcessLocale& before, const ProcessLocale& after) {
    EXPECT_EQ(after.all, before.all);
    EXPECT_EQ(after.ctype, before.ctype);
    EXPECT_EQ(after.thread, before.thread);
    EXPECT_EQ(after.mbCurMax, before.mbCurMax);
}

TEST(PinText, NonAsciiPinsLogInAsUtf8AndTheProcessLocaleStays) {
    const ProcessLocale before;
    ASSERT_EQ(before.all, "C");  // so that a module calling setlocale(LC_ALL, "") would show
    ASSERT_EQ(before.thread, LC_GLOBAL_LOCALE);

    // Latin, Cyrillic, a three-byte sign and characters beyond the Basic Multilingual Plane.
    const char* pins[] = {"p\xC3\xA4sswort", "\xD0\xBF\xD0\xB0\xD1\x80\xD0\xBE\xD0\xBB\xD1\x8C",
                          "\xE2\x82\xAC"
                          "1234",
                          "key\xF0\x9F\x98\x80\xF0\x9F\x94\x91"};
    for (const char* pin : pins) {
        SCOPED_TRACE(zvsim::toHex(bytes(pin, pin + std::strlen(pin))));
        ProRig rig;
        ASSERT_EQ(rig.connect(), SUPERR_SUCCESS);
        rig.card.setPin(kUserPin, pin);  // the card derives its key from the UTF-8 bytes
        std::uint32_t tries = 0;
        EXPECT_EQ(describeCode(rig.session.login(pin, &tries)), describeCode(SUPERR_SUCCESS));
        EXPECT_EQ(tries, 10u);
        EXPECT_TRUE(rig.card.verified(kUserPin));
        expectSame(before, ProcessLocale());
        // The same text in another form is another PIN.
        EXPECT_EQ(describeCode(rig.session.login(std::string(pin) + "x")), describeCode(SUPERR_WRONG_PIN));
        expectSame(before, ProcessLocale());
    }
}

TEST(PinText, TextThatIsNotInTheCharacterSetIsRefusedBeforeTheCardIsAsked) {
    const ProcessLocale before;
    ProRig rig;
    ASSERT_EQ(rig.connect(), SUPERR_SUCCESS);
    for (const char* pin : {"\xC3\x28"
                            "abcd",
                            "abcd\xE2\x82",
                            "\xED\xA0\x80"
                            "abc"}) {
        SCOPED_TRACE(zvsim::toHex(bytes(pin, pin + std::strlen(pin))));
        rig.recorder.clear();
        EXPECT_EQ(describeCode(rig.session.login(pin)), describeCode(SUPERR_DATA_INVALID));
        EXPECT_EQ(rig.count(0x00, 0x84), 0u);
        EXPECT_EQ(rig.count(0x00, 0x82), 0u);
    }
    EXPECT_EQ(rig.counterFile(), (bytes{10, 10}));
    expectSame(before, ProcessLocale());
}

}  // namespace
}  // namespace e2e::pin
