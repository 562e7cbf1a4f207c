// The ten media handles: one static record per model, 28 entries in ascending order, and tables
// that differ between models only where the model matters.
#include <gtest/gtest.h>

#include <set>

#include "host/codes.h"
#include "module_fixture.h"

using namespace zvhost;
using e2e::handleOf;
using e2e::module;

namespace {

// Each model's handle function is called three times and must give the same address each time. The
// record there must report size 24, 28 entries and a table. Collecting the addresses in a set
// proves that no two models share a record.
TEST(MediaHandles, EachModelReturnsOneStaticRecord) {
    std::set<const void*> addresses;
    for (const ModelInfo& model : kModels) {
        SCOPED_TRACE(model.handleFunction);
        const void* first = module().handleAddress(model.handleFunction);
        EXPECT_EQ(module().handleAddress(model.handleFunction), first);
        EXPECT_EQ(module().handleAddress(model.handleFunction), first);
        Handle handle = Handle::read(first);
        EXPECT_EQ(handle.size(), 24u);
        EXPECT_EQ(handle.count(), 28u);
        EXPECT_NE(handle.table(), nullptr);
        addresses.insert(first);
    }
    EXPECT_EQ(addresses.size(), kModels.size()) << "every model has its own record";
}

TEST(MediaHandles, TablesServeTheTwentyEightIdsInAscendingOrder) {
    for (const ModelInfo& model : kModels) {
        SCOPED_TRACE(model.handleFunction);
        Handle handle = handleOf(model);
        ASSERT_EQ(handle.entries().size(), 28u);
        // Entry i must carry the i-th served id, in the same ascending order as kServedFunctions,
        // with zero padding and a non-null function.
        for (std::size_t i = 0; i < 28; ++i) {
            const HandleEntry& entry = handle.entries()[i];
            EXPECT_EQ(entry.id, kServedFunctions[i]) << "entry " << i;
            EXPECT_EQ(entry.padding, 0u) << "entry " << i;
            EXPECT_NE(entry.function, nullptr) << "entry " << i;
        }
    }
}

// For each id, the distinct function pointers across all models are collected. With ten models,
// the ids-block and register entries must give ten distinct pointers, and every other id exactly
// one shared pointer.
TEST(MediaHandles, ModelsDifferOnlyInIdsBlockAndRegister) {
    std::vector<Handle> handles;
    for (const ModelInfo& model : kModels) handles.push_back(handleOf(model));
    for (std::size_t i = 0; i < 28; ++i) {
        const std::uint32_t id = kServedFunctions[i];
        const bool perModel = id == SUPSYS_FUN_IDS_BLOCK || id == SUPSYS_FUN_REGISTER;
        std::set<EntryFunction> functions;
        for (const Handle& handle : handles) functions.insert(handle.entry(id));
        EXPECT_EQ(functions.size(), perModel ? kModels.size() : 1u) << functionName(id);
    }
}

// Ids that are not in the table give a null entry: 0, 17, and the one just past READER_FUN_LENGTH.
TEST(MediaHandles, AbsentIdentifierIsNotOffered) {
    Handle handle = handleOf(kModels[0]);
    EXPECT_EQ(handle.entry(0), nullptr);
    EXPECT_EQ(handle.entry(17), nullptr);
    EXPECT_EQ(handle.entry(READER_FUN_LENGTH + 1), nullptr);
}

}  // namespace
