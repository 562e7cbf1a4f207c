// libFuzzer target: a family's secure-messaging unwrap and command chaining (ZV_SM_FAMILY: PRO,
// Java/Zovev, Wardshell). The pack component runs with session keys set over answers from the
// input; the first byte chooses the command it protects.
#include "fuzz/answers.h"

using vuvozez::bytes;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    // Java and Zovev share the format and differ in the challenge instruction: the high bit picks one.
    std::uint8_t family = ZV_SM_FAMILY;
    if (family == zvfuzz::kJava && (data[0] & 0x80)) family = zvfuzz::kZovev;
    zvfuzz::AnswerSender sender(data + 1, size - 1);
    const auto applet = zvfuzz::familyApplet(family, &sender);
    vuvozez::IAppPack* pack = applet->pack();
    for (unsigned long slot = 1; slot <= 4; ++slot)
        pack->keySet(slot, bytes(24, static_cast<unsigned char>(0x10 * slot + 1)));

    static const bytes commands[] = {
        {0x00, 0xB0, 0x00, 0x00, 0x20},                          // a read with Le
        {0x00, 0x20, 0x00, 0x01, 0x04, 0x31, 0x32, 0x33, 0x34},  // a verification with data
        {0x00, 0xD6, 0x00, 0x10, 0x03, 0x01, 0x02, 0x03, 0x00},  // data and Le
        {0x00, 0xCA, 0x01, 0x83},                                // no data, no Le
    };
    const bytes& command = commands[data[0] % 4];
    bytes response(258);
    zvfuzz::tolerant([&] { pack->sm(command, response); });
    // A command over one short APDU for chaining, and the answer collected through GET RESPONSE.
    bytes longCommand = {0x00, 0xDA, 0x01, 0x6E, 0x00, 0x01, 0x2C};
    longCommand.insert(longCommand.end(), 300, 0xA5);
    zvfuzz::tolerant([&] { pack->chain(longCommand, response); });
    zvfuzz::tolerant([&] { pack->chain(commands[0], response); });
    return 0;
}
