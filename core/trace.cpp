/*
 * Runtime tracing. TraceStart reads settings from ZV_TRACE or a config file, and TraceConfigure
 * opens the chosen sink under a lock before publishing the level in an atomic. TraceWrite and
 * ExternalTrace check that level before formatting or locking, then send one line to standard
 * error, a file or syslog. Destination and descriptor change only under the lock. Configure and
 * write both restore errno, so tracing leaves the caller's error state alone.
 */
#include "core/trace.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <type_traits>

#include "core/exception.h"

#ifndef ZV_TRACE_CONFIG_FILE
// Used when ZV_TRACE is unset and ZV_TRACE_CONFIG is unset or empty. It can be replaced at build
// time.
#define ZV_TRACE_CONFIG_FILE "/etc/librdrtarvisk.conf"
#endif

namespace vuvozez {

namespace trace_detail {
// 0 is off. Only TraceConfigure writes it, and only after the sink is ready.
std::atomic<int> level{0};
}

namespace {

// The open destination; changed and written only under the lock.
struct Sink {
    std::mutex lock;
    TraceDestination destination = TraceDestination::StandardError;
    // -1 when nothing is open. Only a descriptor opened for File is ever closed, so standard error
    // stays open.
    int descriptor = -1;
    bool mayRaiseSigpipe = false;  // a pipe, socket or terminal: a write may raise SIGPIPE
};

// Initialised at load and never torn down (its destructor does nothing), so that a host thread may
// still trace while the process exits, and nothing is left behind when the host unloads the module.
static_assert(std::is_trivially_destructible<Sink>::value, "the sink outlives every trace");
// A function-local static, built on first use.
Sink& sink() {
    static Sink instance;
    return instance;
}

// Only ASCII letters change, whatever the locale.
std::string lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return text;
}

// Also strips CR, so config files with CRLF endings parse. An all-blank text gives an empty
// string.
std::string trim(const std::string& text) {
    const std::size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) return std::string();
    const std::size_t last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// Accepts a name or a digit in any case. For example, " APDU " and "2" both give Apdu. On failure
// the level is left untouched.
bool parseLevel(const std::string& text, TraceLevel& level) {
    static const struct {
        const char* name;
        const char* number;
        TraceLevel level;
    } levels[] = {{"off", "0", TraceLevel::Off},
                  {"calls", "1", TraceLevel::Calls},
                  {"apdu", "2", TraceLevel::Apdu},
                  {"data", "3", TraceLevel::Data}};
    const std::string name = lower(trim(text));
    for (const auto& candidate : levels)
        if (name == candidate.name || name == candidate.number) {
            level = candidate.level;
            return true;
        }
    return false;
}

// "stderr" and "syslog" match in any case. A file path must be absolute and keeps its case.
// Anything else is rejected.
bool parseDestination(const std::string& text, TraceSettings& settings) {
    const std::string value = trim(text);
    if (lower(value) == "stderr") {
        settings.destination = TraceDestination::StandardError;
        settings.path.clear();
    } else if (lower(value) == "syslog") {
        settings.destination = TraceDestination::Syslog;
        settings.path.clear();
    } else if (!value.empty() && value[0] == '/') {
        settings.destination = TraceDestination::File;
        settings.path = value;
    } else {
        return false;
    }
    return true;
}

// The configuration file's text, at most 64 KiB; empty when it cannot be read.
std::string readConfig(const char* path) {
    std::string text;
    const int descriptor = ::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (descriptor < 0) return text;
    char buffer[4096];
    while (text.size() < 65536) {
        const ssize_t got = ::read(descriptor, buffer, sizeof buffer);
        // Retries when interrupted. A return of 0 (end of file) or an error ends the read.
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(descriptor);
    return text;
}

// Opens the trace file for appending, readable by its owner only. A file that already exists
// with wider permissions is narrowed where this process owns it.
int openTraceFile(const std::string& path) {
    // O_NOFOLLOW refuses a symbolic link as the last component, and O_APPEND keeps each write at
    // the end. The 0600 mode applies only when the file is created.
    const int descriptor =
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, S_IRUSR | S_IWUSR);
    if (descriptor < 0) return -1;
    struct stat status;
    // Only a regular file owned by the effective user with any group or other bits set is
    // narrowed. A failed fchmod is ignored.
    if (::fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode) && (status.st_mode & 077) != 0 &&
        status.st_uid == ::geteuid())
        (void)::fchmod(descriptor, S_IRUSR | S_IWUSR);
    return descriptor;
}

bool mayRaiseSigpipe(int descriptor) {
    struct stat status;
    // A failed fstat counts as a possible SIGPIPE. Regular files never raise one.
    return ::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode);
}

// Writes the whole text; false when the descriptor refuses it. SIGPIPE, which a closed pipe
// would raise and which kills a host that does not handle it, is held back and taken again.
bool writeAll(int descriptor, const std::string& text, bool guardSigpipe) {
    sigset_t pipeSignal, previous;
    bool pipeWasPending = false;
    if (guardSigpipe) {
        sigemptyset(&pipeSignal);
        sigaddset(&pipeSignal, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
        sigset_t pending;
        sigemptyset(&pending);
        // Records whether a SIGPIPE was already pending, so a signal that belongs elsewhere is not
        // consumed below.
        pipeWasPending = sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE);
    }
    bool written = true;
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t count = ::write(descriptor, text.data() + done, text.size() - done);
        if (count < 0 && errno == EINTR) continue;
        // A zero-byte write is treated as failure, so the loop cannot spin forever.
        if (count <= 0) {
            written = false;
            break;
        }
        done += static_cast<std::size_t>(count);
    }
    if (guardSigpipe) {
        // Only a failure with EPIPE raised a new SIGPIPE. It is taken with a zero timeout, retried
        // when interrupted, before the old mask would deliver it.
        if (!written && errno == EPIPE && !pipeWasPending) {
            const timespec noWait = {0, 0};
            while (sigtimedwait(&pipeSignal, nullptr, &noWait) < 0 && errno == EINTR) {}
        }
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    }
    return written;
}

// "2026-12-13T10:57:01.123456Z [pid:tid] "
std::string linePrefix() {
    timespec now;
    // UTC with microseconds, plus the process id and the kernel thread id.
    clock_gettime(CLOCK_REALTIME, &now);
    struct tm utc;
    gmtime_r(&now.tv_sec, &utc);
    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%06ldZ [%ld:%ld] ", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, now.tv_nsec / 1000,
                  static_cast<long>(::getpid()), static_cast<long>(::syscall(SYS_gettid)));
    return text;
}

// One code point as UTF-8. For example, U+00E9 is below 0x800 and gives 0xC0|3 = 0xC3, then
// 0x80|0x29 = 0xA9. Values from 0x110000 up become '?'.
void appendUtf8(std::string& out, wchar_t character) {
    const std::uint32_t c = static_cast<std::uint32_t>(character);
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x110000) {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back('?');
    }
}

}  // namespace

// The level comes before the first colon, and an optional destination comes after it.
// "data:/tmp/zv.log" traces data to that file, "2" gives Apdu with the default destination, and
// "apdu:" fails. Settings are written only when everything parses.
bool ParseTraceSetting(const std::string& text, TraceSettings& settings) {
    TraceSettings parsed;
    const std::size_t colon = text.find(':');
    if (!parseLevel(text.substr(0, colon), parsed.level)) return false;
    if (colon != std::string::npos && !parseDestination(text.substr(colon + 1), parsed)) return false;
    settings = parsed;
    return true;
}

// Processes line by line, including a last line without a newline. '#' starts a comment and
// unknown keys are ignored. A line without '=' fails the whole file, and an empty text gives
// default settings.
bool ParseTraceConfig(const std::string& text, TraceSettings& settings) {
    TraceSettings parsed;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        const std::size_t comment = line.find('#');
        if (comment != std::string::npos) line.erase(comment);
        line = trim(line);
        if (line.empty()) continue;
        const std::size_t equals = line.find('=');
        if (equals == std::string::npos) return false;
        const std::string key = lower(trim(line.substr(0, equals)));
        const std::string value = line.substr(equals + 1);
        if (key == "level" && !parseLevel(value, parsed.level)) return false;
        if (key == "destination" && !parseDestination(value, parsed)) return false;
    }
    settings = parsed;
    return true;
}

void TraceStart() noexcept {
    try {
        TraceSettings settings;
        // ZV_TRACE takes precedence over the config file. secure_getenv returns null in
        // secure-execution processes, so such processes read only the default file.
        const char* setting = secure_getenv("ZV_TRACE");
        if (setting && *setting) {
            // An unparsable setting returns without configuring, so the current trace state stays
            // as it is.
            if (!ParseTraceSetting(setting, settings)) return;
        } else {
            const char* file = secure_getenv("ZV_TRACE_CONFIG");
            if (!ParseTraceConfig(readConfig(file && *file ? file : ZV_TRACE_CONFIG_FILE), settings)) return;
        }
        TraceConfigure(settings);
    } catch (...) {
        // No memory for the settings: the trace stays off.
    }
}

void TraceConfigure(const TraceSettings& settings) noexcept {
    const int savedErrno = errno;
    // The level drops to off first, so concurrent tracers stop before the sink changes underneath
    // them.
    trace_detail::level.store(0, std::memory_order_relaxed);
    Sink& out = sink();
    {
        std::lock_guard<std::mutex> hold(out.lock);
        if (out.descriptor >= 0 && out.destination == TraceDestination::File) ::close(out.descriptor);
        out.descriptor = -1;
        out.destination = settings.destination;
        if (settings.level != TraceLevel::Off) {
            switch (settings.destination) {
                case TraceDestination::StandardError: out.descriptor = STDERR_FILENO; break;
                case TraceDestination::Syslog: break;
                case TraceDestination::File: out.descriptor = openTraceFile(settings.path); break;
            }
            if (out.descriptor >= 0) out.mayRaiseSigpipe = mayRaiseSigpipe(out.descriptor);
        }
        // The level is published only if the destination works. For example, a file that cannot be
        // opened leaves the trace off.
        const bool usable = out.descriptor >= 0 || settings.destination == TraceDestination::Syslog;
        if (usable) trace_detail::level.store(static_cast<int>(settings.level), std::memory_order_relaxed);
    }
    errno = savedErrno;
}

void TraceStop() noexcept { TraceConfigure(TraceSettings()); }

void TraceWrite(const std::string& line) noexcept {
    // An early unlocked check. The prefix and line are built before taking the lock.
    if (TraceLevelNow() == TraceLevel::Off) return;
    const int savedErrno = errno;
    try {
        Sink& out = sink();
        const std::string text = linePrefix() + line + "\n";
        std::lock_guard<std::mutex> hold(out.lock);
        // Syslog gets the line without the prefix. Write failures are ignored.
        if (out.destination == TraceDestination::Syslog)
            syslog(LOG_USER | LOG_DEBUG, "librdrtarvisk: %s", line.c_str());
        else if (out.descriptor >= 0)
            (void)writeAll(out.descriptor, text, out.mayRaiseSigpipe);
    } catch (...) {
        // No memory for the line: it is dropped.
    }
    errno = savedErrno;
}

// For example, {0x0A, 0xFF} gives "0A FF", and zero length gives an empty string.
std::string TraceHex(const unsigned char* data, std::size_t length) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(length * 3);
    for (std::size_t i = 0; i < length; ++i) {
        if (i) text.push_back(' ');
        text.push_back(digits[data[i] >> 4]);
        text.push_back(digits[data[i] & 0x0F]);
    }
    return text;
}

void ExternalTrace(const std::wstring& message, unsigned long level, const std::wstring& where) {
    // Clamps to 1..3, so level 0 counts as 1 and 5 as 3. A level-5 message therefore prints when
    // the trace is at Data.
    const int wanted = level == 0 ? 1 : static_cast<int>(level > 3 ? 3 : level);
    if (static_cast<int>(TraceLevelNow()) < wanted) return;
    try {
        std::string line;
        for (wchar_t c : where) appendUtf8(line, c);
        // The "where: " part is omitted when where is empty.
        if (!line.empty()) line += ": ";
        for (wchar_t c : message) appendUtf8(line, c);
        TraceWrite(line);
    } catch (...) {
        // No memory for the line: it is dropped.
    }
}

}  // namespace vuvozez
