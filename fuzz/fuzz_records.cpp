// libFuzzer target: hostile host records. The first byte chooses the model (a row of the registry of
// virtual cards); the rest chooses entries and their records, called on a session connected to a
// fresh virtual token with a folder and a file open. A call that writes outside its record or the
// buffers it names, answers something other than a host code, or does not refuse a short record
// untouched aborts.
#include <cstdio>
#include <cstdlib>

#include "fuzz/hostile_records.h"
#include "fuzz/replay.h"
#include "host/codes.h"
#include "host/transport.h"
#include "sim/registry.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const zvsim::VirtualCardRow& row = zvsim::virtualCards().at(data[0] % zvsim::virtualCards().size());
    std::unique_ptr<zvsim::Token> card = row.fresh({});
    zvhost::VirtualTokenTransport transport(*card);
    zvhost::Session session(zvfuzz::modelHandle(data[0]));
    if (session.registerContext() != zvhost::SUPERR_SUCCESS) std::abort();
    session.connect(transport);
    session.login(row.defaultUserPin);
    session.openFolder("CC01", true);
    session.openFile(1, true);
    zvfuzz::InputChoices choices(data + 1, size - 1);
    const auto& entries = zvfuzz::hostileEntries();
    for (int calls = 0; calls < 64 && !choices.exhausted(); ++calls) {
        const std::uint32_t id = entries[choices.below(entries.size())].id;
        const zvfuzz::HostileCall call = zvfuzz::callHostile(session, id, choices);
        if (!call.fault.empty()) {
            std::fprintf(stderr, "%s with a record of size %llu: %s\n", zvhost::functionName(id),
                         static_cast<unsigned long long>(call.sizeWord), call.fault.c_str());
            std::abort();
        }
    }
    return 0;
}
