// libFuzzer target: the key and label components over card answers from the input: the label read,
// the key containers' listing (attribute files and certificates), the selection of the first
// container (key information), and a decipher below its modulus. The first byte chooses the family.
#include "fuzz/answers.h"

using vuvozez::bytes;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::uint8_t family = data[0] % zvfuzz::kFamilyCount;
    zvfuzz::AnswerSender sender(data + 1, size - 1);
    const auto applet = zvfuzz::familyApplet(family, &sender);
    zvfuzz::tolerant([&] { (void)applet->label()->read(); });
    vuvozez::IAppCrypto* crypto = applet->crypto();
    std::vector<std::vector<unsigned short>> paths;
    zvfuzz::tolerant([&] { paths = crypto->list(0); });
    if (paths.empty()) return 0;
    zvfuzz::tolerant([&] { crypto->select(paths.front()); });
    bytes cryptogram;
    zvfuzz::tolerant([&] { cryptogram = crypto->info().modulus; });
    // One below the modulus where it can be: a cryptogram the component sends to the card.
    for (auto byte = cryptogram.rbegin(); byte != cryptogram.rend(); ++byte) {
        if (*byte != 0) {
            --*byte;
            break;
        }
        *byte = 0xFF;
    }
    zvfuzz::tolerant([&] { (void)crypto->decrypt(cryptogram); });
    return 0;
}
