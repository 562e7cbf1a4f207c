#pragma once
// The module's trace: off unless the administrator asks for it, through the environment
// (ZV_TRACE=LEVEL[:DESTINATION]) or the configuration file (ZV_TRACE_CONFIG, else the system
// one). Off, asking whether a level is on is one relaxed atomic load. On, every line goes out in
// one write under a lock, so lines of two threads never mix, and a line that cannot be written
// is dropped without a trace of its own: the trace never changes what the module answers.

#include <atomic>
#include <string>

namespace vuvozez {

// What the trace records, each level adding to the one before.
enum class TraceLevel : int {
    Off = 0,
    Calls = 1,  // each host call: function, context, the code returned, duration
    Apdu = 2,   // each APDU and its answer; PINs, keys and cryptograms redacted, file contents as lengths
    Data = 3,   // as Apdu, and container-file contents shown
};

enum class TraceDestination { StandardError, Syslog, File };

struct TraceSettings {
    TraceLevel level = TraceLevel::Off;
    TraceDestination destination = TraceDestination::StandardError;
    std::string path;  // the file, for TraceDestination::File
};

namespace trace_detail {
extern std::atomic<int> level;
}

// The level in force; what a caller checks before it builds anything for the trace.
inline TraceLevel TraceLevelNow() {
    return static_cast<TraceLevel>(trace_detail::level.load(std::memory_order_relaxed));
}

// Parses "LEVEL[:DESTINATION]" (LEVEL: off, calls, apdu, data or 0 to 3; DESTINATION: stderr,
// syslog or an absolute file path). False, with settings untouched, for anything else.
bool ParseTraceSetting(const std::string& text, TraceSettings& settings);
// Parses a configuration file's text: "level = LEVEL" and "destination = DESTINATION" lines,
// '#' starting a comment. False when a line names a level or destination that does not parse.
bool ParseTraceConfig(const std::string& text, TraceSettings& settings);

// Reads the settings from the environment or the configuration file and opens the destination.
// A destination that cannot be opened leaves the trace off.
void TraceStart() noexcept;
// Opens the given destination and sets the level (the benchmarks and tests in process).
void TraceConfigure(const TraceSettings& settings) noexcept;
// Turns the trace off and closes its file.
void TraceStop() noexcept;

// Writes one line (without its newline). Never throws; errno is kept.
void TraceWrite(const std::string& line) noexcept;

// Bytes as upper-case hexadecimal pairs separated by spaces.
std::string TraceHex(const unsigned char* data, std::size_t length);

}  // namespace vuvozez
