// Token labels on every virtual token, read and written through the token library on the module's
// transport after the module has connected and logged in, as zvtool does: round trips in the family's
// encoding, the 32-byte limit, the families' own commands and answers, and a label that outlives the
// connection and the token's saved state.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "family_fixture.h"
#include "tools/token_view.h"

namespace e2e {
namespace {

using vuvozez::bytes;

bytes textBytes(const std::string& text) { return bytes(text.begin(), text.end()); }

// The code of the library exception that f raises (low 16 bits), 0 when it returns.
std::uint64_t codeOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const vuvozez::CAException& e) {
        return e.rawCode() & 0xFFFF;
    }
    return 0;
}

// The label as the family keeps it, without the zero padding of the file families.
bytes withoutPadding(bytes label) {
    while (!label.empty() && label.back() == 0x00) label.pop_back();
    return label;
}

// A row's token connected through the module, the token library's view of it on the same transport,
// and the user logged in through the module.
struct LabelRig {
    explicit LabelRig(const zvsim::VirtualCardRow& row, std::unique_ptr<zvsim::Token> card = nullptr)
        : rig(row, card ? std::move(card) : row.fresh({})) {
        EXPECT_EQ(rig.connect(), 0u);
        view = std::make_unique<zvtool::TokenView>(rig.recorder, modelOf(row).atr());
        EXPECT_NE(view->chooseApplet(), 0u);
        EXPECT_EQ(rig.session.login(row.defaultUserPin), 0u);
        rig.recorder.clear();
    }
    vuvozez::IAppLabel& label() { return *view->token().label(); }

    FamilyRig rig;
    std::unique_ptr<zvtool::TokenView> view;
};

class LabelOnEveryRow : public ::testing::TestWithParam<zvsim::VirtualCardRow> {};

TEST_P(LabelOnEveryRow, WrittenLabelsReadBackInTheFamilysEncoding) {
    LabelRig t(GetParam());
    const bool utf8 = t.label().encoding() == vuvozez::ENCODING_UTF8;
    std::vector<bytes> labels = {textBytes("Work token"), textBytes("0123456789abcdef0123456789ABCDEF")};
    // é, the euro sign and a character beyond the Basic Multilingual Plane.
    if (utf8) labels.push_back(textBytes("Caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"));
    for (const bytes& label : labels) {
        ASSERT_EQ(codeOf([&] { t.label().write(label); }), 0u) << zvsim::toHex(label);
        EXPECT_EQ(withoutPadding(t.label().read()), label);
    }

    // 33 bytes: refused before anything is sent, the label as it was.
    const std::size_t sent = t.rig.apdus();
    EXPECT_EQ(codeOf([&] { t.label().write(bytes(33, 0x41)); }), 0x6B00u);
    EXPECT_EQ(t.rig.apdus(), sent);
    EXPECT_EQ(withoutPadding(t.label().read()), labels.back());
}

TEST_P(LabelOnEveryRow, LabelOutlivesTheConnectionAndTheSavedState) {
    const zvsim::VirtualCardRow& row = GetParam();
    bytes state;
    {
        LabelRig t(row);
        // A fresh token has no label yet, or the empty one.
        EXPECT_EQ(withoutPadding(t.label().read()), bytes());
        t.label().write(textBytes("Backup"));
        state = row.save(*t.rig.token);
    }
    LabelRig again(row, row.load(state));
    EXPECT_EQ(withoutPadding(again.label().read()), textBytes("Backup"));
}

INSTANTIATE_TEST_SUITE_P(Registry, LabelOnEveryRow, ::testing::ValuesIn(zvsim::virtualCards()), rowName);

// The rows whose containers live in one applet family.
std::vector<zvsim::VirtualCardRow> rowsOf(const std::string& family) {
    std::vector<zvsim::VirtualCardRow> rows;
    for (const zvsim::VirtualCardRow& row : zvsim::virtualCards())
        if (family == row.family) rows.push_back(row);
    return rows;
}

// The set-size command sizes the label file to the label before it is written; the change marker ends it.
TEST(LabelJava, FileIsSizedThenWrittenThenMarked) {
    std::vector<zvsim::VirtualCardRow> rows = rowsOf("Java");
    for (const zvsim::VirtualCardRow& row : rowsOf("Zovev")) rows.push_back(row);
    ASSERT_FALSE(rows.empty());
    for (const zvsim::VirtualCardRow& row : rows) {
        SCOPED_TRACE(std::string(row.model) + ":" + row.applets);
        LabelRig t(row);
        const bool zovev = t.view->applet() == vuvozez::APPLET_ZOVEV;
        t.label().write(textBytes("Hello"));
        const std::string select =
            zovev ? "80 03 08 04 06 66 66 50 00 00 02 00" : "00 A4 08 04 06 66 66 50 00 00 02 00";
        EXPECT_TRUE(
            commandsMatch(t.rig.commands(),
                          {select, zovev ? "80 17 00 00 04 03 02 00 05 00" : "80 1A 00 00 04 03 02 00 05 00", select,
                           zovev ? "80 1B 00 00 0B 0E 02 00 00 10 05 48 65 6C 6C 6F"
                                 : "80 15 00 00 0B 0E 02 00 00 10 05 48 65 6C 6C 6F",
                           zovev ? "80 1D 00 00 12 10 10 *" : "80 1B 00 00 12 10 10 *"}));
    }
}

// The command families strip trailing spaces; GOST's answer begins with a byte that is not the label's.
TEST(LabelByCommand, AnswersAreTrimmedAsTheFamilyKeepsThem) {
    struct Case {
        const char* family;
        const char* read;
        const char* write;
        bytes expected;
    };
    const Case cases[] = {
        {"GOST", "80 17 10 00 00", "80 17 20 00 02 41 42 02", {0x41, 0x42}},
        {"DataStore", "80 30 10 00 00", "80 30 20 00 02 41 42 02", {0x00, 0x41, 0x42}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.family);
        ASSERT_FALSE(rowsOf(c.family).empty());
        for (const zvsim::VirtualCardRow& row : rowsOf(c.family)) {
            LabelRig t(row);
            t.label().write(textBytes("AB"));
            EXPECT_TRUE(commandsMatch(t.rig.commands(), {c.write}));
            t.rig.interceptor.answer(c.read, "00 41 42 20 20 90 00");
            EXPECT_EQ(t.label().read(), c.expected);
        }
    }
}

}  // namespace
}  // namespace e2e
