// The module's cost per host operation: APDUs and bytes on a virtual PRO32 token, and the
// module's own CPU time for a whole host session replayed from recorded answers (no card work).
#include <benchmark/benchmark.h>

#include <memory>
#include <stdexcept>

#include "fuzz/replay.h"
#include "host/module.h"
#include "host/session.h"
#include "host/transport.h"
#include "sim/registry.h"

namespace {

using zvhost::bytes;

// The benchmarked model, a row of the registry of virtual cards.
const zvsim::VirtualCardRow& benchRow() {
    static const zvsim::VirtualCardRow* row = zvsim::findVirtualCard("zorvik_pro32_media_get_handle");
    if (!row) throw std::runtime_error("no virtual PRO32 token");
    return *row;
}

const zvhost::Handle& benchHandle() { return zvfuzz::modelHandle(zvfuzz::modelChoice(benchRow().handleFunction)); }

// A logged-in session on a PRO32 token with folder A1B2 and file 3 open.
struct Rig {
    std::unique_ptr<zvsim::Token> card{benchRow().fresh({})};
    zvhost::VirtualTokenTransport live{*card};
    zvhost::RecordingTransport transport{live};
    zvhost::Session session{benchHandle()};

    Rig() {
        session.registerContext();
        session.connect(transport);
        session.login(benchRow().defaultUserPin);
        session.openFolder("A1B2", true);
        session.openFile(3, true);
        transport.clear();
    }
};

void report(benchmark::State& state, const zvhost::RecordingTransport& transport) {
    const double iterations = static_cast<double>(state.iterations());
    state.counters["APDUs"] = static_cast<double>(transport.apduCount()) / iterations;
    state.counters["bytes_out"] = static_cast<double>(transport.bytesSent()) / iterations;
    state.counters["bytes_in"] = static_cast<double>(transport.bytesReceived()) / iterations;
}

void BM_Connect(benchmark::State& state) {
    std::unique_ptr<zvsim::Token> card = benchRow().fresh({});
    zvhost::VirtualTokenTransport live(*card);
    zvhost::RecordingTransport transport(live);
    zvhost::Session session(benchHandle());
    session.registerContext();
    for (auto _ : state) benchmark::DoNotOptimize(session.connect(transport));
    report(state, transport);
}

void BM_Login(benchmark::State& state) {
    Rig rig;
    for (auto _ : state) benchmark::DoNotOptimize(rig.session.login(benchRow().defaultUserPin));
    report(state, rig.transport);
}

void BM_Write4096(benchmark::State& state) {
    Rig rig;
    const bytes data(4096, 0x5A);
    for (auto _ : state) benchmark::DoNotOptimize(rig.session.write(0, data));
    report(state, rig.transport);
}

void BM_Read4096(benchmark::State& state) {
    Rig rig;
    rig.session.write(0, bytes(4096, 0x5A));
    rig.transport.clear();
    bytes data;
    for (auto _ : state) benchmark::DoNotOptimize(rig.session.read(0, 4096, data));
    report(state, rig.transport);
}

// The module alone: a whole host session on answers recorded once, so the card costs nothing.
void BM_SessionModuleCpu(benchmark::State& state) {
    std::unique_ptr<zvsim::Token> card = benchRow().fresh({});
    zvhost::VirtualTokenTransport live(*card);
    zvhost::RecordingTransport recorder(live);
    const std::uint8_t model = zvfuzz::modelChoice(benchRow().handleFunction);
    zvfuzz::runSession(zvfuzz::modelHandle(model), recorder);
    std::vector<std::vector<std::uint8_t>> answers;
    for (const zvhost::Exchange& exchange : recorder.exchanges()) answers.push_back(exchange.response);
    const std::vector<std::uint8_t> input = zvfuzz::encodeReplay(model, answers);
    std::size_t exchanges = 0;
    for (auto _ : state) exchanges = zvfuzz::runReplay(input.data(), input.size());
    state.counters["APDUs"] = static_cast<double>(exchanges);
    state.counters["us_per_APDU"] = benchmark::Counter(static_cast<double>(exchanges) * state.iterations(),
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

}  // namespace

BENCHMARK(BM_Connect)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Login)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Write4096)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Read4096)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SessionModuleCpu)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
