#pragma once
// PINs come from the terminal, read without echo, or one per line from standard input
// (--pin-stdin; read without echo after a prompt when standard input is a terminal). Never from
// the command line, never printed. While echo is off, SIGINT, SIGTERM, SIGHUP and SIGQUIT give
// the terminal its settings back before the signal ends the program.
#include <cstdio>
#include <string>

namespace zvtool {

// A string that wipes its bytes when it goes away.
class Secret {
public:
    Secret() = default;
    explicit Secret(std::string value) : value_(std::move(value)) {}
    Secret(Secret&& other) noexcept;
    Secret& operator=(Secret&& other) noexcept;
    Secret(const Secret&) = delete;
    Secret& operator=(const Secret&) = delete;
    ~Secret() { wipe(); }

    const std::string& value() const { return value_; }
    bool empty() const { return value_.empty(); }
    void wipe();

private:
    std::string value_;
};

class PinSource {
public:
    // fromStream: read lines from in (standard input) instead of the terminal.
    PinSource(bool fromStream, std::FILE* in = stdin) : fromStream_(fromStream), in_(in) {}

    // One PIN. Throws std::runtime_error when none can be read (no terminal, end of input, an
    // empty line); the message says how to give one.
    Secret read(const std::string& prompt);
    // A new PIN: on the terminal typed twice and compared; from the stream read once.
    Secret readNew(const std::string& prompt);
    // Whether a person is asked (a terminal, with a prompt), not a stream read.
    bool interactive() const;

private:
    Secret readLine(std::FILE* from);
    Secret readTerminal(const std::string& prompt);
    Secret readStream(const std::string& prompt);
    // Reads a line from a terminal with echo off, the prompt written to promptTo.
    Secret readWithoutEcho(int fd, std::FILE* from, std::FILE* promptTo, const std::string& prompt);

    bool fromStream_;
    std::FILE* in_;
};

}  // namespace zvtool
