// libFuzzer target: a family's secure-messaging unwrap and command chaining (ZV_SM_FAMILY: PRO,
// Java/Zovev, Wardshell). The pack component runs with session keys set over answers from the
// input. The first byte chooses the command it protects (low bits), Zovev instead of Java (0x80),
// and whether the harness gives PRO and Java answers the MAC they need (0x40), so that the fuzzed
// items behind the MAC reach the decryption and its checks.
#include <algorithm>

#include "crypto/derive.h"
#include "fuzz/answers.h"
#include "token/apppack/pack_java.h"
#include "token/apppack/pack_pro.h"
#include "token/tlv.h"

using vuvozez::bytes;

namespace {

bytes keyOf(unsigned long slot) { return bytes(24, static_cast<unsigned char>(0x10 * slot + 1)); }

// PRO answers: the 8E item receives the retail MAC over the command header and the 87 item.
class ProMacSender : public zvfuzz::AnswerSender {
public:
    using AnswerSender::AnswerSender;
    void send(const bytes& command, bytes& response) override {
        AnswerSender::send(command, response);
        if (response.size() < 2 || command.size() < 4) return;
        const std::size_t end = response.size() - 2;
        vuvozez::CTlvItem d87, d8e;
        try {
            d87 = vuvozez::TlvFind(response, 0, end, 0x87);
            d8e = vuvozez::TlvFind(response, 0, end, 0x8E);
        } catch (...) {
            return;
        }
        if (!d87.found || !d8e.found || d8e.length != 8 || d87.length > 0xFF) return;
        bytes input(command.begin(), command.begin() + 4);
        input.insert(input.end(), 4, 0x00);
        input.push_back(0x87);
        input.push_back(static_cast<unsigned char>(d87.length));
        input.insert(input.end(), response.begin() + d87.begin, response.begin() + d87.end());
        bytes mac;
        vuvozez::crypto_sm_mac_pro(keyOf(vuvozez::PRO_SLOT_MAC), input, mac);
        std::copy(mac.begin(), mac.end(), response.begin() + d8e.begin);
    }
};

// A Java answer (R, 0D 08 MAC, SW1 SW2) given the MAC over R, the host random number and SW1 SW2.
bytes withJavaMac(bytes answer, const bytes& hostRandom) {
    if (answer.size() < 12) return answer;
    bytes input(answer.begin(), answer.end() - 12);
    input.insert(input.end(), hostRandom.begin(), hostRandom.end());
    input.insert(input.end(), answer.end() - 2, answer.end());
    input.push_back(0x0D);
    input.push_back(0x08);
    bytes mac;
    vuvozez::crypto_sm_mac(keyOf(vuvozez::JAVA_SLOT_RESPONSE_MAC), input, mac);
    if (mac.size() == 8) std::copy(mac.begin(), mac.end(), answer.end() - 10);
    return answer;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    std::uint8_t family = ZV_SM_FAMILY;
    if (family == zvfuzz::kJava && (data[0] & 0x80)) family = zvfuzz::kZovev;
    const bool fixMac = (data[0] & 0x40) != 0;

    // Java's unwrap on its own, over the whole input as one answer.
    if (family == zvfuzz::kJava || family == zvfuzz::kZovev) {
        const bytes hostRandom(8, 0x5A);
        bytes answer(data + 1, data + size);
        if (fixMac) answer = withJavaMac(answer, hostRandom);
        zvfuzz::tolerant([&] {
            (void)vuvozez::JavaSmUnwrap(answer, keyOf(vuvozez::JAVA_SLOT_RESPONSE_ENC),
                                        keyOf(vuvozez::JAVA_SLOT_RESPONSE_MAC), hostRandom);
        });
    }

    std::unique_ptr<zvfuzz::AnswerSender> sender;
    if (family == zvfuzz::kPro && fixMac)
        sender = std::make_unique<ProMacSender>(data + 1, size - 1);
    else
        sender = std::make_unique<zvfuzz::AnswerSender>(data + 1, size - 1);
    const auto applet = zvfuzz::familyApplet(family, sender.get());
    vuvozez::IAppPack* pack = applet->pack();
    for (unsigned long slot = 1; slot <= 4; ++slot) pack->keySet(slot, keyOf(slot));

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
