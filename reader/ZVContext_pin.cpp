// Login, logout, PIN change and PIN lengths of a context.
#include "reader/ZVContext.h"

std::uint32_t TZorvikContext::login(void*) { return SUPERR_UNEXPECTED; }
std::uint32_t TZorvikContext::logout() { return SUPERR_UNEXPECTED; }
std::uint32_t TZorvikContext::chng_pin(const std::string&) { return SUPERR_UNEXPECTED; }

std::uint32_t TZorvikContext::get_password_info(void* record) {
    hostrec::setU64(record, 16, 64);
    hostrec::setU64(record, 24, 4);
    return 0;
}
