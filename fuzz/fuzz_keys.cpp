// libFuzzer target: the key and label components over card answers from the input: the label read,
// the key containers' listing (attribute files and certificates), the selection of the first
// container (key information), and a decipher below its modulus. The first byte chooses the family.
#include "fuzz/answers.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::uint8_t family = data[0] % zvfuzz::kFamilyCount;
    zvfuzz::AnswerSender sender(data + 1, size - 1);
    const auto applet = zvfuzz::familyApplet(family, &sender);
    zvfuzz::keySteps(*applet);
    return 0;
}
