// Entries that need no connection: identifier blocks, version support, the instance resource
// record with its container-file table, and the indirect call.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cwchar>
#include <string>

#include "host/codes.h"
#include "host/record.h"
#include "module_fixture.h"

using namespace zvhost;
using e2e::handleOf;
using e2e::module;

namespace {

// A record built with size 23 must be refused with its bytes unchanged. A 32-byte record gets a
// size word of 24, a count of three and a rows pointer, and the sentinel at byte 24 shows that
// nothing is written past those 24 bytes.
TEST(IdsBlock, EachModelHandsOutItsThreeRows) {
    for (const ModelInfo& model : kModels) {
        SCOPED_TRACE(model.uiName);
        Handle handle = handleOf(model);
        Record small = records::idsBlock(23);
        const auto before = small.snapshot();
        EXPECT_EQ(handle.call(SUPSYS_FUN_IDS_BLOCK, nullptr, small.data()), SUPERR_BAD_ARGUMENT);
        EXPECT_EQ(small.snapshot(), before);

        Record record = records::idsBlock(32);
        record.setU64(24, 0x5A5A);
        ASSERT_EQ(handle.call(SUPSYS_FUN_IDS_BLOCK, nullptr, record.data()), SUPERR_SUCCESS);
        EXPECT_EQ(record.sizeWord(), 24u);
        EXPECT_EQ(record.u64(layout::ids::kCount), 3u);
        EXPECT_EQ(record.u64(24), 0x5A5Au) << "nothing written past the 24 bytes";
        const void* rows = record.ptr(layout::ids::kRows);
        ASSERT_NE(rows, nullptr);
        const std::uint64_t base = model.idBase;
        // Nine consecutive 8-byte words, three for each row, and three entries depend on the
        // model's idBase. With an idBase of 1000, word 1 and word 4 must be 1000 and word 7 must
        // be 1300.
        const std::uint64_t expected[9] = {0, base, 5, 2, base, 1, 0x400, base + 300, 3};
        for (std::size_t word = 0; word < 9; ++word)
            EXPECT_EQ(peekU64(rows, word * 8), expected[word]) << "word " << word;

        // A second call with a default-sized record must hand back the same rows address, so the
        // table is not rebuilt for each call.
        Record again = records::idsBlock();
        ASSERT_EQ(handle.call(SUPSYS_FUN_IDS_BLOCK, nullptr, again.data()), SUPERR_SUCCESS);
        EXPECT_EQ(again.ptr(layout::ids::kRows), rows) << "the rows are static";
    }
}

// A 23-byte record is refused and its words from byte 8 stay zero. In a 40-byte record the preset
// reserved word must come back cleared, while the preset word at byte 32, beyond the 24 bytes
// reported, is left alone.
TEST(VersionSupport, AnswersVersionThree) {
    Handle handle = handleOf(kModels[0]);
    Record small = records::versupp(23);
    EXPECT_EQ(handle.call(SUPSYS_FUN_VERSIONSUPPORT, nullptr, small.data()), SUPERR_BAD_ARGUMENT);
    EXPECT_TRUE(small.zeroFrom(8));

    Record record = records::versupp(40);
    record.setU64(layout::versupp::kReserved, 0xFFFF);
    record.setU64(32, 0xFFFF);
    ASSERT_EQ(handle.call(SUPSYS_FUN_VERSIONSUPPORT, nullptr, record.data()), SUPERR_SUCCESS);
    EXPECT_EQ(record.sizeWord(), 24u);
    EXPECT_EQ(record.u64(layout::versupp::kVersion), 3u);
    EXPECT_EQ(record.u64(layout::versupp::kReserved), 0u);
    EXPECT_EQ(record.u64(32), 0xFFFFu);
}

// The smallest record tried, 15 bytes, is refused. A 24-byte record gets a size word of 16 and the
// exported symbol's address, and its word at 16 stays zero.
TEST(Instance, GivesTheAddressOfTheExportedResourceRecord) {
    ASSERT_NE(module().resource(), nullptr) << "ZV_RESOURCE is not exported";
    for (const ModelInfo& model : kModels) {
        SCOPED_TRACE(model.uiName);
        Handle handle = handleOf(model);
        Record small = records::instance(15);
        EXPECT_EQ(handle.call(SUPSYS_FUN_INSTANCE, nullptr, small.data()), SUPERR_BAD_ARGUMENT);
        EXPECT_TRUE(small.zeroFrom(8));
        Record record = records::instance(24);
        ASSERT_EQ(handle.call(SUPSYS_FUN_INSTANCE, nullptr, record.data()), SUPERR_SUCCESS);
        EXPECT_EQ(record.sizeWord(), 16u);
        EXPECT_EQ(record.ptr(layout::instance::kResource), module().resource());
        EXPECT_EQ(record.u64(16), 0u);
    }
}

// A zero-terminated wide string of printable characters, read with a bound.
std::wstring wideText(const void* address) {
    std::wstring text;
    const auto* characters = static_cast<const wchar_t*>(address);
    // The 1024 bound stops the read of an unterminated string, and the caller treats a
    // 1024-character result as unterminated.
    for (std::size_t i = 0; i < 1024 && characters[i] != 0; ++i) text.push_back(characters[i]);
    return text;
}

TEST(Resource, RecordLeadsToTheCatalogueAndTheContainerFileTable) {
    // ZV_RESOURCE holds a pointer to the pair {catalogue record, resource table}; the instance
    // entry hands out the symbol's own address.
    const void* pair = module().resourcePair();
    ASSERT_NE(pair, nullptr);
    const void* catalogue = peekPtr(pair, 0);
    const void* table = peekPtr(pair, 8);
    ASSERT_NE(catalogue, nullptr);
    ASSERT_NE(table, nullptr);

    EXPECT_EQ(peekU64(catalogue, 0), 0u);
    EXPECT_EQ(peekU64(catalogue, 16), ~0ULL) << "descriptor starts as the failed-catalogue value";
    // The opening function lies in the module's code and can be called as the host calls it.
    const void* opener = peekPtr(catalogue, 8);
    ASSERT_NE(opener, nullptr);
    Dl_info where{};
    ASSERT_NE(dladdr(opener, &where), 0);
    ASSERT_NE(where.dli_fname, nullptr);
    EXPECT_EQ(std::string(where.dli_fname), module().path());
    // Called with no arguments, as a plain function. Afterwards the descriptor word at byte 16 may
    // hold a descriptor or still the failed-catalogue value, so the test asks only that it is not
    // null.
    reinterpret_cast<void (*)()>(const_cast<void*>(opener))();
    const void* descriptor = peekPtr(catalogue, 16);
    EXPECT_NE(descriptor, nullptr) << "a catalogue descriptor or the failed-catalogue value";

    for (std::size_t offset : {0, 8}) {
        SCOPED_TRACE(offset == 0 ? "producer" : "copyright");
        const void* text = peekPtr(table, offset);
        ASSERT_NE(text, nullptr);
        std::wstring wide = wideText(text);
        EXPECT_FALSE(wide.empty());
        EXPECT_LT(wide.size(), 1024u) << "not terminated";
        for (wchar_t c : wide)
            EXPECT_TRUE(c >= 0x20 && c < 0x110000 && c != 0x7F) << "character " << static_cast<long>(c);
    }
    EXPECT_EQ(peekU64(table, 16), 1u);
    // The two 32-bit reads at 24 and 28 split this same word, so they hold only on a little-endian
    // host. 0x100000064 gives 0x64 = 100 in the low half and 1 in the high half.
    EXPECT_EQ(peekU64(table, 24), 0x100000064u);
    EXPECT_EQ(peekU32(table, 24), 100u);
    EXPECT_EQ(peekU32(table, 28), 1u);

    const struct {
        std::uint64_t code;
        std::uint64_t size;
        const char* name;
    } rows[] = {
        {0x10001, 64, "MASKS_KEY_INIT_SIZE"},    {0x10002, 80, "PRIMARY_KEY_INIT_SIZE"},
        {0x00003, 4096, "HEADER_KEY_INIT_SIZE"}, {0x10004, 64, "MASKS2_KEY_INIT_SIZE"},
        {0x10005, 80, "PRIMARY2_KEY_INIT_SIZE"}, {0x00006, 296, "NAME_KEY_INIT_SIZE"},
        {0x00007, 8, "DEFAULT_KC_INIT_SIZE"},
    };
    // Rows start at byte 32 and take 24 bytes each: code, size, then name pointer. Seven rows end
    // at 32 + 7 × 24 = 200, where a zero word must close the table.
    std::size_t offset = 32;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(peekU64(table, offset), row.code);
        EXPECT_EQ(peekU64(table, offset + 8), row.size);
        const auto* name = static_cast<const char*>(peekPtr(table, offset + 16));
        ASSERT_NE(name, nullptr);
        // strnlen keeps the name read within 64 bytes even if it lacks a terminator.
        EXPECT_EQ(std::string(name, strnlen(name, 64)), row.name);
        offset += 24;
    }
    EXPECT_EQ(peekU64(table, offset), 0u) << "end of the rows";
}

// A host function for the indirect call: records what it received.
struct CallLog {
    void* context = nullptr;
    void* argument = nullptr;
    int calls = 0;
};
// A global, because the module calls hostFunction through a plain function pointer that cannot
// carry captured state. Each check resets it first.
CallLog callLog;
std::uint32_t hostFunction(void* context, void* argument) {
    callLog.context = context;
    callLog.argument = argument;
    ++callLog.calls;
    return 0xC0DE1234;
}

TEST(IndirectCall, CallsTheHostFunctionAndReturnsItsResult) {
    Handle handle = handleOf(kModels[9]);
    int contextStandIn = 0;
    int argument = 0;
    const void* function = reinterpret_cast<const void*>(&hostFunction);

    // The handle must pass its own context argument and the record's argument to the host
    // function, then return the function's 32-bit result as its answer.
    Record record = records::funCall(READER_FUN_READ, function, &argument);
    callLog = {};
    EXPECT_EQ(handle.call(SUPSYS_FUN_CALL, &contextStandIn, record.data()), 0xC0DE1234u);
    EXPECT_EQ(callLog.calls, 1);
    EXPECT_EQ(callLog.context, &contextStandIn);
    EXPECT_EQ(callLog.argument, &argument);

    // An unrelated function code, 771, with a null argument is still forwarded, so the call does
    // not filter on the code.
    Record unsized = records::funCall(771, function, nullptr);
    unsized.setU64(0, 0);  // the size word is not examined
    callLog = {};
    EXPECT_EQ(handle.call(SUPSYS_FUN_CALL, nullptr, unsized.data()), 0xC0DE1234u);
    EXPECT_EQ(callLog.calls, 1);
    EXPECT_EQ(callLog.argument, nullptr);

    // A null function pointer gives not supported and a null record gives bad argument. In neither
    // case is the host function reached, so the call count stays zero.
    Record noFunction = records::funCall(READER_FUN_READ, nullptr, &argument);
    callLog = {};
    EXPECT_EQ(handle.call(SUPSYS_FUN_CALL, nullptr, noFunction.data()), SUPERR_NOT_SUPPORTED);
    EXPECT_EQ(handle.call(SUPSYS_FUN_CALL, nullptr, nullptr), SUPERR_BAD_ARGUMENT);
    EXPECT_EQ(callLog.calls, 0);
}

}  // namespace
