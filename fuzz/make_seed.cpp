// Writes seed inputs for fuzz_module: a whole session recorded against a fresh virtual token,
// one file per row of the registry of virtual cards, into the directory given.
#include <cstdio>
#include <string>

#include "fuzz/replay.h"
#include "host/transport.h"
#include "sim/registry.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_make_seed DIRECTORY\n");
        return 2;
    }
    // The model choice is the row's index: rows of one model with other applets get seeds too.
    const auto& rows = zvsim::virtualCards();
    for (std::size_t index = 0; index < rows.size(); ++index) {
        const zvsim::VirtualCardRow& row = rows[index];
        const auto model = static_cast<std::uint8_t>(index);
        std::unique_ptr<zvsim::Token> card = row.fresh({});
        zvhost::VirtualTokenTransport live(*card);
        zvhost::RecordingTransport recorder(live);
        zvfuzz::runSession(zvfuzz::modelHandle(model), recorder);
        std::vector<std::vector<std::uint8_t>> answers;
        for (const zvhost::Exchange& exchange : recorder.exchanges()) answers.push_back(exchange.response);
        const std::vector<std::uint8_t> input = zvfuzz::encodeReplay(model, answers);
        const std::string path = std::string(argv[1]) + "/session-" + std::to_string(model);
        FILE* file = std::fopen(path.c_str(), "wb");
        if (!file || std::fwrite(input.data(), 1, input.size(), file) != input.size()) return 1;
        std::fclose(file);
    }
    return 0;
}
