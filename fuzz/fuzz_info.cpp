// libFuzzer target: status and configuration records: each family's opening dialogue (the
// applet's own records read when it is built), then its information and PIN state answers. The
// first byte chooses the family; the answers follow.
#include "fuzz/answers.h"
#include "token/token_type.h"

using vuvozez::bytes;

namespace {

// The ATR that makes the catalogue build the family (PRO and R2 are recognised by it).
bytes atrOf(std::uint8_t family) {
    using vuvozez::TTokenType;
    const bool pro42 = family == zvfuzz::kPro4 || family == zvfuzz::kPro4Fips;
    const TTokenType& type = family == zvfuzz::kPro  ? TTokenType::TCorvanePro32
                             : pro42                 ? TTokenType::TCorvanePro42
                             : family == zvfuzz::kR2 ? TTokenType::TCorvaneR2
                                                     : TTokenType::TCorvaneJava10;
    return bytes(type.atr, type.atr + type.atrLength);
}

class AtrAnswerSender : public zvfuzz::AnswerSender {
public:
    AtrAnswerSender(const std::uint8_t* data, std::size_t size, bytes atr)
        : AnswerSender(data, size), atr_(std::move(atr)) {}
    bytes atr() override { return atr_; }

private:
    bytes atr_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::uint8_t family = data[0] % zvfuzz::kFamilyCount;
    AtrAnswerSender sender(data + 1, size - 1, atrOf(family));
    zvfuzz::tolerant([&] { (void)vuvozez::AppletCreate(zvfuzz::familyAppletId(family), &sender); });
    const auto applet = zvfuzz::familyApplet(family, &sender);
    vuvozez::IAppInfo* info = applet->info();
    zvfuzz::tolerant([&] { (void)info->isFips(); });
    for (unsigned char kind = 0; kind < 3; ++kind) {
        zvfuzz::tolerant([&] { (void)info->version(kind); });
        zvfuzz::tolerant([&] { (void)info->id(kind); });
        zvfuzz::tolerant([&] { (void)info->value(kind); });
    }
    zvfuzz::tolerant([&] { (void)info->color(); });
    zvfuzz::tolerant([&] { (void)info->memoryFree(); });
    zvfuzz::tolerant([&] { (void)info->memoryTotal(); });
    zvfuzz::tolerant([&] { (void)info->rnd(40); });
    zvfuzz::tolerant([&] { (void)applet->pin()->info(); });
    return 0;
}
