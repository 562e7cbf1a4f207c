// Listings that need no token (models, readers, virtual tokens) and info, which tells what the
// host interface and the token library know of one token.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/host_models.h"
#include "host/session.h"
#include "sim/apdu.h"
#include "sim/registry.h"
#include "tools/command_handlers.h"
#include "tools/folder_names.h"
#include "tools/host_connection.h"
#include "tools/model_names.h"
#include "tools/target.h"
#include "tools/token_view.h"
#include "tools/virtual_token.h"

#ifdef ZVTOOL_HAVE_PCSC
#include "host/pcsc_transport.h"
#endif

namespace zvtool {

namespace {

// Runs one item's reader and prints its answer in a 14-wide name column. A token-library error
// becomes a "not available" line, so one unreadable item does not end the listing. Any other
// exception still propagates to the caller.
void printTokenItem(std::FILE* out, const char* name, const std::function<std::string()>& value) {
    std::string text;
    try {
        text = value();
    } catch (const vuvozez::CAException& e) {
        text = "not available: " + describeTokenCode(e.rawCode());
    }
    std::fprintf(out, "%-14s %s\n", name, text.c_str());
}

}  // namespace

// Lists every model in kModels, even after one of them fails. A handle function the module lacks
// prints "missing" and counts as a failure, and any failure makes the exit code kExitFailure.
int listModels(Invocation& invocation) {
    const zvhost::Module& module = loadModule(invocation.modulePath);
    std::FILE* out = invocation.out;
    int failures = 0;
    for (const zvhost::ModelInfo& model : zvhost::kModels) {
        std::fprintf(out, "%-10s %-22s %-36s", shortName(model).c_str(), model.uiName, model.handleFunction);
        try {
            // A handle is fetched only to report its record size and count; nothing is sent to a
            // token.
            const zvhost::Handle handle = module.handle(model.handleFunction);
            std::fprintf(out, " record {%llu, %llu}", static_cast<unsigned long long>(handle.size()),
                         static_cast<unsigned long long>(handle.count()));
        } catch (const std::exception& e) {
            std::fprintf(out, " missing (%s)", e.what());
            ++failures;
        }
        // The second line is indented 11 columns so it sits under the model's first column text.
        std::fprintf(out, "\n           prefix %s_  ATR %s%s\n", model.uniqueIdPrefix,
                     zvsim::toHex(model.atr()).c_str(), hasVirtualToken(model) ? "  (virtual token)" : "");
    }
    return failures ? kExitFailure : kExitOk;
}

// Prints one numbered entry per PC/SC reader; the index is the reader's position in the states
// list. Without PC/SC support this always throws Failure instead.
int listReaders(Invocation& invocation) {
#ifdef ZVTOOL_HAVE_PCSC
    std::FILE* out = invocation.out;
    const std::vector<zvhost::ReaderState> states = openPcsc()->states();
    if (states.empty()) {
        std::fprintf(out, "no PC/SC readers\n");
        return kExitOk;
    }
    for (std::size_t i = 0; i < states.size(); ++i) {
        const zvhost::ReaderState& state = states[i];
        std::fprintf(out, "%zu: %s\n", i, state.name.c_str());
        if (!state.cardPresent) {
            std::fprintf(out, "   no card\n");
            continue;
        }
        // The model comes from the token library's reading of the ATR, so a card of no known type
        // prints "unknown token type" rather than failing.
        const zvhost::ModelInfo* model = modelFromAtr(state.atr);
        std::fprintf(out, "   card present%s%s\n   ATR %s\n   model %s\n", state.exclusive ? ", in exclusive use" : "",
                     state.mute ? ", mute" : "", zvsim::toHex(state.atr).c_str(),
                     model ? (shortName(*model) + " (" + model->uiName + ")").c_str() : "unknown token type");
    }
    return kExitOk;
#else
    (void)invocation;
    throw Failure("this zvtool was built without PC/SC (pcsc-lite was missing)");
#endif
}

// Every virtual card of the registry, fresh: the unique identifier through the module, the applet
// and the free memory through the token library.
int listVirtualTokens(Invocation& invocation) {
    // One module load serves every registry row, since each row only needs its own handle function
    // from it.
    const zvhost::Module& module = loadModule(invocation.modulePath);
    int failures = 0;
    // The columns fit their longest entry, so the rows line up whatever a family's identifier is.
    std::vector<std::array<std::string, 5>> lines = {{"MODEL", "APPLETS", "UNIQUE ID", "APPLET", "FREE MEMORY"}};
    // Each row gets a fresh card built with empty arguments, a transport over it and its own
    // session. The host steps are chained, so the first non-zero code skips the remaining steps
    // and its name is shown in parentheses in the unique-id column.
    for (const zvsim::VirtualCardRow& row : zvsim::virtualCards()) {
        const zvhost::ModelInfo* model = zvhost::findModel(row.handleFunction);
        const std::string name = model ? shortName(*model) : row.handleFunction;
        std::string uniqueId, applet = "none", memory = "-";
        try {
            std::unique_ptr<zvsim::Token> card = row.fresh({});
            zvhost::VirtualTokenTransport transport(*card);
            zvhost::Session session(module.handle(row.handleFunction));
            std::uint32_t code = session.registerContext();
            if (code == 0) code = session.connect(transport);
            if (code == 0) code = session.uniqueId(uniqueId);
            if (code != 0) uniqueId = std::string("(") + zvhost::superrName(code) + ")";
            // An unknown model gives the view an empty ATR. The applet probe still runs over the
            // same transport.
            TokenView view(transport, model ? model->atr() : zvhost::bytes{});
            const unsigned short chosen = view.chooseApplet();
            applet = appletName(chosen);
            // Memory is read only when an applet answered; chosen 0 means none did, so the column
            // keeps "-".
            if (chosen != 0) memory = std::to_string(view.token().info()->memoryFree()) + " bytes";
            // A row counts as failed when either the host side or the applet probe failed, but it
            // is still printed.
            if (code != 0 || chosen == 0) ++failures;
        } catch (const vuvozez::CAException& e) {
            memory = "token library: " + describeTokenCode(e.rawCode());
            ++failures;
        } catch (const std::exception& e) {
            memory = e.what();
            ++failures;
        }
        lines.push_back({name, row.applets, uniqueId, applet, memory});
    }
    // Widths cover only the first four columns. The last column is printed unpadded, so no line
    // ends in spaces. For example, if the longest MODEL entry is 10 characters, every first cell
    // is padded to 10, then one space.
    std::array<std::size_t, 4> widths{};
    for (const auto& line : lines)
        for (std::size_t column = 0; column < widths.size(); ++column)
            widths[column] = std::max(widths[column], line[column].size());
    for (const auto& line : lines) {
        for (std::size_t column = 0; column < widths.size(); ++column)
            std::fprintf(invocation.out, "%-*s ", static_cast<int>(widths[column]), line[column].c_str());
        std::fprintf(invocation.out, "%s\n", line[4].c_str());
    }
    return failures ? kExitFailure : kExitOk;
}

// Expects the run to have set invocation.host and invocation.target and connected the session.
// Host-side facts come first, then the token library's view of the same token.
int showInfo(Invocation& invocation) {
    HostConnection& host = *invocation.host;
    Target& target = *invocation.target;
    std::FILE* out = invocation.out;
    const zvhost::ModelInfo& model = target.model();
    std::fprintf(out, "%-14s %s (%s)\n", "model", model.uiName, shortName(model).c_str());
    std::fprintf(out, "%-14s %s\n", "ATR", zvsim::toHex(target.atr()).c_str());

    // Announces the step before asking, so a trace of the exchange can be tied to the unique-id
    // request.
    host.step(zvhost::READER_FUN_UNIQUE_GET);
    std::string uniqueId;
    // A failed unique id is printed but not yet thrown, so the rest of the information is still
    // shown. The failure is raised at the end, which makes the exit code report it.
    const std::uint32_t uniqueCode = host.session().uniqueId(uniqueId);
    std::fprintf(out, "%-14s %s\n", "unique id",
                 uniqueCode == 0
                     ? uniqueId.c_str()
                     : ("not available: " + hostFailureText(uniqueCode, target.trace().lastStatus(), "")).c_str());

    target.note("token library: applet probe, token information and PIN state");
    TokenView& view = invocation.view();
    std::fprintf(out, "%-14s %s (0x%04X)\n", "applet", appletName(view.applet()), view.applet());
    // Folder names are looked up by container family when one is known, falling back to the
    // applet's name.
    std::string family = containerFamily(target);
    if (family.empty()) family = appletName(view.applet());
    if (const std::string names = folderNamesText(family); !names.empty())
        std::fprintf(out, "%-14s %s\n", "folder names", names.c_str());
    vuvozez::IToken& token = view.token();
    printTokenItem(out, "version", [&] { return zvsim::toHex(token.info()->version(1)); });
    printTokenItem(out, "memory free", [&] { return std::to_string(token.info()->memoryFree()) + " bytes"; });
    printTokenItem(out, "memory total", [&] {
        const std::uint32_t total = token.info()->memoryTotal();
        // The code treats 0xFFFFFFFF as a token that gives no total rather than as a size.
        return total == 0xFFFFFFFFu ? std::string("not reported") : std::to_string(total) + " bytes";
    });
    printTokenItem(out, "FIPS mode", [&] { return std::string(token.info()->isFips() ? "yes" : "no"); });

    const PinLimits limits = host.pinLimits();
    // The PIN length line is omitted entirely when the module gave no limits.
    if (limits.known)
        std::fprintf(out, "%-14s %llu to %llu characters\n", "PIN length",
                     static_cast<unsigned long long>(limits.shortest), static_cast<unsigned long long>(limits.longest));
    // A triesLeft of 0xFF means the count is unknown. For example, triesLeft 3 with triesMax 10
    // prints "3 of 10 left". triesLeft 1 with an unknown maximum prints "1 left: the next wrong
    // PIN blocks the token".
    printTokenItem(out, "PIN tries", [&] {
        const PinState state = readUserPinState(token);
        if (state.triesLeft == 0xFF) return std::string("unknown");
        if (state.blocked())
            return std::string("none left: the PIN is blocked; the token's administrator must unblock it");
        std::string text = std::to_string(state.triesLeft);
        if (state.triesMax != 0xFF) text += " of " + std::to_string(state.triesMax);
        text += state.triesLeft == 1 ? " left: the next wrong PIN blocks the token" : " left";
        return text;
    });
    // The lastStatus is read again here. It is the trace's current status, which the token-library
    // reads above may have changed since the unique-id request.
    if (uniqueCode != 0) throw Failure(hostFailureText(uniqueCode, target.trace().lastStatus(), ""));
    return kExitOk;
}

}  // namespace zvtool
