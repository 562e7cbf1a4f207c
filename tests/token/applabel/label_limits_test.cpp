// Every label component refuses a label longer than 32 bytes before it sends anything; the GOST and
// DataStore commands, which carry the length in one byte, included.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "tests/token/scripted_sender.h"
#include "token/app_error.h"
#include "token/appfs/fs_pro.h"
#include "token/applabel/label_datastore.h"
#include "token/applabel/label_gost.h"
#include "token/applabel/label_java.h"
#include "token/applabel/label_pro.h"
#include "token/applabel/label_r2.h"
#include "token/applabel/label_wardshell.h"
#include "token/applabel/label_zovev.h"

using namespace vuvozez;
using zvtest::codeOf;
using zvtest::ScriptedSender;
using zvtest::TestApplet;

namespace {

struct Family {
    const char* name;
    std::function<IAppLabel*(IApplet*)> make;
    int encoding;
};

const Family kFamilies[] = {
    {"PRO", [](IApplet* a) { return new CLabelPro(a); }, ENCODING_UTF8},
    {"Java", [](IApplet* a) { return new CLabelJava(a); }, ENCODING_UTF8},
    {"Zovev", [](IApplet* a) { return new CLabelZovev(a); }, ENCODING_UTF8},
    {"GOST", [](IApplet* a) { return new CLabelGost(a); }, ENCODING_MULTIBYTE},
    {"DataStore", [](IApplet* a) { return new CLabelDataStore(a); }, ENCODING_UTF8},
    {"Wardshell", [](IApplet* a) { return new CLabelWardshell(a); }, ENCODING_MULTIBYTE},
    {"R2", [](IApplet* a) { return new CLabelR2(a); }, ENCODING_MULTIBYTE},
};

TEST(LabelLimits, LongerThan32BytesIsRefusedBeforeAnyCommand) {
    for (const Family& family : kFamilies) {
        SCOPED_TRACE(family.name);
        ScriptedSender card;
        TestApplet applet(&card);
        applet.setError(new IAppError);
        // A file system that knows the card, so that a component that went ahead would send.
        applet.setFs(new CFSPro(&applet));
        applet.setInfo(new zvtest::FixedFipsInfo(false));
        IAppLabel* label = family.make(&applet);
        applet.setLabel(label);
        EXPECT_EQ(label->encoding(), family.encoding);
        // 33 bytes; 256 would wrap a one-byte length.
        for (std::size_t length : {33u, 256u, 300u}) {
            EXPECT_EQ(codeOf([&] { label->write(bytes(length, 0x41)); }), 0x6B00u) << length;
        }
        EXPECT_TRUE(card.exchanges.empty());
    }
}

TEST(LabelLimits, ProRefusesWhenEitherCopyIsTooLong) {
    // 17 two-byte characters: 34 bytes of UTF-8, although the text has 17 characters.
    bytes label;
    for (int i = 0; i < 17; ++i) label.insert(label.end(), {0xC3, 0xA9});
    ScriptedSender card;
    TestApplet applet(&card);
    applet.setError(new IAppError);
    applet.setFs(new CFSPro(&applet));
    applet.setInfo(new zvtest::FixedFipsInfo(false));
    CLabelPro component(&applet);
    EXPECT_EQ(codeOf([&] { component.write(label); }), 0x6B00u);
    // Text that is not UTF-8 cannot be put into the host's set.
    EXPECT_EQ(codeOf([&] { component.write({0xC3, 0x28}); }), 0x6281u);
    EXPECT_TRUE(card.exchanges.empty());
}

}  // namespace
