// libFuzzer entry: the whole module driven by replayed card answers.
#include "fuzz/replay.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    (void)zvfuzz::runReplay(data, size);
    return 0;
}
