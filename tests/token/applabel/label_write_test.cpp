// What the PRO, Java and Zovev label writes put on the card: the PRO host-set copy cut only between
// whole characters, the host-set copy left out in FIPS mode, and a refused change marker after a
// Java or Zovev label that is already written.
#include <gtest/gtest.h>

#include <string>

#include "tests/token/environment_locale.h"
#include "tests/token/scripted_sender.h"
#include "token/app_error.h"
#include "token/appfs/fs_pro.h"
#include "token/applabel/label_java.h"
#include "token/applabel/label_pro.h"
#include "token/applabel/label_zovev.h"
#include "token/conv.h"

using namespace vuvozez;
using zvtest::codeOf;
using zvtest::hex;
using zvtest::hexOf;
using zvtest::ScriptedSender;
using zvtest::TestApplet;

namespace {

// A PRO select answer for a transparent file of size bytes.
std::string fci(unsigned size) {
    char text[64];
    std::snprintf(text, sizeof text, "6F 07 82 01 01 81 02 %02X %02X 90 00", size >> 8, size & 0xFF);
    return text;
}

const char* kSelectUtf8 = "00 A4 08 00 06 66 66 10 00 00 05 00";
const char* kSelectLocal = "00 A4 08 00 06 66 66 10 00 00 02 00";
const char* kSelectFips = "00 A4 08 00 06 66 66 50 00 00 02 00";
const char* kSelectMarker = "00 A4 08 00 04 66 66 00 01 00";

std::string repeated(const std::string& byte, std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) text += byte + " ";
    return text;
}

// The write of a 32-byte label file.
std::string write32(const std::string& content) { return "00 D6 00 00 20 " + content; }

struct ProLabelRig {
    explicit ProLabelRig(bool fips) : applet(&card) {
        applet.setError(new CErrorPro);
        applet.setFs(new CFSPro(&applet));
        applet.setInfo(new zvtest::FixedFipsInfo(fips));
        label = new CLabelPro(&applet);
        applet.setLabel(label);
    }
    void expectMarker() { card.expect(kSelectMarker, fci(16)).expectPrefix("00 D6 00 00 10", "90 00"); }
    ScriptedSender card;
    TestApplet applet;
    CLabelPro* label;
};

// The host-set copy holds 31 bytes and a zero: a label whose copy is longer loses its last whole
// characters, never part of one, so that reading the copy back converts again.
TEST(LabelProWrite, TheHostSetCopyIsCutBetweenWholeCharacters) {
    struct Case {
        const char* name;
        const char* locale;
        std::string label;  // UTF-8
        std::string local;  // the 32 bytes written to 3F00/6666/1000/0002
    };
    const std::string a30 = repeated("41", 30);
    const std::string a29 = repeated("41", 29);
    const Case cases[] = {
        {"é would straddle the zero byte", "C.UTF-8", a30 + "C3 A9", a30 + "00 00"},
        {"the euro sign would lose its last byte", "C.UTF-8", a29 + "E2 82 AC", a29 + "00 00 00"},
        {"a character beyond the BMP", "C.UTF-8", repeated("41", 28) + "F0 9F 98 80",
         repeated("41", 28) + "00 00 00 00"},
        {"a copy of 31 bytes stays whole", "C.UTF-8", a29 + "C3 A9", a29 + "C3 A9 00"},
        {"é is one byte in Latin-1: the copy fits", zvtest::kLatin1Locale, a30 + "C3 A9", a30 + "E9 00"},
        {"32 ASCII bytes: 31 and a zero", "C.UTF-8", repeated("42", 32), repeated("42", 31) + "00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool latin1 = std::string(c.locale) == zvtest::kLatin1Locale;
        const std::string directory = latin1 ? zvtest::latin1LocaleDirectory() : std::string();
        if (latin1 && directory.empty()) {
            ADD_FAILURE() << "no Latin-1 locale could be built";
            continue;
        }
        zvtest::EnvironmentLocale locale(c.locale, directory);
        const bytes label = hex(c.label);
        ASSERT_LE(label.size(), 32u);
        bytes utf8 = label;
        utf8.resize(32, 0x00);

        EXPECT_EQ(hexOf(ProLabelLocalCopy(label)), hexOf(hex(c.local)));
        ProLabelRig rig(false);
        rig.card.expect(kSelectUtf8, fci(32)).expect(hex(write32(hexOf(utf8))), hex("90 00"));
        rig.card.expect(kSelectLocal, fci(32)).expect(write32(c.local), "90 00");
        rig.expectMarker();
        EXPECT_EQ(codeOf([&] { rig.label->write(label); }), 0u);
        EXPECT_EQ(rig.card.pending(), 0u);
        // The fallback read converts the copy back from the host's set.
        EXPECT_EQ(codeOf([&] { IConv::char2wchar(IConv::bytes2str(hex(c.local))); }), 0u);
    }
}

// A label whose host-set copy would exceed 32 bytes, or that the host's set cannot represent, is
// refused outside FIPS mode before anything is sent. In FIPS mode only the UTF-8 copy is written,
// so the host's set does not matter; text that is not UTF-8 is still refused.
TEST(LabelProWrite, TheHostSetCopyIsBuiltOnlyOutsideFipsMode) {
    zvtest::EnvironmentLocale locale("C");  // ASCII: é has no form in it
    const bytes cafe = hex("43 61 66 C3 A9");
    const std::string cafePadded = "43 61 66 C3 A9 " + repeated("00", 27);
    {
        ProLabelRig rig(false);
        EXPECT_EQ(codeOf([&] { rig.label->write(cafe); }), 0x6281u);
        EXPECT_TRUE(rig.card.exchanges.empty());
    }
    {
        ProLabelRig rig(true);
        rig.card.expect(kSelectFips, fci(32)).expect(write32(cafePadded), "90 00");
        rig.expectMarker();
        EXPECT_EQ(codeOf([&] { rig.label->write(cafe); }), 0u);
        EXPECT_EQ(rig.card.pending(), 0u);
        EXPECT_EQ(rig.card.exchanges.size(), 4u);
    }
    for (bool fips : {false, true}) {
        SCOPED_TRACE(fips);
        ProLabelRig rig(fips);
        EXPECT_EQ(codeOf([&] { rig.label->write(hex("43 C3 28")); }), 0x6281u);  // not UTF-8
        EXPECT_EQ(codeOf([&] { rig.label->write(bytes(33, 0x41)); }), 0x6B00u);
        EXPECT_TRUE(rig.card.exchanges.empty());
    }
}

// Java and Zovev: the label is sized, written, then marked. The card's refusal of the marker does not
// undo the label and does not fail the write; a marker lost in transmission does.
TEST(LabelJavaWrite, ARefusedChangeMarkerLeavesTheLabelWritten) {
    struct Family {
        const char* name;
        bool zovev;
        const char* setSize;
        const char* marker;
    };
    const Family families[] = {
        {"Java", false, "80 1A 00 00 04 03 02 00 05 00", "80 1B 00 00 12 10 10"},
        {"Zovev", true, "80 17 00 00 04 03 02 00 05 00", "80 1D 00 00 12 10 10"},
    };
    struct Case {
        const char* markerAnswer;  // nullptr: the transmission fails
        std::uint64_t code;
    };
    const Case cases[] = {{"90 00", 0}, {"69 82", 0}, {"6A 80", 0}, {"6F 00", 0}, {nullptr, 0x1005}};
    for (const Family& family : families) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(family.name) + " " + (c.markerAnswer ? c.markerAnswer : "lost"));
            ScriptedSender card;
            TestApplet applet(&card);
            if (family.zovev)
                applet.setError(new CErrorZovev);
            else
                applet.setError(new CErrorJava);
            // The file system is not what this shows: one that keeps the label in memory.
            struct LabelFile : IAppFS {
                void select(path_t path) override { selects.push_back(path); }
                void write(const bytes& data, unsigned short offset) override {
                    written = data;
                    writtenAt = offset;
                }
                std::vector<path_t> selects;
                bytes written;
                unsigned short writtenAt = 0xFFFF;
            };
            auto* files = new LabelFile;
            applet.setFs(files);
            IAppLabel* label = family.zovev ? new CLabelZovev(&applet) : new CLabelJava(&applet);
            applet.setLabel(label);

            card.expect(family.setSize, "90 00");
            if (c.markerAnswer) {
                card.expectPrefix(family.marker, c.markerAnswer);
            } else {
                card.responder = [](const bytes&) -> bytes { RaisePlain(0x1005); };
            }
            EXPECT_EQ(codeOf([&] { label->write(hex("48 65 6C 6C 6F")); }), c.code);
            EXPECT_EQ(card.pending(), 0u);
            EXPECT_EQ(files->written, hex("48 65 6C 6C 6F"));
            EXPECT_EQ(files->writtenAt, 0u);
            EXPECT_EQ(files->selects, (std::vector<path_t>{{0x0002}, {0x0002}}));
            ASSERT_EQ(card.exchanges.size(), 2u);
            EXPECT_EQ(hexOf(bytes(card.exchanges[1].command.begin(), card.exchanges[1].command.begin() + 7)),
                      family.marker);
            EXPECT_EQ(card.exchanges[1].command.size(), 23u);
        }
    }
}

}  // namespace
