/*
 * Loads the module once, on first use, and gives each model's handle from it.
 */
#include "module_fixture.h"

namespace e2e {

const zvhost::Module& module() {
    static const zvhost::Module loaded(ZV_MODULE_PATH);
    return loaded;
}

zvhost::Handle handleOf(const zvhost::ModelInfo& model) { return module().handle(model.handleFunction); }

}  // namespace e2e
