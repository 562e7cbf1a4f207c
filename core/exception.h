#pragma once
// Exceptions that carry every failure inside the token library.

#include <cstdint>
#include <string>

namespace vuvozez {

// Root of every failure raised inside the token library.
class CAException {
public:
    CAException(std::uint64_t code, std::string file, std::string date, std::uint64_t line)
        : code_(code), file_(std::move(file)), date_(std::move(date)), line_(line) {}
    virtual ~CAException() = default;

    std::uint64_t rawCode() const { return code_; }
    const std::string& file() const { return file_; }
    const std::string& date() const { return date_; }
    std::uint64_t line() const { return line_; }

private:
    std::uint64_t code_;
    std::string file_;
    std::string date_;
    std::uint64_t line_;
};

class IException {
public:
    virtual ~IException() = default;
    virtual unsigned short code() const = 0;
};

// Failure of a card operation: a status word or a module code.
class CSCardException : public IException, public CAException {
public:
    CSCardException(std::uint64_t code, std::string file, std::string date, std::uint64_t line)
        : CAException(code, std::move(file), std::move(date), line) {}
    unsigned short code() const override { return static_cast<unsigned short>(rawCode() & 0xFFFF); }
};

// The fixed build stamp recorded in every exception.
const char* buildDate();

// Throws a CSCardException with the given code; `message` names the raising source file.
[[noreturn]] void ExternalRaise(unsigned short code, const std::wstring& message, unsigned long line);

// Throws a plain CAException with empty file and date and line 0 (sender failures).
[[noreturn]] void RaisePlain(std::uint64_t code);

// Texts of a trace scope's entry and exit lines.
class CTraceScope {
public:
    static const std::wstring enter_msg;
    static const std::wstring exit_msg;
};

// Writes "where: message" to the trace when it is on at that level (1 calls, 2 APDUs, 3 data;
// core/trace.h).
void ExternalTrace(const std::wstring& message, unsigned long level, const std::wstring& where);

}  // namespace vuvozez
