// The run of one command: what it reads first, the token opened, the login, the command, and the
// token's state saved before anything that reports success is printed.
#include "tools/commands.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "core/exception.h"
#include "host/codes.h"
#include "host/host_models.h"
#include "host/module.h"
#include "host/record.h"
#include "tools/command_handlers.h"
#include "tools/container_io.h"
#include "tools/folder_names.h"
#include "tools/host_connection.h"
#include "tools/target.h"
#include "tools/token_view.h"
#include "tools/virtual_token.h"

namespace zvtool {

namespace {

using zvhost::bytes;

constexpr unsigned kSecurityStatusNotSatisfied = 0x6982;

// Whether this run writes: the command's own mark; label only when it is given a TEXT.
bool writesNow(const CommandSpec& wanted, const Options& options) {
    return wanted.login == Login::Writing || (wanted.login == Login::WritingText && !options.arguments.empty());
}

// Whether the command's first operand is a FOLDER, after its usage line ("cat FOLDER N").
bool firstOperandIsFolder(const CommandSpec& wanted) {
    const std::string usage = wanted.usage;
    const std::size_t start = usage.find(' ');
    if (start == std::string::npos) return false;
    std::string first = usage.substr(start + 1, usage.find(' ', start + 1) - start - 1);
    if (!first.empty() && first.front() == '[') first = first.substr(1);
    return first.rfind("FOLDER", 0) == 0;
}

// The PIN prompt for a person, after the token's PIN state: "PIN (2 tries left): " when fewer
// than all remain, a warning before the last try, a note when the token does not tell; a blocked
// PIN is not asked for.
std::string promptWithTries(Invocation& invocation, const CommandSpec& wanted) {
    return promptWithTries(
        *invocation.target, [&]() -> TokenView& { return invocation.view(); }, wanted.pinPrompt,
        invocation.streams.err);
}

// A command on a token: what it reads first is read and checked, the PIN read, the token opened
// (a virtual token's state file locked and checked for writing), the context connected, the
// command run, and the token's state saved before anything that reports success is printed.
int onToken(const CommandSpec& wanted, Invocation& invocation) {
    const Options& options = invocation.options;
    const Streams& streams = invocation.streams;
    const std::string name = wanted.name;

    // Read before the token is touched, so that a failure here changes nothing.
    if (wanted.prepare) wanted.prepare(invocation);

    Target target(options, streams.err);
    invocation.target = &target;
    const std::string hint = loginHint(wanted, options);

    int status = kExitFailure;
    std::string failure;
    try {
        PinSource pins(options.pinStdin, streams.in);
        invocation.pins = &pins;
        Secret pin;
        if (wanted.needs == Needs::Virtual) {
            // The card itself is changed; nothing is sent to it.
            status = wanted.run(invocation);
            target.save();
            invocation.flushResults();
            for (const std::string& note : invocation.notes) std::fprintf(streams.err, "%s\n", note.c_str());
            return status;
        }
        const bool logsIn = wanted.logsIn(options);
        // A token whose state cannot be kept is not changed, and not logged in to: a wrong PIN
        // must be counted.
        if (VirtualToken* token = target.virtualToken();
            token && !token->writeProblem().empty() && (logsIn || writesNow(wanted, options)))
            throw Failure(token->writeProblem() + "; " + name +
                          (logsIn ? " logs in, and a PIN try must be kept" : " changes the token") +
                          " (info, ls, cat, keys and cert need no write access)");
        // A folder name the token's family cannot keep is refused before anything is sent.
        if (firstOperandIsFolder(wanted) && !options.arguments.empty())
            checkFolderName(containerFamily(target), parseFolderName(options.arguments[0]));
        // A PIN from a stream is read first, so that a missing one sends nothing. A person is
        // asked after the connect, told the tries left.
        if (logsIn && !pins.interactive()) pin = pins.read(wanted.pinPrompt);

        HostConnection host(loadModule(invocation.modulePath), target, hint);
        invocation.host = &host;
        if (!pin.empty()) host.checkPinLength(pin, wanted.pinName);
        host.connect();
        // The applet probe comes before the login: selecting an applet may end a login on some cards.
        if (wanted.probesApplet) invocation.view();
        if (logsIn && pins.interactive()) {
            pin = pins.read(promptWithTries(invocation, wanted));
            host.checkPinLength(pin, wanted.pinName);
        }
        if (logsIn && wanted.logsInThroughView) {
            target.note("token library: login");
            invocation.view().logIn(pin.value());
        } else if (logsIn) {
            host.login(pin);
        }
        pin.wipe();
        status = wanted.run(invocation);
    } catch (const vuvozez::CAException& e) {
        failure = tokenLibraryFailure(e, hint);
    } catch (const UsageError&) {
        target.save();
        throw;
    } catch (const std::exception& e) {
        failure = e.what();
    } catch (...) {
        failure = "the token library failed without a code (an answer of the token it could not read)";
    }
    // The token keeps what the card did, also when the command failed part-way; success is told
    // only once it is saved.
    testKillPoint("final-save");
    try {
        target.save();
    } catch (const std::exception& e) {
        invocation.flushResults();
        if (!failure.empty()) std::fprintf(streams.err, "zvtool: %s: %s\n", name.c_str(), failure.c_str());
        if (writesNow(wanted, options))
            throw Failure(std::string(e.what()) + "; what this " + name +
                          " wrote was not written: the state file keeps the token's files as they were before");
        throw;
    }
    invocation.flushResults();
    if (!failure.empty()) throw Failure(failure);
    for (const std::string& note : invocation.notes) std::fprintf(streams.err, "%s\n", note.c_str());
    return status;
}

int onNothing(const CommandSpec& wanted, Invocation& invocation) {
    const int status = wanted.run(invocation);
    invocation.flushResults();
    for (const std::string& note : invocation.notes) std::fprintf(invocation.streams.err, "%s\n", note.c_str());
    return status;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Helpers the handlers share.

std::string hex16(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "%04X", value & 0xFFFF);
    return text;
}

bool isTerminal(std::FILE* stream) {
    const int fd = ::fileno(stream);
    return fd >= 0 && ::isatty(fd);
}

void hexDump(std::FILE* out, const bytes& data) {
    for (std::size_t row = 0; row < data.size(); row += 16) {
        std::fprintf(out, "%04zX ", row);
        std::string text;
        for (std::size_t i = row; i < row + 16; ++i) {
            if (i < data.size()) {
                std::fprintf(out, " %02X", data[i]);
                text.push_back(data[i] >= 0x20 && data[i] < 0x7F ? static_cast<char>(data[i]) : '.');
            } else {
                std::fprintf(out, "   ");
            }
        }
        std::fprintf(out, "  %s\n", text.c_str());
    }
}

// A token library failure in words; a security-status refusal says that the PIN is needed.
std::string tokenLibraryFailure(const vuvozez::CAException& e, const std::string& loginHint) {
    if ((e.rawCode() & 0xFFFF) == kSecurityStatusNotSatisfied)
        return "the token refuses this without the user PIN (token library: " + describeTokenCode(e.rawCode()) + "); " +
               loginHint;
    return "token library: " + describeTokenCode(e.rawCode());
}

// Whether this run writes, so logs in unless --no-login: the command's own mark; label only

std::string loginHint(const CommandSpec& wanted, const Options& options) {
    if (options.noLogin) return "leave out --no-login, so that zvtool logs in first";
    if (writesNow(wanted, options) || options.login) return "check that the user PIN is the token's";
    return "log in first with --login";
}

void readCommandInput(Invocation& invocation, std::size_t fileOperand, const std::string& terminalRefusal) {
    const Options& options = invocation.options;
    if (options.arguments.size() > fileOperand && options.arguments[fileOperand] != "-") {
        invocation.putData = readDataFile(options.arguments[fileOperand], false);
        return;
    }
    if (options.arguments.size() == fileOperand && isTerminal(invocation.streams.in)) throw UsageError(terminalRefusal);
    std::FILE* in = invocation.streams.in;
    const int fd = ::fileno(in);
    if (fd < 0) throw Failure("standard input cannot be read");
    invocation.putData = readBounded(fd, "standard input");
}

// ---------------------------------------------------------------------------------------------

Invocation::Invocation(const Options& options, const Streams& streams, std::string modulePath)
    : options(options), streams(streams), modulePath(std::move(modulePath)) {
    out = ::open_memstream(&buffer_, &bufferSize_);
    if (!out) throw std::runtime_error("no memory for the output");
}

Invocation::~Invocation() {
    view_.reset();
    std::fclose(out);
    if (buffer_) OPENSSL_cleanse(buffer_, bufferSize_);
    std::free(buffer_);
}

std::string promptWithTries(Target& target, const std::function<TokenView&()>& view, const std::string& prompt,
                            std::FILE* err) {
    PinState state;
    try {
        target.note("token library: PIN state");
        state = readUserPinState(view().token());
    } catch (const vuvozez::CAException&) {
        return prompt;
    }
    if (state.blocked()) throw Failure(blockedPinText() + " (not asked for)");
    if (state.triesLeft == 0xFF) {
        std::fprintf(err, "zvtool: this token does not tell how many PIN tries are left\n");
        return prompt;
    }
    if (state.triesLeft == 1) std::fprintf(err, "zvtool: one try left: a wrong PIN now blocks the token\n");
    std::fflush(err);
    if (state.triesMax != 0xFF && state.triesLeft >= state.triesMax) return prompt;
    const std::size_t colon = prompt.rfind(':');
    return prompt.substr(0, colon) + " (" + triesText(state.triesLeft) + ")" + prompt.substr(colon);
}

TokenView& Invocation::view() {
    if (!view_) {
        target->note("token library: applet probe");
        view_ = std::make_unique<TokenView>(target->transport(), target->model().atr());
        if (view_->chooseApplet() == 0) throw Failure("no applet on the token answered");
    }
    return *view_;
}

void Invocation::flushResults() {
    std::fflush(out);
    if (bufferSize_ > 0) std::fwrite(buffer_, 1, bufferSize_, streams.out);
    std::fflush(streams.out);
    std::fclose(out);
    // cat's results are file contents: the copy held back here is wiped.
    if (buffer_) OPENSSL_cleanse(buffer_, bufferSize_);
    std::free(buffer_);
    buffer_ = nullptr;
    bufferSize_ = 0;
    out = ::open_memstream(&buffer_, &bufferSize_);
}

void testKillPoint(const std::string& point) {
    const char* wanted = std::getenv("ZVTOOL_TEST_KILL_AT");
    if (wanted && point == wanted) ::kill(::getpid(), SIGKILL);
}

bool makeStandardDescriptorsSafe() {
    for (int wanted = 0; wanted <= 2; ++wanted) {
        if (::fcntl(wanted, F_GETFD) != -1 || errno != EBADF) continue;
        // The lowest free descriptor is the closed one.
        const int fd = ::open("/dev/null", wanted == 0 ? O_RDONLY : O_WRONLY);
        if (fd < 0) return false;
        if (fd != wanted) {
            ::close(fd);
            return false;
        }
    }
    ::signal(SIGXFSZ, SIG_IGN);
    return true;
}

int runCommand(const Options& options, const std::string& modulePath, const Streams& streams) {
    try {
        const CommandSpec* wanted = findCommand(options.command);
        if (!wanted) throw UsageError("unknown command '" + options.command + "'");
        Options resolved = options;
        if (resolved.virtualModel.empty() && resolved.reader.empty() && !resolved.statePath.empty())
            resolved.virtualModel = virtualChoiceOfStateFile(resolved.statePath);
        Invocation invocation(resolved, streams, modulePath);
        const bool token = wanted->needs == Needs::Token || wanted->needs == Needs::Virtual;
        return token ? onToken(*wanted, invocation) : onNothing(*wanted, invocation);
    } catch (const UsageError& e) {
        std::fprintf(streams.err, "zvtool: %s\n", e.what());
        return kExitUsage;
    } catch (const vuvozez::CAException& e) {
        std::fprintf(streams.err, "zvtool: %s: token library: %s\n", options.command.c_str(),
                     describeTokenCode(e.rawCode()).c_str());
    } catch (const std::exception& e) {
        std::fprintf(streams.err, "zvtool: %s: %s\n", options.command.c_str(), e.what());
    }
    return kExitFailure;
}

}  // namespace zvtool
