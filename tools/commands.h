#pragma once
// zvtool's commands: each drives the module through its handle tables as a host does, on a PC/SC
// reader or a virtual token, and reads through the token library what the host interface cannot
// tell (applet, information, PIN state, folder listings and removal, label).
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/transport.h"
#include "token/secret.h"
#include "tools/cli.h"
#include "tools/pin_entry.h"
#include "tools/zvtool_command_table.h"

namespace zvtool {

class Target;
class HostConnection;
class TokenView;

struct Streams {
    std::FILE* out = stdout;  // results (cat writes the file's bytes here)
    std::FILE* err = stderr;  // errors, progress, and the -v trace
    std::FILE* in = stdin;    // put's data, --pin-stdin PINs
};

// Exit statuses: 0 done, 1 an operation failed, 2 the command line is wrong.
constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// One run of one command: what it was given and, for commands on a token, the token and the host
// connection. Results go to out and success notes to notes: both are printed once the token's
// state has been saved, so nothing reports success that the state file does not hold.
struct Invocation {
    Invocation(const Options& options, const Streams& streams, std::string modulePath);
    ~Invocation();
    Invocation(const Invocation&) = delete;
    Invocation& operator=(const Invocation&) = delete;

    const Options& options;
    const Streams& streams;
    std::string modulePath;
    std::FILE* out;  // results, held back until the state is saved
    std::vector<std::string> notes;

    Target* target = nullptr;
    HostConnection* host = nullptr;
    PinSource* pins = nullptr;
    // What the command read before the token was touched: put's data, decrypt's ciphertext.
    vuvozez::SecretBytes putData;

    // The token library on the same transport, its applet chosen.
    TokenView& view();
    // What was held back in out, written to the real output.
    void flushResults();

private:
    std::unique_ptr<TokenView> view_;
    char* buffer_ = nullptr;
    std::size_t bufferSize_ = 0;
};

// Called first in main, before anything is opened: descriptors 0, 1 and 2 that are closed are
// opened on /dev/null, so that no file this run opens (a state file, a PIN's source) takes their
// place and is read as standard input or written as output. A file-size limit makes a write fail
// instead of ending the run (SIGXFSZ ignored), so that it is reported as data not written.
// Returns false when /dev/null cannot be opened; the run must stop then.
bool makeStandardDescriptorsSafe();

// For the tests that stop a run at a fixed point, as a kill -9 there would: when
// $ZVTOOL_TEST_KILL_AT names this point, the process ends at once with SIGKILL.
void testKillPoint(const std::string& point);

// The PIN prompt for a person, after the token's PIN state read through view: "PIN (2 tries
// left): " when fewer than all remain, a warning before the last try, a note when the token does
// not tell. A blocked PIN is not asked for: throws Failure.
std::string promptWithTries(Target& target, const std::function<TokenView&()>& view, const std::string& prompt,
                            std::FILE* err);

// Runs one parsed command line with the module at modulePath.
int runCommand(const Options& options, const std::string& modulePath, const Streams& streams = {});

}  // namespace zvtool
