// libFuzzer target: every family's directory and file listings: the pure parsers of list answers
// over the whole input, then the family's file-system listing over answers from the input. The
// first byte chooses the family.
#include "fuzz/answers.h"
#include "token/appfs/fs_datastore.h"
#include "token/appfs/fs_gost.h"
#include "token/appfs/fs_java.h"
#include "token/appfs/fs_pro.h"

using vuvozez::bytes;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::uint8_t family = data[0] % zvfuzz::kFamilyCount;
    const bytes whole(data + 1, data + size);
    switch (family) {
        case zvfuzz::kPro:
        case zvfuzz::kPro4:
        case zvfuzz::kPro4Fips: zvfuzz::tolerant([&] { (void)vuvozez::ProParseListing(whole); }); break;
        case zvfuzz::kJava:
        case zvfuzz::kZovev: zvfuzz::tolerant([&] { (void)vuvozez::JavaParseListPage(whole); }); break;
        case zvfuzz::kGost:
            zvfuzz::tolerant([&] { (void)vuvozez::GostParseObjectList(whole); });
            zvfuzz::tolerant([&] { (void)vuvozez::GostParseAttributes(whole); });
            break;
        case zvfuzz::kDataStore: zvfuzz::tolerant([&] { (void)vuvozez::DataStoreParseList(whole); }); break;
        default: break;
    }
    zvfuzz::AnswerSender sender(data + 1, size - 1);
    const auto applet = zvfuzz::familyApplet(family, &sender);
    vuvozez::IAppFS* fs = applet->fs();
    zvfuzz::tolerant([&] { fs->select({0xCC01}); });
    zvfuzz::tolerant([&] { (void)fs->list(2); });
    zvfuzz::tolerant([&] { (void)fs->list(1); });
    return 0;
}
