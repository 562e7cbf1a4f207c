// The PRO label through the token library on the virtual PRO card: the UTF-8 file 1000/0005 and the
// host-set file 1000/0002 with its closing zero, the fallback to 0002 re-encoded as UTF-8, and a
// token in FIPS mode, whose one label file is 5000/0002.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sim/pro/pro_card.h"
#include "tests/token/environment_locale.h"
#include "token/vuvozez.h"

namespace {

using vuvozez::bytes;
using zvsim::ProCard;
using zvsim::ProModel;

const zvsim::IsoPath kLabelUtf8 = {0x3F00, 0x6666, 0x1000, 0x0005};
const zvsim::IsoPath kLabelLocal = {0x3F00, 0x6666, 0x1000, 0x0002};
const zvsim::IsoPath kLabelFips = {0x3F00, 0x6666, 0x5000, 0x0002};
const zvsim::IsoPath kChangeMarker = {0x3F00, 0x6666, 0x0001};
// Select by path of 3F00/6666/1000/0005.
const bytes kSelectLabelUtf8 = {0x00, 0xA4, 0x08, 0x00, 0x06, 0x66, 0x66, 0x10, 0x00, 0x00, 0x05, 0x00};

// The virtual card in a reader: APDUs to the card, reader control to its configuration; commands in
// `refused` are answered 6A 82 in the card's place.
class CardSender : public vuvozez::ISender {
public:
    explicit CardSender(ProCard& card) : card_(card) {}
    void send(const bytes& command, bytes& response) override {
        commands.push_back(command);
        for (const bytes& refuse : refused)
            if (command == refuse) {
                response = {0x6A, 0x82};
                return;
            }
        response = card_.transmit(command);
    }
    bytes atr() override { return card_.atr(); }
    void control(unsigned int code, const bytes& in, bytes& out) override { out = card_.control(code, in); }

    std::vector<bytes> commands;
    std::vector<bytes> refused;

private:
    ProCard& card_;
};

struct ProLabelRig {
    explicit ProLabelRig(bool fips) : card(ProModel::Pro42, options(fips)) {
        std::unique_ptr<vuvozez::ISender> owned(new CardSender(card));
        sender = static_cast<CardSender*>(owned.get());
        token = vuvozez::IToken::create(owned);
        token->selectApplet(vuvozez::APPLET_PRO);
        card.setVerified(fips ? 0x11 : 0x01, true);
        sender->commands.clear();
    }
    static zvsim::ProCardOptions options(bool fips) {
        zvsim::ProCardOptions result;
        result.fips = fips;
        return result;
    }
    bytes file(const zvsim::IsoPath& path) const { return card.fileContent(path).value_or(bytes{0xEE}); }

    ProCard card;
    CardSender* sender = nullptr;
    std::unique_ptr<vuvozez::IToken> token;
};

TEST(ProLabel, AsciiLabelOf32BytesFillsBothFiles) {
    ProLabelRig rig(false);
    const std::string text = "0123456789abcdef0123456789ABCDEF";
    const bytes label(text.begin(), text.end());
    const bytes markerBefore = rig.file(kChangeMarker);
    rig.token->label()->write(label);

    EXPECT_EQ(rig.file(kLabelUtf8), label);
    bytes local(label.begin(), label.begin() + 31);
    local.push_back(0x00);
    EXPECT_EQ(rig.file(kLabelLocal), local);
    EXPECT_NE(rig.file(kChangeMarker), markerBefore);
    EXPECT_EQ(rig.token->label()->read(), label);

    // A shorter label is padded with zeros in both.
    rig.token->label()->write({0x41, 0x42});
    bytes padded(32, 0x00);
    padded[0] = 0x41;
    padded[1] = 0x42;
    EXPECT_EQ(rig.file(kLabelUtf8), padded);
    EXPECT_EQ(rig.file(kLabelLocal), padded);
}

TEST(ProLabel, WithoutTheUtf8FileTheHostSetFileIsReadAsUtf8) {
    const std::string directory = zvtest::latin1LocaleDirectory();
    if (directory.empty()) GTEST_SKIP() << "localedef could not build a Latin-1 locale here";
    zvtest::EnvironmentLocale latin1(zvtest::kLatin1Locale, directory);

    ProLabelRig rig(false);
    // é in UTF-8 is E9 in Latin-1.
    rig.token->label()->write({0x43, 0xC3, 0xA9});
    bytes local(32, 0x00);
    local[0] = 0x43;
    local[1] = 0xE9;
    EXPECT_EQ(rig.file(kLabelLocal), local);

    rig.sender->refused.push_back(kSelectLabelUtf8);
    rig.sender->commands.clear();
    bytes expected(33, 0x00);
    expected[0] = 0x43;
    expected[1] = 0xC3;
    expected[2] = 0xA9;
    EXPECT_EQ(rig.token->label()->read(), expected);
    EXPECT_EQ(rig.sender->commands.front(), kSelectLabelUtf8);
}

TEST(ProLabel, FipsTokenWritesOnlyItsOwnLabelFile) {
    ProLabelRig rig(true);
    const bytes utf8Before = rig.file(kLabelUtf8), localBefore = rig.file(kLabelLocal);
    const bytes label = {0x46, 0xC3, 0xA9, 0x50, 0x53};
    rig.token->label()->write(label);

    bytes padded = label;
    padded.resize(32, 0x00);
    EXPECT_EQ(rig.file(kLabelFips), padded);
    EXPECT_EQ(rig.file(kLabelUtf8), utf8Before);
    EXPECT_EQ(rig.file(kLabelLocal), localBefore);
    for (const bytes& command : rig.sender->commands)
        EXPECT_FALSE(command.size() > 8 && command[1] == 0xA4 && command[7] == 0x10 && command[8] == 0x00)
            << "a select of 1000";
    EXPECT_EQ(rig.token->label()->read(), padded);
}

}  // namespace
