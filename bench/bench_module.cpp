// The module's cost per host operation on every virtual token of the registry: APDUs and bytes
// each way per operation, and the module's own CPU time for a whole host session replayed from
// recorded answers (no card work).
//   zvbench_module            Google Benchmark runs (timings; the counts as counters)
//   zvbench_module --table    one Markdown table of every row's figures (the README's table)
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/trace.h"
#include "fuzz/replay.h"
#include "host/module.h"
#include "host/session.h"
#include "host/transport.h"
#include "sim/registry.h"

namespace {

using zvhost::bytes;

// The PIN that the table's PIN-change column sets.
const char kNewPin[] = "87654321";

// The row's handleFunction goes through modelChoice to pick the handle the session is built on.
const zvhost::Handle& handleOf(const zvsim::VirtualCardRow& row) {
    return zvfuzz::modelHandle(zvfuzz::modelChoice(row.handleFunction));
}

// Used in benchmark names, e.g. "<model>/<applets>".
std::string rowName(const zvsim::VirtualCardRow& row) { return std::string(row.model) + "/" + row.applets; }

// The choice byte of the row itself (a model can have several rows; the replay indexes rows).
std::uint8_t rowChoice(const zvsim::VirtualCardRow& row) {
    // Rows are compared by address, so only a reference into virtualCards() itself is found. Any
    // other row yields 0, the first row's choice.
    const auto& rows = zvsim::virtualCards();
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (&rows[i] == &row) return static_cast<std::uint8_t>(i);
    return 0;
}

const zvsim::VirtualCardRow& pro32() {
    // The lookup runs once. If it found nothing, every call throws.
    static const zvsim::VirtualCardRow* row = zvsim::findVirtualCard("zorvik_pro32_media_get_handle");
    if (!row) throw std::runtime_error("no virtual PRO32 token");
    return *row;
}

// A logged-in session on a token of the row with folder CC01 and file 3 open.
struct Rig {
    // Members are built in declaration order: the token, then a transport on it, then the recorder
    // wrapping that transport. The order of session calls matters: login needs a connection, and
    // the file is opened inside the folder.
    explicit Rig(const zvsim::VirtualCardRow& row)
        : card(row.fresh({})), live(*card), transport(live), session(handleOf(row)) {
        session.registerContext();
        session.connect(transport);
        session.login(row.defaultUserPin);
        session.openFolder("CC01", true);
        session.openFile(3, true);
        // Clears the setup's exchanges so the counters only hold the benchmarked operation.
        transport.clear();
    }
    std::unique_ptr<zvsim::Token> card;
    zvhost::VirtualTokenTransport live;
    zvhost::RecordingTransport transport;
    zvhost::Session session;
};

// The recorder accumulates over all iterations, so each total is divided to give a per-operation
// figure. For example, 300 APDUs over 100 iterations gives 3.
void report(benchmark::State& state, const zvhost::RecordingTransport& transport) {
    const double iterations = static_cast<double>(state.iterations());
    state.counters["APDUs"] = static_cast<double>(transport.apduCount()) / iterations;
    state.counters["bytes_out"] = static_cast<double>(transport.bytesSent()) / iterations;
    state.counters["bytes_in"] = static_cast<double>(transport.bytesReceived()) / iterations;
}

// No Rig here, because a Rig is already connected. Each iteration connects the same registered
// session again.
void BM_Connect(benchmark::State& state) {
    std::unique_ptr<zvsim::Token> card = pro32().fresh({});
    zvhost::VirtualTokenTransport live(*card);
    zvhost::RecordingTransport transport(live);
    zvhost::Session session(handleOf(pro32()));
    session.registerContext();
    for (auto _ : state) benchmark::DoNotOptimize(session.connect(transport));
    report(state, transport);
}

void BM_Login(benchmark::State& state) {
    Rig rig(pro32());
    for (auto _ : state) benchmark::DoNotOptimize(rig.session.login(pro32().defaultUserPin));
    report(state, rig.transport);
}

void BM_Write4096(benchmark::State& state) {
    Rig rig(pro32());
    const bytes data(4096, 0x5A);
    for (auto _ : state) benchmark::DoNotOptimize(rig.session.write(0, data));
    report(state, rig.transport);
}

void BM_Read4096(benchmark::State& state) {
    Rig rig(pro32());
    // The data is written first so the read has content. The write's exchanges are then cleared.
    rig.session.write(0, bytes(4096, 0x5A));
    rig.transport.clear();
    bytes data;
    for (auto _ : state) benchmark::DoNotOptimize(rig.session.read(0, 4096, data));
    report(state, rig.transport);
}

// The recorded answers of a whole host session on a fresh token of the row, as a replay input.
std::vector<std::uint8_t> recordedSession(const zvsim::VirtualCardRow& row) {
    std::unique_ptr<zvsim::Token> card = row.fresh({});
    zvhost::VirtualTokenTransport live(*card);
    zvhost::RecordingTransport recorder(live);
    // A full host session against a live fresh token. Only the responses are kept.
    zvfuzz::runSession(handleOf(row), recorder);
    std::vector<std::vector<std::uint8_t>> answers;
    for (const zvhost::Exchange& exchange : recorder.exchanges()) answers.push_back(exchange.response);
    // The row's own index is encoded so the replay picks the same row and handle.
    return zvfuzz::encodeReplay(rowChoice(row), answers);
}

// The module alone: a whole host session on answers recorded once, so the card costs nothing.
void sessionModuleCpu(benchmark::State& state, const zvsim::VirtualCardRow* row) {
    const std::vector<std::uint8_t> input = recordedSession(*row);
    std::size_t exchanges = 0;
    // Each replay returns its exchange count. The last one is reported.
    for (auto _ : state) exchanges = zvfuzz::runReplay(input.data(), input.size());
    state.counters["APDUs"] = static_cast<double>(exchanges);
    // A rate counter divides by the run's measured time, and kInvert flips it to time per APDU.
    // For example, 50 APDUs × 1000 iterations in 0.1 s gives 2 µs.
    state.counters["us_per_APDU"] = benchmark::Counter(static_cast<double>(exchanges) * state.iterations(),
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The pair for the trace's cost: the same replayed session with the trace at the data level
// writing to /dev/null (every line formatted and written) and with the trace off, in one run.
void sessionModuleCpuTraced(benchmark::State& state, vuvozez::TraceLevel level) {
    vuvozez::TraceSettings settings;
    settings.level = level;
    settings.destination = vuvozez::TraceDestination::File;
    settings.path = "/dev/null";
    // Both variants configure the trace the same way, so they differ only in the trace work. With
    // Off, nothing is opened.
    vuvozez::TraceConfigure(settings);
    sessionModuleCpu(state, &pro32());
    // Turns the trace off again so later benchmarks run untraced.
    vuvozez::TraceStop();
}

// ---- the table ----

struct Figures {
    std::size_t apdus = 0, out = 0, in = 0;
    // The operation's return value, printed only when it is not 0.
    std::uint32_t code = 0;
};

template <class F>
Figures measure(zvhost::RecordingTransport& transport, F&& operation) {
    // The recorder is shared across operations, so it is cleared first and the counts cover only
    // this operation.
    transport.clear();
    Figures figures;
    figures.code = operation();
    figures.apdus = transport.apduCount();
    figures.out = transport.bytesSent();
    figures.in = transport.bytesReceived();
    return figures;
}

std::string cell(const Figures& figures) {
    char text[64];
    // For example, 3 APDUs, 40 bytes sent and 12 received give "3 (40/12)". A code of 5 would add
    // " 0x0005".
    std::snprintf(text, sizeof text, "%zu (%zu/%zu)", figures.apdus, figures.out, figures.in);
    std::string result = text;
    if (figures.code != 0) {
        std::snprintf(text, sizeof text, " 0x%04X", static_cast<unsigned>(figures.code));
        result += text;
    }
    return result;
}

double threadCpuSeconds() {
    timespec now;
    // CPU time of this thread only, so other threads do not count.
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Microseconds of the module's CPU per APDU over a replayed session, repeated for 0.2 s.
double cpuPerApdu(const zvsim::VirtualCardRow& row, std::size_t& exchanges) {
    const std::vector<std::uint8_t> input = recordedSession(row);
    // The first replay gives the exchange count for the caller and is not timed.
    exchanges = zvfuzz::runReplay(input.data(), input.size());
    std::size_t total = 0;
    const double start = threadCpuSeconds();
    double elapsed = 0;
    // Runs at least once and repeats until 0.2 s of CPU time. For example, 40000 APDUs in 0.2 s
    // gives 5 µs.
    do {
        total += zvfuzz::runReplay(input.data(), input.size());
        elapsed = threadCpuSeconds() - start;
    } while (elapsed < 0.2);
    // Gives 0 when the replay exchanged nothing, avoiding a division by zero.
    return total ? elapsed * 1e6 / static_cast<double>(total) : 0.0;
}

void printTable() {
    std::printf("Each cell: APDUs (bytes sent/bytes received); a host code other than 0 follows the bytes.\n\n");
    std::printf(
        "| token (applets) | connect | login | folder create | write 4 KiB | read 4 KiB | PIN change | "
        "whole session | CPU per APDU |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|\n");
    for (const zvsim::VirtualCardRow& row : zvsim::virtualCards()) {
        // A fresh token per row, so no row sees another row's state.
        std::unique_ptr<zvsim::Token> card = row.fresh({});
        zvhost::VirtualTokenTransport live(*card);
        zvhost::RecordingTransport transport(live);
        zvhost::Session session(handleOf(row));
        session.registerContext();
        const Figures connect = measure(transport, [&] { return session.connect(transport); });
        const Figures login = measure(transport, [&] { return session.login(row.defaultUserPin); });
        const Figures folder = measure(transport, [&] { return session.openFolder("CC01", true); });
        // Not measured, but needed before the write. The read then fetches what the write stored.
        session.openFile(3, true);
        const bytes data(4096, 0x5A);
        const Figures write = measure(transport, [&] { return session.write(0, data); });
        bytes back;
        const Figures read = measure(transport, [&] { return session.read(0, data.size(), back); });
        // Measured last, because the new PIN would break a later login.
        const Figures change = measure(transport, [&] { return session.passwdChange(kNewPin); });
        session.free();

        // The whole session runs on its own fresh token, so the changed PIN and the created folder
        // do not affect it.
        std::unique_ptr<zvsim::Token> sessionCard = row.fresh({});
        zvhost::VirtualTokenTransport sessionLive(*sessionCard);
        zvhost::RecordingTransport sessionTransport(sessionLive);
        const Figures whole = measure(sessionTransport, [&] {
            zvfuzz::runSession(handleOf(row), sessionTransport);
            // 0 means no code follows the counts in its cell.
            return 0u;
        });
        std::size_t replayed = 0;
        const double cpu = cpuPerApdu(row, replayed);
        // The cell order must match the header above.
        std::printf("| %s (%s) | %s | %s | %s | %s | %s | %s | %s | %.2f us |\n", row.model, row.applets,
                    cell(connect).c_str(), cell(login).c_str(), cell(folder).c_str(), cell(write).c_str(),
                    cell(read).c_str(), cell(change).c_str(), cell(whole).c_str(), cpu);
    }
}

void registerBenchmarks() {
    benchmark::RegisterBenchmark("BM_Connect", BM_Connect)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("BM_Login", BM_Login)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("BM_Write4096", BM_Write4096)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("BM_Read4096", BM_Read4096)->Unit(benchmark::kMicrosecond);
    // A reference into virtualCards() is passed as &row. The benchmark reads through that pointer
    // later, while the run is in progress.
    for (const zvsim::VirtualCardRow& row : zvsim::virtualCards())
        benchmark::RegisterBenchmark(("BM_SessionModuleCpu/" + rowName(row)).c_str(), sessionModuleCpu, &row)
            ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("BM_SessionModuleCpu_TraceOff/PRO32", sessionModuleCpuTraced, vuvozez::TraceLevel::Off)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("BM_SessionModuleCpu_TraceData/PRO32", sessionModuleCpuTraced,
                                 vuvozez::TraceLevel::Data)
        ->Unit(benchmark::kMicrosecond);
}

}  // namespace

int main(int argc, char** argv) {
    // --table is checked before the library parses arguments, so table mode ignores any other
    // flags.
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--table") == 0) {
            printTable();
            return 0;
        }
    // Registration comes before Initialize and before the run.
    registerBenchmarks();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
