// zvroundtrip: what a host does with the module, shown on virtual PRO tokens.
//   1. Each PRO model connected to a fresh virtual token: unique identifier, chosen applet, free memory.
//   2. The container round trip on a virtual PRO32 token kept in a file: log in, create a container
//      folder with its seven files, read everything back, a wrong PIN, a PIN change, log out.
// Every step prints the host code and the number of APDUs it took.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "host/codes.h"
#include "host/exchange.h"
#include "host/models.h"
#include "host/module.h"
#include "host/session.h"
#include "host/transport.h"
#include "reader/ZVContext.h"
#include "reader/models.h"
#include "sim/pro/pro_card.h"
#include "sim/pro/pro_state.h"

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

struct ProModelRow {
    const char* handleFunction;
    zvsim::ProModel model;
    std::unique_ptr<ISCardInfo> (*descriptor)();
};

template <class T>
std::unique_ptr<ISCardInfo> make() {
    return std::unique_ptr<ISCardInfo>(new T);
}

const ProModelRow kProModels[] = {
    {"zorvik_pro16_media_get_handle", zvsim::ProModel::Pro16, &make<TZorvikPro16Info>},
    {"zorvik_pro32_media_get_handle", zvsim::ProModel::Pro32, &make<TZorvikPro32Info>},
    {"zorvik_pro_m420_media_get_handle", zvsim::ProModel::Pro42, &make<TZorvikProM420Info>},
    {"zorvik_pro_m420b_media_get_handle", zvsim::ProModel::Pro42b, &make<TZorvikProM420bInfo>},
};

const char* appletName(unsigned short id) {
    switch (id) {
        case 0x1001: return "R2";
        case 0x1002: return "PRO";
        case 0x2001: return "Java";
        case 0x2101: return "Wardshell";
        case 0x2202: return "GOST";
        case 0x2204: return "Zovev";
        case 0x2205: return "DataStore";
        default: return "none";
    }
}

// Each PRO model on a fresh token: the unique identifier through the module's interface, and the
// applet and free memory the same code reports when driven directly.
int connectEveryModel(const zvhost::Module& module) {
    int failures = 0;
    std::printf("PRO models on fresh virtual tokens\n");
    for (const ProModelRow& row : kProModels) {
        zvsim::ProCard card(row.model);
        zvhost::VirtualTokenTransport transport(card);
        zvhost::Session session(module.handle(row.handleFunction));
        std::string uniqueId;
        std::uint32_t code = session.registerContext();
        if (code == 0) code = session.connect(transport);
        if (code == 0) code = session.uniqueId(uniqueId);

        zvhost::ExchangeContext exchange(&transport);
        std::unique_ptr<ISCardInfo> descriptor = row.descriptor();
        std::unique_ptr<TZorvikContext> context(TZorvikContext::CreateObject(descriptor.get()));
        unsigned char connectRecord[96] = {};
        const std::uint64_t size = sizeof connectRecord;
        void* exchangePointer = &exchange;
        auto* callback = &zvhost_transmit;
        std::memcpy(connectRecord, &size, 8);
        std::memcpy(connectRecord + 32, &exchangePointer, 8);
        std::memcpy(connectRecord + 40, &callback, 8);
        std::uint32_t free = 0;
        const std::uint32_t direct = context->bind_with_zorvik(connectRecord);
        if (direct == 0) {
            try {
                free = context->token()->info()->memoryFree();
            } catch (...) {
            }
        }
        std::printf("  %-34s %-10s %-28s applet %-6s free %u bytes\n", row.handleFunction,
                    zvhost::superrName(code), uniqueId.c_str(), appletName(context->applet()), free);
        if (code != 0 || direct != 0) ++failures;
    }
    return failures;
}

// The container round trip against a PRO32 token whose state lives in a file.
int roundTrip(const zvhost::Module& module, const std::string& statePath, const std::string& pin) {
    std::unique_ptr<zvsim::ProCard> card;
    try {
        card = zvsim::loadProCardFile(statePath);
        std::printf("\nContainer round trip on the PRO32 token in %s\n", statePath.c_str());
    } catch (const std::exception&) {
        card.reset(new zvsim::ProCard(zvsim::ProModel::Pro32));
        std::printf("\nContainer round trip on a fresh PRO32 token (kept in %s)\n", statePath.c_str());
    }
    zvhost::VirtualTokenTransport inner(*card);
    zvhost::RecordingTransport transport(inner);
    zvhost::Session session(module.handle("zorvik_pro32_media_get_handle"));
    Steps steps(transport);

    steps.report("register", session.registerContext());
    if (steps.report("connect", session.connect(transport)) != 0) return 1;
    std::string uniqueId;
    steps.report("unique identifier", session.uniqueId(uniqueId));
    std::printf("    %s\n", uniqueId.c_str());
    std::uint32_t tries = 0;
    steps.report("log in", session.login(pin, &tries));

    // A folder name of four hexadecimal digits that this token does not hold yet.
    char folder[5];
    std::snprintf(folder, sizeof folder, "%04X", 0xA000 + static_cast<unsigned>(card->memoryUsed() % 0x1000));
    steps.report(std::string("open folder ") + folder + " (create)", session.openFolder(folder, true));
    static const std::uint64_t kSizes[] = {64, 80, 4096, 64, 80, 296, 8};
    bytes written[7];
    for (unsigned n = 1; n <= 7; ++n) {
        steps.report("open file " + std::to_string(n) + " (create)", session.openFile(n, true));
        std::uint64_t length = 0;
        session.length(length);
        written[n - 1].resize(length);
        for (std::size_t i = 0; i < length; ++i) written[n - 1][i] = static_cast<unsigned char>(n * 31 + i * 7);
        steps.report("  write " + std::to_string(length) + " bytes (initial size " + std::to_string(kSizes[n - 1]) + ")",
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
        zvsim::saveProCardFile(*card, statePath);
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
        failures += roundTrip(module, statePath, zvsim::kProDefaultUserPin);
        return failures ? 1 : 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "zvroundtrip: %s\n", e.what());
        return 1;
    }
}
