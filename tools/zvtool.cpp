// zvtool: shows what the module does, driving it through its exported handle tables.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "host/models.h"
#include "host/module.h"
#include "sim/apdu.h"

namespace {

const char* modulePath() {
    const char* fromEnvironment = std::getenv("ZV_MODULE");
    return fromEnvironment && *fromEnvironment ? fromEnvironment : ZV_MODULE_PATH;
}

int usage() {
    std::fprintf(stderr,
                 "usage: zvtool models\n"
                 "  models   list the token models the module serves, with their handle records\n"
                 "The module is %s (set ZV_MODULE to use another).\n",
                 ZV_MODULE_PATH);
    return 2;
}

// Every model: its name, handle function, the handle record the module returns, id prefix and ATR.
int listModels(const zvhost::Module& module) {
    int failures = 0;
    for (const zvhost::ModelInfo& model : zvhost::kModels) {
        std::printf("%-22s %-36s", model.uiName, model.handleFunction);
        try {
            const zvhost::Handle handle = module.handle(model.handleFunction);
            std::printf(" record {%llu, %llu}", static_cast<unsigned long long>(handle.size()),
                        static_cast<unsigned long long>(handle.count()));
        } catch (const std::exception& e) {
            std::printf(" missing (%s)", e.what());
            ++failures;
        }
        std::printf("\n    prefix %s_  ATR %s\n", model.uniqueIdPrefix, zvsim::toHex(model.atr()).c_str());
    }
    return failures ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    const std::string command = argv[1];
    try {
        zvhost::Module module(modulePath());
        if (command == "models") return listModels(module);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "zvtool: %s\n", e.what());
        return 1;
    }
    return usage();
}
