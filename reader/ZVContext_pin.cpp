// Login, logout, PIN change and PIN lengths of a context.
#include <cstring>

#include "reader/ZVContext.h"
#include "token/conv.h"
#include "token/secret.h"

using vuvozez::bytes;
using vuvozez::CAException;

namespace {

std::uint32_t triesLeft(std::uint64_t status) { return static_cast<std::uint32_t>((status >> 32) & 0xFF); }

// The PIN of a login record: its characters up to the terminating zero or up to the stated length,
// whichever comes first, so that a host string not terminated within its length is never read past.
vuvozez::SecretString recordPin(void* record) {
    const char* text = static_cast<const char*>(hostrec::ptr(record, 16));
    vuvozez::SecretString pin;
    pin.assign(text, strnlen(text, hostrec::u64(record, 8)));
    return pin;
}

}  // namespace

std::uint32_t TZorvikContext::login(void* record) {
    return guard([&]() -> std::uint32_t {
        if (!token_) return SUPERR_UNEXPECTED;
        const vuvozez::SecretString pin = record ? recordPin(record) : vuvozez::SecretString(pin_);
        vuvozez::IAppPin* component = token_->pin();
        try {
            component->select(component->pathUser());
            const vuvozez::SecretBytes encoded = vuvozez::IConvert::string_to_bytes(pin, component->encoding());
            component->login(encoded);
        } catch (const CAException& e) {
            if (record) {
                try {
                    hostrec::setU32(record, 24, triesLeft(component->info()));
                } catch (...) {
                    // The tries left could not be read; the login's own failure is the answer.
                }
            }
            const std::uint64_t code = e.rawCode() & 0xFFFF;
            // A replayed PIN that the card refuses is forgotten, so replays never spend the user's tries.
            if (!record && (code == 0x6300 || code == 0x6983)) forgetPin();
            if (code == 0x6900) return SUPERR_NO_PIN;
            return ZORVIKERR_TO_SUPERR(static_cast<std::int64_t>(e.rawCode()));
        }
        if (record) {
            forgetPin();
            pin_ = pin;
            hostrec::setU32(record, 24, triesLeft(component->info()));
        }
        return 0;
    });
}

std::uint32_t TZorvikContext::logout() {
    return guard([&]() -> std::uint32_t {
        if (!token_) return SUPERR_UNEXPECTED;
        token_->pin()->logout();
        forgetPin();
        return 0;
    });
}

std::uint32_t TZorvikContext::chng_pin(const std::string& newPin) {
    return guard([&]() -> std::uint32_t {
        // No login since connect (or ever) or since logout: nothing to change, nothing sent.
        if (pin_.empty() || newPin.empty()) return SUPERR_WRONG_PIN;
        if (!token_) return SUPERR_UNEXPECTED;
        vuvozez::IAppPin* component = token_->pin();
        component->select(component->pathUser());
        const vuvozez::SecretBytes encoded = vuvozez::IConvert::string_to_bytes(newPin, component->encoding());
        component->change(encoded);
        forgetPin();
        pin_ = newPin;
        return 0;
    });
}

std::uint32_t TZorvikContext::get_password_info(void* record) {
    hostrec::setU64(record, 16, 64);
    hostrec::setU64(record, 24, 4);
    return 0;
}
