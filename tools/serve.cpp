/*
 * Serves a virtual token to pcscd's vpcd reader until SIGINT or SIGTERM. The token is opened and
 * saved once, then handlers are installed that only set stopServing. The card's exchange callback
 * saves the token after every command, so the state file keeps up with each change. The outer loop
 * connects, backs off while nothing listens, serves until the reader leaves or a stop is asked,
 * then connects again. A failed save ends the loop and is thrown only after it.
 */
#include "tools/serve.h"

#include <chrono>
#include <csignal>
#include <optional>
#include <stdexcept>
#include <thread>

#include "host/vpcd.h"
#include "tools/commands.h"
#include "tools/model_names.h"
#include "tools/target.h"
#include "tools/trace.h"

namespace zvtool {

namespace {

// Read by pause, by the loop, and by serveVpcd through its address; set by the handler and by the
// exchange callback when a save fails.
volatile std::sig_atomic_t stopServing = 0;

extern "C" void onStopSignal(int) { stopServing = 1; }

// Sleeps for the pause, waking early when a signal asks to stop.
void pause(std::chrono::milliseconds length) {
    const auto until = std::chrono::steady_clock::now() + length;
    // Sleeps in 20 ms slices, so a signal ends a pause of up to 5 s within about 20 ms.
    while (!stopServing && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

constexpr std::chrono::milliseconds kFirstPause{200};
constexpr std::chrono::milliseconds kLongestPause{5000};

}  // namespace

int serveCommand(Invocation& invocation) {
    const Options& options = invocation.options;
    std::FILE* err = invocation.streams.err;
    const VirtualChoice choice = chooseVirtual(options.virtualModel);
    zvhost::VpcdAddress address;
    try {
        address = zvhost::parseVpcdAddress(options.vpcd);
    } catch (const std::invalid_argument& e) {
        throw UsageError(std::string("--vpcd: ") + e.what());
    }
    // The state file stays locked while the token is served: it is in a reader, not in a drawer.
    std::unique_ptr<VirtualToken> token = openVirtualToken(options, choice, err);
    // A save that throws here ends the command before any signal handler is installed or any
    // reader is contacted.
    token->save();

    // Reset so a stop left from an earlier call in the same process does not end this one at once.
    stopServing = 0;
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    zvhost::VpcdCard card(token->card());
    std::optional<std::string> saveFailure;
    const bool withTime = options.verbosity > 1;
    const FileDataInTrace shown = options.traceData ? FileDataInTrace::Shown : FileDataInTrace::Hidden;
    card.onExchange = [&](const bytes& command, const bytes& response, std::chrono::microseconds elapsed) {
        if (options.verbosity > 0) {
            std::fprintf(err, "%s\n", formatExchange(command, response, elapsed, withTime, shown).c_str());
            std::fflush(err);
        }
        try {
            token->save();
        } catch (const std::exception& e) {
            // The message is kept and the loop stops; it is thrown after the loop, so the final
            // save is not reached.
            saveFailure = e.what();
            stopServing = 1;
        }
    };
    card.onControl = [&](std::uint8_t control) {
        if (options.verbosity == 0) return;
        static const char* const kNames[] = {"power off", "power on", "reset", "control 3", "ATR request"};
        // Codes 0 to 4 are named; any other is printed as its number, so 7 prints "# control 7".
        std::fprintf(err, "# %s\n", control < 5 ? kNames[control] : ("control " + std::to_string(control)).c_str());
        std::fflush(err);
    };

    const std::string where = address.host + ":" + std::to_string(address.port);
    std::chrono::milliseconds nextPause = kFirstPause;
    bool toldNothingListens = false;
    while (!stopServing) {
        std::unique_ptr<zvhost::VpcdConnection> connection;
        try {
            connection = std::make_unique<zvhost::VpcdConnection>(address.host, address.port);
        } catch (const std::runtime_error& e) {
            if (!toldNothingListens) {
                std::fprintf(
                    err,
                    "zvtool: no vpcd reader listens at %s (%s); is pcscd running with the vsmartcard vpcd driver? "
                    "Trying again until it does (Ctrl-C stops)\n",
                    where.c_str(), e.what());
                std::fflush(err);
                toldNothingListens = true;
            }
            pause(nextPause);
            // The pause doubles from 200 ms: 200, 400, 800, 1600, 3200, then 5000 ms for every try
            // after that.
            nextPause = std::min(nextPause * 2, kLongestPause);
            continue;
        }
        // After a connection the next outage starts again at 200 ms and prints its notice once
        // more.
        toldNothingListens = false;
        nextPause = kFirstPause;
        std::fprintf(err, "serving a virtual %s token (state %s) to the vpcd reader at %s\n",
                     shortName(*choice.model).c_str(), token->path().c_str(), where.c_str());
        std::fflush(err);
        try {
            // Given the stop flag, so a signal also ends a connection that is being served.
            serveVpcd(*connection, card, &stopServing);
        } catch (const std::exception& e) {
            // Nothing a reader sends ends the service: a failed connection is made again.
            std::fprintf(err, "zvtool: the connection to the reader failed: %s\n", e.what());
        }
        if (stopServing) break;
        std::fprintf(
            err, "the reader closed the connection after %zu commands; waiting for it to come back (Ctrl-C stops)\n",
            card.commands());
        std::fflush(err);
    }
    // A failed save is reported through Failure instead of being tried again below.
    if (saveFailure) throw Failure(*saveFailure);
    token->save();
    std::fprintf(err, "stopped after %zu commands\n", card.commands());
    return kExitOk;
}

}  // namespace zvtool
