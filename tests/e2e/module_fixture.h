#pragma once
// The module under test, loaded once for the whole test program.
#include "host/host_models.h"
#include "host/module.h"

namespace e2e {

const zvhost::Module& module();
zvhost::Handle handleOf(const zvhost::ModelInfo& model);

}  // namespace e2e
