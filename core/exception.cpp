/*
 * Throws the library's exceptions from a code and a wide message, stamped with the fixed build
 * date, and defines the trace-scope texts.
 */
#include "core/exception.h"

namespace vuvozez {

const std::wstring CTraceScope::enter_msg = L"Scope enter: ";
const std::wstring CTraceScope::exit_msg = L"Scope exit: ";

const char* buildDate() { return "Jan  1 2026"; }

void ExternalRaise(unsigned short code, const std::wstring& message, unsigned long line) {
    std::string narrow;
    narrow.reserve(message.size());
    // Each wide character keeps only its low byte, so ASCII source names pass through unchanged.
    for (wchar_t c : message) narrow.push_back(static_cast<char>(static_cast<unsigned char>(c & 0xFF)));
    throw CSCardException(code, std::move(narrow), buildDate(), line);
}

void RaisePlain(std::uint64_t code) { throw CAException(code, std::string(), std::string(), 0); }

}  // namespace vuvozez
