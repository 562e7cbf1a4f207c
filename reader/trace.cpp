#include "reader/trace.h"

#include <cstdio>

#include "core/exception.h"
#include "reader/handles.h"

using vuvozez::bytes;
using vuvozez::TraceLevel;

namespace {

// The host call running on this thread, set only while the trace is on.
thread_local HostCallCarries runningCall = HostCallCarries::Nothing;

constexpr std::uint8_t kSelect = 0xA4;

// Commands whose data field carries a PIN, a PIN key or an authentication cryptogram, in any
// host call: VERIFY (a plain PIN, a challenge response), CHANGE REFERENCE DATA, RESET RETRY
// COUNTER, the authentications, key authentication (MSE with P1 03), the R2 PIN change, the
// proprietary login, PIN-change and PIN-key commands, and every command under secure messaging.
bool commandDataSecret(const bytes& command) {
    const std::uint8_t cla = command[0], ins = command[1], p1 = command[2];
    if ((cla < 0x40 || cla >= 0x80) && (cla & 0x0C) != 0) return true;
    switch (ins) {
        case 0x20:
        case 0x21:
        case 0x24:
        case 0x2C:
        case 0x82:
        case 0x86:
        case 0x87:
        case 0x88: return true;
        case 0x22: return p1 == 0x03;
        case 0xD4: return cla == 0x00;
        default: break;
    }
    if (cla & 0x80) return ins == 0x0F || ins == 0x10 || ins == 0x11 || ins == 0x18;
    return false;
}

// Answers that carry a cryptogram (the authentications) or deciphered data (PERFORM SECURITY
// OPERATION, the Java and Zovev decipher).
bool answerDataSecret(const bytes& command) {
    const std::uint8_t cla = command[0], ins = command[1], p1 = command[2], p2 = command[3];
    if (ins == 0x86 || ins == 0x87 || ins == 0x88 || ins == 0x2A) return true;
    return (cla & 0x80) && (ins == 0x0C || ins == 0x19) && p1 == 0x03 && p2 == 0x31;
}

// GOST keeps a file's contents in an attribute: setAtr (80 13 30) writes it, getAtr (80 13 20)
// and listAtr (80 13 40, which the file system reads when it starts, in any host call) answer it.
bool gostAttributes(const bytes& command, std::uint8_t p1) {
    return (command[0] & 0x80) && command[1] == 0x13 && command[2] == p1;
}

// The commands whose command data (writes) or answer data (reads) is file contents: the ISO file
// commands and the GOST attribute commands.
bool writesFileData(const bytes& command) {
    const std::uint8_t ins = command[1];
    return ins == 0xD0 || ins == 0xD1 || ins == 0xD6 || ins == 0xD7 || gostAttributes(command, 0x30);
}
bool readsFileData(const bytes& command) {
    return command[1] == 0xB0 || command[1] == 0xB1 || gostAttributes(command, 0x20) || gostAttributes(command, 0x40);
}

enum class Shown { Plain, Length, Redacted };

Shown commandShown(const bytes& command, TraceLevel level, HostCallCarries carries) {
    const bool select = command[1] == kSelect;
    if (commandDataSecret(command) || (carries == HostCallCarries::Pin && !select)) return Shown::Redacted;
    const bool fileData = writesFileData(command) || (carries == HostCallCarries::FileData && !select);
    return fileData && level < TraceLevel::Data ? Shown::Length : Shown::Plain;
}

Shown answerShown(const bytes& command, TraceLevel level, HostCallCarries carries) {
    const bool select = command[1] == kSelect;
    if (answerDataSecret(command) || (carries == HostCallCarries::Pin && !select)) return Shown::Redacted;
    const bool fileData = readsFileData(command) || (carries == HostCallCarries::FileData && !select);
    return fileData && level < TraceLevel::Data ? Shown::Length : Shown::Plain;
}

std::string hexOf(const bytes& data, std::size_t from, std::size_t to) {
    return to > from ? vuvozez::TraceHex(data.data() + from, to - from) : std::string();
}

std::string hidden(std::size_t length, Shown shown) {
    return "[" + std::to_string(length) + (shown == Shown::Redacted ? " bytes redacted]" : " bytes]");
}

void join(std::string& text, const std::string& part) {
    if (part.empty()) return;
    if (!text.empty()) text += ' ';
    text += part;
}

// Where the data field lies, by the sender's length rules: {offset, length}; {0, 0} when the
// command has no data field or fits no rule.
std::pair<std::size_t, std::size_t> dataField(const bytes& command) {
    const std::size_t n = command.size();
    if (n <= 5) return {0, 0};
    const std::size_t shortLength = command[4];
    if (n == shortLength + 5 || n == shortLength + 6) return {5, shortLength};
    const std::size_t extended = n > 7 ? (std::size_t(command[5]) << 8) | command[6] : 0;
    if (n > 7 && n == extended + 8) return {7, extended};
    if (n >= 7 && n == shortLength + 7) return {5, shortLength};
    if (n > 7 && shortLength == 0 && n == extended + 9) return {7, extended};
    return {0, 0};
}

std::string durationText(std::chrono::microseconds elapsed) {
    char text[32];
    if (elapsed.count() < 1000)
        std::snprintf(text, sizeof text, "%lld us", static_cast<long long>(elapsed.count()));
    else
        std::snprintf(text, sizeof text, "%.3f ms", static_cast<double>(elapsed.count()) / 1000.0);
    return text;
}

std::wstring wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

std::string pointerText(const void* pointer) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%llx",
                  static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(pointer)));
    return text;
}

// Sets the kind of the running host call for its duration; nested calls (SUPSYS_FUN_CALL) restore it.
class RunningCall {
public:
    explicit RunningCall(HostCallCarries carries) : previous_(runningCall) { runningCall = carries; }
    ~RunningCall() { runningCall = previous_; }
    RunningCall(const RunningCall&) = delete;
    RunningCall& operator=(const RunningCall&) = delete;

private:
    HostCallCarries previous_;
};

}  // namespace

HostCallCarries HostCallCarriesOf(std::uint32_t functionId) {
    switch (functionId) {
        case 0x2305:  // READER_FUN_RESTORE_CONTEXT
        case 0x3307:  // READER_FUN_PRIME
        case 0x5301:  // READER_FUN_LOGIN
        case 0x6301:  // READER_FUN_PASSWD_CHANGE
            return HostCallCarries::Pin;
        case 0x7300:  // READER_FUN_READ
        case 0x7301:  // READER_FUN_WRITE
        case 0x7302:  // READER_FUN_CHSIZE
            return HostCallCarries::FileData;
        default: return HostCallCarries::Nothing;
    }
}

std::uint32_t TracedHostCall(std::uint32_t functionId, TSupSysEntry entry, void* context, void* record) noexcept {
    const auto start = std::chrono::steady_clock::now();
    const char* name = GetFunName(functionId);
    try {
        vuvozez::ExternalTrace(vuvozez::CTraceScope::enter_msg + wide(name) + L" context " + wide(pointerText(context)),
                               1, L"");
    } catch (...) {
        // The entry line is lost; the call goes on.
    }
    std::uint32_t code;
    {
        RunningCall running(HostCallCarriesOf(functionId));
        code = entry(context, record);
    }
    try {
        const auto elapsed =
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
        char codeText[16];
        std::snprintf(codeText, sizeof codeText, "0x%04X", static_cast<unsigned>(code));
        std::string line = std::string(name) + " context " + pointerText(context) + " answered " + codeText;
        // The context that register and duplicate hand back, for the calls that follow.
        if (code == 0 && (functionId == 0x1000 || functionId == 0x0006) && record)
            line += " with context " + pointerText(hostrec::ptr(record, 8));
        line += " in " + durationText(elapsed);
        vuvozez::ExternalTrace(vuvozez::CTraceScope::exit_msg + wide(line), 1, L"");
    } catch (...) {
        // The exit line is lost; the answer stands.
    }
    return code;
}

std::string TraceCommandText(const bytes& command, TraceLevel level, HostCallCarries carries) {
    if (command.size() < 4) return hexOf(command, 0, command.size());
    const Shown shown = commandShown(command, level, carries);
    if (shown == Shown::Plain || command.size() <= 5) return hexOf(command, 0, command.size());
    const std::pair<std::size_t, std::size_t> field = dataField(command);
    std::string text;
    if (field.second == 0) {  // no data field found: only the header is shown
        text = hexOf(command, 0, 4);
        join(text, hidden(command.size() - 4, shown));
        return text;
    }
    text = hexOf(command, 0, field.first);
    join(text, hidden(field.second, shown));
    join(text, hexOf(command, field.first + field.second, command.size()));
    return text;
}

std::string TraceAnswerText(const bytes& command, const bytes& response, TraceLevel level, HostCallCarries carries) {
    if (response.size() < 2) return "no status word (" + std::to_string(response.size()) + " bytes)";
    const std::size_t length = response.size() - 2;
    std::string text;
    if (length > 0) {
        const Shown shown = command.size() < 4 ? Shown::Redacted : answerShown(command, level, carries);
        text = shown == Shown::Plain ? hexOf(response, 0, length) : hidden(length, shown);
    }
    join(text, "SW " + hexOf(response, length, response.size()));
    return text;
}

void TraceExchange(const bytes& command, const bytes& response, const char* outcome,
                   std::chrono::microseconds elapsed) noexcept {
    const TraceLevel level = vuvozez::TraceLevelNow();
    if (level < TraceLevel::Apdu) return;
    try {
        vuvozez::TraceWrite("> " + TraceCommandText(command, level, runningCall));
        const std::string answer =
            outcome ? std::string(outcome) : TraceAnswerText(command, response, level, runningCall);
        vuvozez::TraceWrite("< " + answer + " (" + durationText(elapsed) + ")");
    } catch (...) {
        // No memory for the lines: the exchange goes untraced.
    }
}
