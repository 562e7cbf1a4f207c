// libFuzzer target: file control information of PRO and Java/Zovev select answers, as pure parsers
// of the whole input and through the file-system components' select over answers from the input.
#include "fuzz/answers.h"
#include "token/appfs/fs_java.h"
#include "token/appfs/fs_pro.h"

using vuvozez::bytes;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const bytes whole(data + 1, data + size);
    zvfuzz::tolerant([&] { (void)vuvozez::ProParseFci(whole, 0x81); });
    zvfuzz::tolerant([&] { (void)vuvozez::ProParseFci(whole, 0x80); });
    zvfuzz::tolerant([&] { (void)vuvozez::JavaParseSelect(whole); });

    static const std::uint8_t families[] = {zvfuzz::kPro, zvfuzz::kPro4, zvfuzz::kJava, zvfuzz::kZovev};
    zvfuzz::AnswerSender sender(data + 1, size - 1);
    const auto applet = zvfuzz::familyApplet(families[data[0] % 4], &sender);
    vuvozez::IAppFS* fs = applet->fs();
    zvfuzz::tolerant([&] { fs->select({0x3F00}); });
    zvfuzz::tolerant([&] { (void)fs->info(); });
    zvfuzz::tolerant([&] { fs->select({0xCC01, 0x0001}); });
    zvfuzz::tolerant([&] {
        const vuvozez::CFileInfo info = fs->info();
        bytes chunk(std::min<std::size_t>(info.size, 600));
        fs->read(chunk, 0);
    });
    return 0;
}
