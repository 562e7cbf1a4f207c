/*
 * Answers PRO token-information queries over two channels. APDUs sent through ExchangeData give
 * the random bytes, the version, the default id and the memory figures. Reader control through the
 * applet's sender gives the configuration record and the basic-information block. readCfg is the
 * one reader of the configuration and feeds both isFips and color, but only isFips keeps its
 * answer, in fipsState_.
 */
#include "token/appinfo/info_pro.h"

#include "token/card_exchange.h"

namespace vuvozez {

namespace {
const wchar_t kSource[] = L"../token/appinfo/info_pro.cpp";
const wchar_t kInternalSource[] = L"../token/appinfo/../vuvozez.internal.h";
// For example, count 500 gives random commands with c = 240, 240 and then 20.
const std::size_t kRandomChunk = 240;
const bytes kConfigurationRequest = {0x01, 0x00, 0x00, 0x00, 0xC0, 0xAA, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00};
}  // namespace

bytes CInfoPro::rnd(unsigned long count) {
    return randomInChunks(count, kRandomChunk, [](std::size_t chunk) {
        return bytes{0x00, 0x84, 0x00, 0x00, static_cast<unsigned char>(chunk)};
    });
}

ISender* CInfoPro::controlSender() {
    // The applet is checked before its sender is asked for, so a missing applet raises 0xFACE
    // here.
    if (!applet_) ExternalRaise(0xFACE, kInternalSource, __LINE__);
    return applet_->sender();
}

bytes CInfoPro::readCfg() {
    bytes out;
    controlSender()->control(kControlCode, kConfigurationRequest, out);
    // Both callers index out[0] and out[1], so a shorter answer is refused here.
    if (out.size() < 2) ExternalRaise(0x6281, kSource, __LINE__);
    return out;
}

bool CInfoPro::isFips() {
    if (fipsState_ == 16) {
        controlSender();  // a missing applet or sender is not "no reader control"
        bytes configuration;
        try {
            configuration = readCfg();
        } catch (const CAException& failure) {
            // Only 0xFACE becomes a cached false. Any other code is rethrown with fipsState_ still
            // 16, so the next call tries again.
            if (failure.rawCode() != 0xFACE) throw;
            // Reader control not supported: no FIPS personality on this sender.
            fipsState_ = 0;
            return false;
        }
        // Only bit 0x01 counts; for example, out[0] = 0x03 stores 255, and 0x02 stores 0.
        fipsState_ = (configuration[0] & 0x01) ? 255 : 0;
    }
    return fipsState_ == 255;
}

// The configuration is read again on every call, and readCfg has already ensured that index 1
// exists.
unsigned char CInfoPro::color() { return readCfg()[1]; }

bytes CInfoPro::version(unsigned char) {
    const bytes data = ExchangeData(applet_, {0x00, 0xCA, 0x01, 0x82, 0x00});
    if (data.size() < 2) ExternalRaise(0x6281, kSource, __LINE__);
    return bytes(data.begin(), data.begin() + 2);
}

bytes CInfoPro::id(unsigned char kind) {
    if (kind == 1) {
        bytes out;
        controlSender()->control(kControlCode, {0x02, 0x00, 0x00, 0x00}, out);
        if (out.size() != 8) ExternalRaise(0x6281, kSource, __LINE__);
        // out[4] to out[7] come back reversed; for example, 11 22 33 44 gives 44 33 22 11.
        return bytes{out[7], out[6], out[5], out[4]};
    }
    const bytes data = ExchangeData(applet_, {0x00, 0xCA, 0x01, 0x81, 0x00});
    if (data.size() < 16) ExternalRaise(0x6281, kSource, __LINE__);
    // Six bytes, data[10] to data[15], which is why 16 data bytes are required.
    return bytes(data.begin() + 10, data.begin() + 16);
}

std::uint32_t CInfoPro::memoryFree() {
    if (!applet_) ExternalRaise(0xFACE, kInternalSource, __LINE__);
    applet_->fs()->select(path_t());
    const bytes data = ExchangeData(applet_, {0x00, 0xCA, 0x01, 0x8A, 0x00});
    if (data.size() != 2) ExternalRaise(0x6281, kSource, __LINE__);
    // For example, data 01 F4 gives 0x01F4 = 500.
    return (std::uint32_t(data[0]) << 8) | data[1];
}

std::uint32_t CInfoPro::memoryTotal() {
    if (!applet_) ExternalRaise(0xFACE, kInternalSource, __LINE__);
    applet_->fs()->select(path_t());
    const bytes data = ExchangeData(applet_, {0x00, 0xCA, 0x01, 0x89, 0x00});
    if (data.size() <= 3) ExternalRaise(0x6281, kSource, __LINE__);
    // Bytes 0 and 1 are ignored; for example, data[2..3] = 00 40 gives 64 * 1024 = 65536.
    return ((std::uint32_t(data[2]) << 8) | data[3]) * 1024;
}

}  // namespace vuvozez
