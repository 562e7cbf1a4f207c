#pragma once
// The module's trace of host calls and APDUs. The entry points say which host call is running;
// the sender knows each command: together they decide what an exchange carries, so that PINs,
// keys, cryptograms and deciphered data are never written and container-file contents only at
// the data level.

#include <chrono>
#include <cstdint>

#include "core/trace.h"
#include "reader/host_abi.h"
#include "token/vuvozez.h"

// What the data of the running host call's exchanges may carry.
enum class HostCallCarries {
    Nothing,   // no host call known (the token library used directly), or one that moves no secret
    Pin,       // login, PIN change, restore (which replays the PIN): every data field but SELECT's
    FileData,  // read, write and resize of a container file: every data field but SELECT's
};

HostCallCarries HostCallCarriesOf(std::uint32_t functionId);

// A host call with the trace on: its entry line, the kind of exchanges it makes, its exit line
// with the code it answers and its duration. Never throws; calls entry exactly once.
std::uint32_t TracedHostCall(std::uint32_t functionId, TSupSysEntry entry, void* context, void* record) noexcept;

// An entry of a handle table, traced when the trace is on; off, one relaxed atomic load.
template <std::uint32_t FunctionId, TSupSysEntry Entry>
std::uint32_t TracedEntry(void* context, void* record) {
    if (vuvozez::TraceLevelNow() == vuvozez::TraceLevel::Off) return Entry(context, record);
    return TracedHostCall(FunctionId, Entry, context, record);
}

// The command as the trace shows it: its data field, where secret, as "[n bytes redacted]" and,
// where it is container-file data below the data level, as "[n bytes]".
std::string TraceCommandText(const vuvozez::bytes& command, vuvozez::TraceLevel level, HostCallCarries carries);
// The answer's data (redacted alike) followed by "SW xx xx".
std::string TraceAnswerText(const vuvozez::bytes& command, const vuvozez::bytes& response, vuvozez::TraceLevel level,
                            HostCallCarries carries);

// One exchange of the sender: the command and, on the next line, the answer or what went wrong
// (an empty outcome: the answer in response), with the time the host took.
void TraceExchange(const vuvozez::bytes& command, const vuvozez::bytes& response, const char* outcome,
                   std::chrono::microseconds elapsed) noexcept;
