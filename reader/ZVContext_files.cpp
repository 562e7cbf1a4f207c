// Container folders and files of a context.
#include "reader/ZVContext.h"

std::uint32_t TZorvikContext::open_folder(void*) { return SUPERR_UNEXPECTED; }
std::uint32_t TZorvikContext::close_folder() { return SUPERR_UNEXPECTED; }
std::uint32_t TZorvikContext::open_file(void*) { return SUPERR_UNEXPECTED; }
std::uint32_t TZorvikContext::close_file() { return SUPERR_UNEXPECTED; }
std::uint32_t TZorvikContext::delete_file(void*) { return SUPERR_UNEXPECTED; }
std::uint32_t TZorvikContext::read_file(void*) { return SUPERR_UNEXPECTED; }
std::uint32_t TZorvikContext::write_file(void*) { return SUPERR_UNEXPECTED; }
std::uint32_t TZorvikContext::chng_fsize(void*) { return SUPERR_UNEXPECTED; }
std::uint32_t TZorvikContext::get_fsize(void*) { return SUPERR_UNEXPECTED; }
