/*
 * Reads PINs from the terminal or from a stream into Secret values that overwrite their bytes when
 * they go away. readLine does the reading on every path. readWithoutEcho wraps it in a
 * QuietTerminal, so echo is off only for that one read. readTerminal and readStream only choose
 * the descriptor and where the prompt goes. QuietTerminal shares quietFd and quietSaved with the
 * signal handler, so a signal that arrives during a read still restores the terminal before the
 * process ends.
 */
#include "tools/pin_entry.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <iterator>
#include <stdexcept>

namespace zvtool {

namespace {

// The longest PIN line accepted; a PIN has at most 64 characters.
constexpr std::size_t kMostLine = 256;

// The terminal whose echo is off, and its settings before, for the signal handler.
volatile sig_atomic_t quietFd = -1;
// Written before quietFd is set, so the handler never finds a valid descriptor paired with
// settings from an earlier terminal.
termios quietSaved;

constexpr int kRestoringSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// Restores the saved settings and writes the newline that the unechoed Enter never showed, then
// resets the signal to its default action and raises it again, so the process ends with that
// signal's own status.
extern "C" void restoreTerminalAndDie(int signalNumber) {
    const int fd = quietFd;
    if (fd >= 0) {
        ::tcsetattr(fd, TCSANOW, &quietSaved);
        const ssize_t ignored = ::write(fd, "\n", 1);
        (void)ignored;
    }
    ::signal(signalNumber, SIG_DFL);
    ::raise(signalNumber);
}

// Echo off on a terminal for as long as it lives, restored on every way out, signals included.
class QuietTerminal {
public:
    explicit QuietTerminal(int fd) : fd_(fd) {
        // When fd is not a terminal nothing changes and active_ stays false, so the destructor
        // does nothing and the read goes on with the terminal as it was.
        if (::tcgetattr(fd, &saved_) != 0) return;
        quietSaved = saved_;
        quietFd = fd;
        struct sigaction action {};
        action.sa_handler = restoreTerminalAndDie;
        sigemptyset(&action.sa_mask);
        for (std::size_t i = 0; i < std::size(kRestoringSignals); ++i)
            ::sigaction(kRestoringSignals[i], &action, &previous_[i]);
        termios quiet = saved_;
        // ECHONL is cleared too, so not even the newline is echoed; ICANON is kept on so line
        // editing works and fgetc sees whole lines.
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);
        quiet.c_lflag |= ICANON;
        ::tcsetattr(fd, TCSAFLUSH, &quiet);
        active_ = true;
    }
    ~QuietTerminal() {
        if (!active_) return;
        ::tcsetattr(fd_, TCSAFLUSH, &saved_);
        quietFd = -1;
        for (std::size_t i = 0; i < std::size(kRestoringSignals); ++i)
            ::sigaction(kRestoringSignals[i], &previous_[i], nullptr);
    }
    QuietTerminal(const QuietTerminal&) = delete;
    QuietTerminal& operator=(const QuietTerminal&) = delete;

private:
    int fd_;
    termios saved_{};
    struct sigaction previous_[std::size(kRestoringSignals)]{};
    bool active_ = false;
};

}  // namespace

// A short string is copied into the new object's own buffer by the move, so the source is wiped to
// leave no second copy of the PIN.
Secret::Secret(Secret&& other) noexcept : value_(std::move(other.value_)) { other.wipe(); }

Secret& Secret::operator=(Secret&& other) noexcept {
    if (this != &other) {
        wipe();
        value_ = std::move(other.value_);
        other.wipe();
    }
    return *this;
}

void Secret::wipe() {
    // OPENSSL_cleanse overwrites the bytes in a way the compiler may not drop, as it could a
    // memset just before clear.
    if (!value_.empty()) OPENSSL_cleanse(value_.data(), value_.size());
    value_.clear();
}

Secret PinSource::readLine(std::FILE* from) {
    std::string buffer;
    buffer.reserve(kMostLine);  // no reallocation, so no copy of the PIN is left behind
    int c;
    bool any = false;
    while ((c = std::fgetc(from)) != EOF) {
        any = true;
        if (c == '\n') break;
        // The check comes before push_back, so the size never passes the reserved kMostLine: the
        // 257th character throws after the bytes read so far are cleansed.
        if (buffer.size() == kMostLine) {
            OPENSSL_cleanse(buffer.data(), buffer.size());
            throw std::runtime_error("the PIN line is too long");
        }
        buffer.push_back(static_cast<char>(c));
    }
    // A line ended by "\r\n" loses its carriage return as well.
    if (!buffer.empty() && buffer.back() == '\r') buffer.pop_back();
    Secret line(std::move(buffer));
    // The buffer is already inside line here, so both throws wipe it; any tells an input that
    // ended with nothing read from an empty line.
    if (!any) throw std::runtime_error("no PIN: the input ended");
    if (line.empty()) throw std::runtime_error("no PIN: the line is empty");
    return line;
}

Secret PinSource::readWithoutEcho(int fd, std::FILE* from, std::FILE* promptTo, const std::string& prompt) {
    Secret pin;
    {
        QuietTerminal quiet(fd);
        std::fprintf(promptTo, "%s", prompt.c_str());
        std::fflush(promptTo);
        try {
            pin = readLine(from);
        } catch (...) {
            std::fprintf(promptTo, "\n");
            std::fflush(promptTo);
            throw;
        }
    }
    std::fprintf(promptTo, "\n");
    std::fflush(promptTo);
    return pin;
}

Secret PinSource::readTerminal(const std::string& prompt) {
    // /dev/tty is the process's terminal even when standard input and output are redirected;
    // O_NOCTTY keeps the open from making it the controlling terminal.
    const int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        throw std::runtime_error("no terminal to read the PIN from; give it on standard input with --pin-stdin");
    std::FILE* terminal = ::fdopen(fd, "r+");
    if (!terminal) {
        ::close(fd);
        throw std::runtime_error("cannot open the terminal");
    }
    try {
        Secret pin = readWithoutEcho(fd, terminal, terminal, prompt);
        // fclose also closes fd, so fd is closed on its own only when fdopen failed.
        std::fclose(terminal);
        return pin;
    } catch (...) {
        std::fclose(terminal);
        throw;
    }
}

// From standard input; at a terminal with a prompt on standard error and without echo.
Secret PinSource::readStream(const std::string& prompt) {
    const int fd = ::fileno(in_);
    if (fd >= 0 && ::isatty(fd)) return readWithoutEcho(fd, in_, stderr, prompt);
    return readLine(in_);
}

bool PinSource::interactive() const {
    if (!fromStream_) return true;
    const int fd = ::fileno(in_);
    return fd >= 0 && ::isatty(fd);
}

Secret PinSource::read(const std::string& prompt) { return fromStream_ ? readStream(prompt) : readTerminal(prompt); }

Secret PinSource::readNew(const std::string& prompt) {
    if (fromStream_) return readStream(prompt);
    Secret first = readTerminal(prompt);
    Secret again = readTerminal("Repeat the new PIN: ");
    // Both Secrets still wipe themselves when the exception leaves, so the two typed PINs are
    // cleansed whether or not they match.
    if (first.value() != again.value()) throw std::runtime_error("the two new PINs differ");
    return first;
}

}  // namespace zvtool
