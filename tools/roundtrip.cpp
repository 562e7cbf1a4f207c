// zvroundtrip: what a host does with the module, shown on the registry's virtual tokens.
//   1. Each model with a virtual token, connected to a fresh one: unique identifier through the
//      module, chosen applet and free memory through the token library.
//   2. The container round trip on a virtual PRO32 token kept in a file: log in, create a container
//      folder with its seven files, read everything back, a wrong PIN, a PIN change, log out.
// Every step prints the host code and the number of APDUs it took.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/exception.h"
#include "host/codes.h"
#include "host/host_models.h"
#include "host/module.h"
#include "host/session.h"
#include "host/transport.h"
#include "sim/registry.h"
#include "tools/token_view.h"

namespace {

using zvhost::bytes;

const char* modulePath() {
    const char* fromEnvironment = std::getenv("ZV_MODULE");
    return fromEnvironment && *fromEnvironment ? fromEnvironment : ZV_MODULE_PATH;
}

// One step's report: host code, its name, and the APDUs it took.
class Steps {
public:
    explicit Steps(zvhost::RecordingTransport& transport) : transport_(transport) {}
    std::uint32_t report(const std::string& what, std::uint32_t code) {
        std::printf("  %-44s %-26s %3zu APDUs\n", what.c_str(), zvhost::superrName(code),
                    transport_.apduCount() - counted_);
        counted_ = transport_.apduCount();
        if (code != 0 && code != expectedFailure_) ++failures_;
        expectedFailure_ = 0;
        return code;
    }
    // The next step is expected to answer this code.
    void expect(std::uint32_t code) { expectedFailure_ = code; }
    int failures() const { return failures_; }

private:
    zvhost::RecordingTransport& transport_;
    std::size_t counted_ = 0;
    std::uint32_t expectedFailure_ = 0;
    int failures_ = 0;
};

// The token kept in a file for the round trip.
constexpr const char* kRoundTripModel = "zorvik_pro32_media_get_handle";

// Each model on a fresh token: the unique identifier through the module's interface, and the
// applet and free memory the token library reports when driven on the same card.
int connectEveryModel(const zvhost::Module& module) {
    int failures = 0;
    std::printf("Models on fresh virtual tokens\n");
    for (const zvsim::VirtualCardRow& row : zvsim::virtualCards()) {
        std::unique_ptr<zvsim::Token> card = row.fresh({});
        zvhost::VirtualTokenTransport transport(*card);
        zvhost::Session session(module.handle(row.handleFunction));
        std::string uniqueId;
        std::uint32_t code = session.registerContext();
        if (code == 0) code = session.connect(transport);
        if (code == 0) code = session.uniqueId(uniqueId);

        const zvhost::ModelInfo* model = zvhost::findModel(row.handleFunction);
        zvtool::TokenView view(transport, model ? model->atr() : zvhost::bytes{});
        unsigned short applet = 0;
        std::uint32_t free = 0;
        bool direct = false;
        try {
            applet = view.chooseApplet();
            if (applet != 0) {
                free = view.token().info()->memoryFree();
                direct = true;
            }
        } catch (const vuvozez::IException&) {}
        std::printf("  %-34s %-10s %-28s applet %-6s free %u bytes\n", row.handleFunction, zvhost::superrName(code),
                    uniqueId.c_str(), zvtool::appletName(applet), free);
        if (code != 0 || !direct) ++failures;
    }
    return failures;
}

// The first folder name A000, A001, ... that the token does not hold yet, through the token
// library. It selects the applet, which logs out on some cards: ask before the login.
unsigned freeFolder(zvhost::ITransport& transport, const zvsim::VirtualCardRow& row) {
    const zvhost::ModelInfo* model = zvhost::findModel(row.handleFunction);
    zvtool::TokenView view(transport, model ? model->atr() : zvhost::bytes{});
    std::vector<std::uint16_t> held;
    try {
        if (view.chooseApplet() != 0) held = zvtool::listContainerFolders(view.token());
    } catch (const vuvozez::IException&) {}
    for (unsigned folder = 0xA000; folder < 0xB000; ++folder)
        if (std::find(held.begin(), held.end(), folder) == held.end()) return folder;
    return 0xA000;
}

// The container round trip against a token whose state lives in a file.
int roundTrip(const zvhost::Module& module, const zvsim::VirtualCardRow& row, const std::string& statePath) {
    const std::string pin = row.defaultUserPin;
    std::unique_ptr<zvsim::Token> card;
    try {
        card = zvsim::loadVirtualCardFile(row, statePath);
        const char* held = row.modelOf(*card);
        if (!held || std::strcmp(held, row.handleFunction) != 0) throw zvsim::StateError("a token of another model");
        std::printf("\nContainer round trip on the %s token in %s\n", row.model, statePath.c_str());
    } catch (const std::exception&) {
        card = row.fresh({});
        std::printf("\nContainer round trip on a fresh %s token (kept in %s)\n", row.model, statePath.c_str());
    }
    zvhost::VirtualTokenTransport inner(*card);
    zvhost::RecordingTransport transport(inner);
    zvhost::Session session(module.handle(row.handleFunction));
    Steps steps(transport);

    steps.report("register", session.registerContext());
    if (steps.report("connect", session.connect(transport)) != 0) return 1;
    std::string uniqueId;
    steps.report("unique identifier", session.uniqueId(uniqueId));
    std::printf("    %s\n", uniqueId.c_str());
    // A folder name of four hexadecimal digits that this token does not hold yet (asked aside from
    // the recorded exchanges).
    char folder[5];
    std::snprintf(folder, sizeof folder, "%04X", freeFolder(inner, row));
    std::uint32_t tries = 0;
    steps.report("log in", session.login(pin, &tries));

    steps.report(std::string("open folder ") + folder + " (create)", session.openFolder(folder, true));
    static const std::uint64_t kSizes[] = {64, 80, 4096, 64, 80, 296, 8};
    bytes written[7];
    for (unsigned n = 1; n <= 7; ++n) {
        steps.report("open file " + std::to_string(n) + " (create)", session.openFile(n, true));
        std::uint64_t length = 0;
        session.length(length);
        written[n - 1].resize(length);
        for (std::size_t i = 0; i < length; ++i) written[n - 1][i] = static_cast<unsigned char>(n * 31 + i * 7);
        steps.report(
            "  write " + std::to_string(length) + " bytes (initial size " + std::to_string(kSizes[n - 1]) + ")",
            session.write(0, written[n - 1]));
        session.closeFile();
    }
    steps.report("close folder", session.closeFolder());
    steps.report("open folder " + std::string(folder), session.openFolder(folder));
    int mismatches = 0;
    for (unsigned n = 1; n <= 7; ++n) {
        bytes data;
        session.openFile(n);
        const std::uint32_t code = session.read(0, written[n - 1].size(), data);
        const bool same = data == written[n - 1];
        if (!same) ++mismatches;
        steps.report("read file " + std::to_string(n) + (same ? " (same)" : " (DIFFERENT)"), code);
    }
    steps.expect(0x3006);
    steps.report("log in with a wrong PIN", session.login(pin + "0", &tries));
    std::printf("    tries left: %u\n", tries);
    steps.report("log in", session.login(pin, &tries));
    const std::string newPin = pin + "9";
    steps.report("change the PIN", session.passwdChange(newPin));
    steps.report("log in with the new PIN", session.login(newPin, &tries));
    steps.report("change the PIN back", session.passwdChange(pin));
    steps.report("log out", session.logout());
    steps.report("free the context", session.free());

    try {
        zvsim::saveVirtualCardFile(row, *card, statePath);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "zvroundtrip: cannot keep the token: %s\n", e.what());
        return 1;
    }
    std::printf("  %zu APDUs, %zu bytes sent, %zu received\n", transport.apduCount(), transport.bytesSent(),
                transport.bytesReceived());
    return steps.failures() + mismatches;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string statePath = argc > 1 ? argv[1] : "build/roundtrip-token.state";
    try {
        zvhost::Module module(modulePath());
        int failures = connectEveryModel(module);
        const zvsim::VirtualCardRow* row = zvsim::findVirtualCard(kRoundTripModel);
        if (!row) throw std::runtime_error(std::string("no virtual token for ") + kRoundTripModel);
        failures += roundTrip(module, *row, statePath);
        return failures ? 1 : 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "zvroundtrip: %s\n", e.what());
        return 1;
    }
}
