// libFuzzer target: Wardshell file control parameters and DF names, through the file-system
// component's selects (card paths, the base directory, logical directories found by name) over
// answers from the input.
#include "fuzz/answers.h"
#include "token/appfs/fs_wardshell.h"

using vuvozez::bytes;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    (void)vuvozez::WardshellDecodeName(bytes(data, data + std::min<std::size_t>(size, 20)));
    zvfuzz::AnswerSender sender(data + 1, size - 1);
    const auto applet = zvfuzz::familyApplet(zvfuzz::kWardshell, &sender);
    auto* fs = static_cast<vuvozez::CFSWardshell*>(applet->fs());
    switch (data[0] % 4) {
        case 0: zvfuzz::tolerant([&] { fs->selectSimple({0x3F00, 0x3000}); }); break;
        case 1: zvfuzz::tolerant([&] { fs->select({0xCC01}); }); break;
        case 2: zvfuzz::tolerant([&] { fs->select({0xCC01, 0x0002}); }); break;
        default: zvfuzz::tolerant([&] { (void)fs->selectName({0xCC01, 0x0001}); }); break;
    }
    zvfuzz::tolerant([&] {
        const vuvozez::CFileInfo info = fs->info();
        bytes chunk(std::min<std::size_t>(info.size, 600));
        fs->read(chunk, 0);
    });
    zvfuzz::tolerant([&] { fs->select({0xCC01, 0x0003}); });
    return 0;
}
