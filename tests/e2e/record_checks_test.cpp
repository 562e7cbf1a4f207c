// Argument checks of the context, reader and PIN entries: what each answers for a missing
// context, a missing or too-small record and out-of-range fields, before any token is bound.
#include <gtest/gtest.h>

#include <functional>

#include "host/session.h"
#include "module_fixture.h"

using namespace zvhost;
using e2e::handleOf;

namespace {

// The model used by every test here but the per-model register test.
const ModelInfo& testModel() { return kModels[9]; }

// Everything the records point at; lives as long as the test.
struct Inputs {
    // Fixed-size arrays, so the pointers put into records stay valid for the test; the lengths
    // passed with them (4, 5, 8) fit inside these arrays.
    char pin[8] = "1234";
    char newPin[8] = "5678";
    char folderName[8] = "cont1";
    std::uint8_t mode[8] = {};
    std::uint8_t buffer[64] = {};
    ExchangeContext exchange;
    ScriptedCard card;  // answers every command with 6F 00: no token behind it
    // The exchange context points at this object's own card, so a copied Inputs would still point
    // at the original's card.
    Inputs() { exchange.transport = &card; }
};

// minimum is the smallest record size the entry accepts; needsContext marks the entries the
// missing-context test checks; build fills a record valid apart from its size.
struct EntryCase {
    std::uint32_t id;
    std::uint64_t minimum;
    bool needsContext;
    std::function<Record(Inputs&, std::uint64_t size)> build;  // a valid record of the given size
};

// A record built from the size alone, for entries whose checks need no other field.
Record plain(Inputs&, std::uint64_t size) { return Record(size); }

const std::vector<EntryCase>& entryCases() {
    static const std::vector<EntryCase> cases = {
        {READER_FUN_SAME_MEDIA, 56, true, plain},
        {READER_FUN_CONNECT_CARRIER, 96, true,
         [](Inputs& in, std::uint64_t size) {
             // The record carries the exchange context and the address of zvhost_transmit as an
             // untyped pointer.
             return records::connectCarrier(&in.exchange, reinterpret_cast<const void*>(&zvhost_transmit), size);
         }},
        {READER_FUN_RESTORE_CONTEXT, 8, true, plain},
        {READER_FUN_UNIQUE_GET, 24, true,
         [](Inputs&, std::uint64_t size) { return records::uniqueId(nullptr, 0, size); }},
        {READER_FUN_FOLDER_OPEN, 40, true,
         [](Inputs& in, std::uint64_t size) { return records::folderOpen(in.folderName, 5, in.mode, 8, size); }},
        {READER_FUN_FOLDER_CLOSE, 8, true, plain},
        {READER_FUN_FOLDER_CLEAR, 8, true, plain},
        {READER_FUN_OPEN, 48, true, [](Inputs& in, std::uint64_t size) { return records::open(in.mode, 8, 1, size); }},
        {READER_FUN_CLOSE, 8, true, plain},
        {READER_FUN_UNLINK, 32, true, [](Inputs&, std::uint64_t size) { return records::unlink(1, size); }},
        {READER_FUN_READ, 32, true, [](Inputs& in, std::uint64_t size) { return records::io(0, 16, in.buffer, size); }},
        {READER_FUN_WRITE, 32, true,
         [](Inputs& in, std::uint64_t size) { return records::io(0, 16, in.buffer, size); }},
        {READER_FUN_CHSIZE, 16, true, [](Inputs&, std::uint64_t size) { return records::chsize(64, size); }},
        {READER_FUN_LENGTH, 16, true, plain},
        {READER_FUN_LOGIN, 32, true, [](Inputs& in, std::uint64_t size) { return records::login(in.pin, 4, size); }},
        {READER_FUN_PRIME, 32, true, [](Inputs& in, std::uint64_t size) { return records::login(in.pin, 4, size); }},
        {READER_FUN_LOGOUT, 8, true, plain},
        {READER_FUN_PASSWD_CHANGE, 24, true,
         [](Inputs& in, std::uint64_t size) { return records::passwdChange(in.newPin, 4, size); }},
        {READER_FUN_PASSWD_LENGTH, 32, false, [](Inputs&, std::uint64_t size) { return records::passwdInfo(1, size); }},
        {SUPSYS_FUN_VERSIONSUPPORT, 24, false, plain},
        {SUPSYS_FUN_INSTANCE, 16, false, plain},
        {SUPSYS_FUN_IDS_BLOCK, 24, false, plain},
        {SUPSYS_FUN_REGISTER, 48, false, plain},
        {SUPSYS_FUN_CONTEXT_DUP, 16, false, plain},
        {SUPSYS_FUN_UNREGISTER, 16, true, plain},
        {SUPSYS_FUN_CONTEXT_FREE, 8, false, plain},
    };
    return cases;
}

// After a call that created or destroyed a context, keep the session and the module consistent.
void settleContexts(Session& session, std::uint32_t id, std::uint32_t code, Record& record) {
    // Only a successful call created or ended a context. A successful register or duplicate wrote
    // a new context into the record, which is freed here so it does not outlive the loop's
    // iteration; a successful unregister or free ended the session's own context, so the session
    // is released from it.
    if (code != SUPERR_SUCCESS) return;
    if (id == SUPSYS_FUN_REGISTER || id == SUPSYS_FUN_CONTEXT_DUP) {
        Record free = records::free();
        EXPECT_EQ(session.handle().call(SUPSYS_FUN_CONTEXT_FREE, record.ptr(layout::reg::kContext), free.data()),
                  SUPERR_SUCCESS);
    }
    if (id == SUPSYS_FUN_UNREGISTER || id == SUPSYS_FUN_CONTEXT_FREE) session.release();
}

// At one byte below each minimum, the entry must refuse with a bad argument, leave every byte of
// the record as it was, size word included, and send nothing to the card.
TEST(RecordChecks, EveryRecordOneByteBelowItsMinimumIsRefusedUntouched) {
    Handle handle = handleOf(testModel());
    for (const EntryCase& c : entryCases()) {
        SCOPED_TRACE(functionName(c.id));
        Inputs inputs;
        Session session(handle);
        ASSERT_EQ(session.registerContext(), SUPERR_SUCCESS);
        Record record = c.build(inputs, c.minimum - 1);
        const auto before = record.snapshot();
        EXPECT_EQ(describeCode(session.call(c.id, record)), describeCode(SUPERR_BAD_ARGUMENT));
        EXPECT_EQ(record.snapshot(), before);
        EXPECT_TRUE(inputs.card.exchanges().empty());
    }
}

// At exactly the minimum, any answer but a bad argument shows the size check was passed; the call
// may still fail later for other reasons.
TEST(RecordChecks, EveryRecordOfExactlyItsMinimumPassesTheSizeCheck) {
    Handle handle = handleOf(testModel());
    for (const EntryCase& c : entryCases()) {
        SCOPED_TRACE(functionName(c.id));
        Inputs inputs;
        Session session(handle);
        ASSERT_EQ(session.registerContext(), SUPERR_SUCCESS);
        Record record = c.build(inputs, c.minimum);
        const std::uint32_t code = session.call(c.id, record);
        EXPECT_NE(describeCode(code), describeCode(SUPERR_BAD_ARGUMENT));
        settleContexts(session, c.id, code, record);
    }
}

// The record is 8 bytes above the minimum so that only the null context can be the reason for
// refusal.
TEST(RecordChecks, EntriesOnAConnectionRefuseAMissingContext) {
    Handle handle = handleOf(testModel());
    for (const EntryCase& c : entryCases()) {
        if (!c.needsContext) continue;
        SCOPED_TRACE(functionName(c.id));
        Inputs inputs;
        Record record = c.build(inputs, c.minimum + 8);
        const auto before = record.snapshot();
        EXPECT_EQ(describeCode(handle.call(c.id, nullptr, record.data())), describeCode(SUPERR_BAD_ARGUMENT));
        EXPECT_EQ(record.snapshot(), before);
    }
}

// Each served entry is called with a null record both with a live context and without one; prime
// login is the only entry that answers success in both cases.
TEST(RecordChecks, EveryEntryButPrimeLoginRefusesAMissingRecord) {
    Handle handle = handleOf(testModel());
    Session session(handle);
    ASSERT_EQ(session.registerContext(), SUPERR_SUCCESS);
    for (std::uint32_t id : kServedFunctions) {
        SCOPED_TRACE(functionName(id));
        const std::uint32_t expected = id == READER_FUN_PRIME_LOGIN ? SUPERR_SUCCESS : SUPERR_BAD_ARGUMENT;
        EXPECT_EQ(describeCode(handle.call(id, session.context(), nullptr)), describeCode(expected));
        EXPECT_EQ(describeCode(handle.call(id, nullptr, nullptr)), describeCode(expected));
    }
}

// For every model, 47 bytes are refused with the bytes from offset 8 left zero; 48 bytes succeed,
// give a non-null context and leave zero from offset 16 on. Freeing with a 16-byte record writes
// size word 8.
TEST(ContextLifecycle, RegisterOfEveryModelNeedsFortyEightBytes) {
    for (const ModelInfo& model : kModels) {
        SCOPED_TRACE(model.uiName);
        Handle handle = handleOf(model);
        Record small = records::registerContext(47);
        EXPECT_EQ(handle.call(SUPSYS_FUN_REGISTER, nullptr, small.data()), SUPERR_BAD_ARGUMENT);
        EXPECT_TRUE(small.zeroFrom(8));

        Record record = records::registerContext(48);
        ASSERT_EQ(handle.call(SUPSYS_FUN_REGISTER, nullptr, record.data()), SUPERR_SUCCESS);
        void* context = record.ptr(layout::reg::kContext);
        EXPECT_NE(context, nullptr);
        EXPECT_EQ(record.sizeWord(), 48u) << "the size word is left as it was";
        EXPECT_TRUE(record.zeroFrom(16));

        Record free = records::free(16);
        EXPECT_EQ(handle.call(SUPSYS_FUN_CONTEXT_FREE, context, free.data()), SUPERR_SUCCESS);
        EXPECT_EQ(free.sizeWord(), 8u);
    }
}

// Free with no context succeeds and writes size word 8 over both an 8-byte and a 24-byte record,
// while unregister with no context is refused and keeps its size word 16.
TEST(ContextLifecycle, FreeWithoutContextSucceedsButUnregisterDoesNot) {
    Handle handle = handleOf(testModel());
    Record exact = records::free(8);
    EXPECT_EQ(handle.call(SUPSYS_FUN_CONTEXT_FREE, nullptr, exact.data()), SUPERR_SUCCESS);
    EXPECT_EQ(exact.sizeWord(), 8u);
    Record larger = records::free(24);
    EXPECT_EQ(handle.call(SUPSYS_FUN_CONTEXT_FREE, nullptr, larger.data()), SUPERR_SUCCESS);
    EXPECT_EQ(larger.sizeWord(), 8u);

    Record unregister = records::unregister();
    EXPECT_EQ(handle.call(SUPSYS_FUN_UNREGISTER, nullptr, unregister.data()), SUPERR_BAD_ARGUMENT);
    EXPECT_EQ(unregister.sizeWord(), 16u);

    Session session(handle);
    ASSERT_EQ(session.registerContext(), SUPERR_SUCCESS);
    EXPECT_EQ(session.unregister(), SUPERR_SUCCESS);
    EXPECT_EQ(session.context(), nullptr);
}

// The answer code is not checked: the size word 24 is written over the caller's 40 whatever the
// call returns.
TEST(ReaderEntries, UniqueIdWritesItsSizeWordWhateverTheAnswer) {
    Session session(handleOf(testModel()));
    ASSERT_EQ(session.registerContext(), SUPERR_SUCCESS);
    Record record = records::uniqueId(nullptr, 0, 40);
    session.call(READER_FUN_UNIQUE_GET, record);
    EXPECT_EQ(record.sizeWord(), 24u);
}

// Length 65535 is refused, while length 0 and a null buffer answer success; all three leave the
// record untouched. The 65534 case checks that the upper bound is inclusive.
TEST(ReaderEntries, ReadAndWriteCheckLengthAndBuffer) {
    Session session(handleOf(testModel()));
    ASSERT_EQ(session.registerContext(), SUPERR_SUCCESS);
    bytes buffer(65535);
    for (std::uint32_t id : {READER_FUN_READ, READER_FUN_WRITE}) {
        SCOPED_TRACE(functionName(id));
        struct {
            const char* name;
            std::uint64_t length;
            void* buffer;
            std::uint32_t expected;
        } refused[] = {
            {"length above 65534", 65535, buffer.data(), SUPERR_BAD_ARGUMENT},
            {"length 0", 0, buffer.data(), SUPERR_SUCCESS},
            {"null buffer", 16, nullptr, SUPERR_SUCCESS},
        };
        for (const auto& c : refused) {
            SCOPED_TRACE(c.name);
            Record record = records::io(0, c.length, c.buffer, 40);
            const auto before = record.snapshot();
            EXPECT_EQ(describeCode(session.call(id, record)), describeCode(c.expected));
            EXPECT_EQ(record.snapshot(), before) << "nothing written, size word included";
        }
        // The longest transfer passes the checks and reaches the context, which writes size 32
        // whatever it answers.
        Record longest = records::io(0, 65534, buffer.data(), 40);
        EXPECT_NE(describeCode(session.call(id, longest)), describeCode(SUPERR_BAD_ARGUMENT));
        EXPECT_EQ(longest.sizeWord(), 32u);
    }
}

// A null mode pointer or a mode length of 7 are refused with the record untouched, for folder open
// and file open alike.
TEST(ReaderEntries, FolderAndFileOpenNeedAModeBlockOfEightBytes) {
    Session session(handleOf(testModel()));
    ASSERT_EQ(session.registerContext(), SUPERR_SUCCESS);
    char name[] = "cont1";
    std::uint8_t mode[8] = {};
    Record cases[] = {
        records::folderOpen(name, 5, nullptr, 8),
        records::folderOpen(name, 5, mode, 7),
        records::open(nullptr, 8, 1),
        records::open(mode, 7, 1),
    };
    const std::uint32_t ids[] = {READER_FUN_FOLDER_OPEN, READER_FUN_FOLDER_OPEN, READER_FUN_OPEN, READER_FUN_OPEN};
    for (std::size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const auto before = cases[i].snapshot();
        EXPECT_EQ(describeCode(session.call(ids[i], cases[i])), describeCode(SUPERR_BAD_ARGUMENT));
        EXPECT_EQ(cases[i].snapshot(), before);
    }
}

// A null PIN or a PIN length of 0 answers no PIN for login, prime and change, and nothing in the
// record is written.
TEST(PinEntries, MissingPinIsAnsweredNoPinWithoutTouchingTheRecord) {
    Session session(handleOf(testModel()));
    ASSERT_EQ(session.registerContext(), SUPERR_SUCCESS);
    char pin[] = "1234";
    struct {
        std::uint32_t id;
        Record record;
    } cases[] = {
        {READER_FUN_LOGIN, records::login(nullptr, 4)},
        {READER_FUN_LOGIN, records::login(pin, 0)},
        {READER_FUN_PRIME, records::login(nullptr, 4)},
        {READER_FUN_PRIME, records::login(pin, 0)},
        {READER_FUN_PASSWD_CHANGE, records::passwdChange(nullptr, 4)},
        {READER_FUN_PASSWD_CHANGE, records::passwdChange(pin, 0)},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(functionName(c.id));
        const auto before = c.record.snapshot();
        EXPECT_EQ(describeCode(session.call(c.id, c.record)), describeCode(SUPERR_NO_PIN));
        EXPECT_EQ(c.record.snapshot(), before);
    }
}

// Succeeds with no context and no record, and with a 1-byte record, whose size word is left at 1.
TEST(PinEntries, PrimeLoginAnswersZeroWhateverItIsGiven) {
    Handle handle = handleOf(testModel());
    EXPECT_EQ(handle.call(READER_FUN_PRIME_LOGIN, nullptr, nullptr), SUPERR_SUCCESS);
    Session session(handle);
    ASSERT_EQ(session.registerContext(), SUPERR_SUCCESS);
    Record tiny = records::sizeOnly(1);
    EXPECT_EQ(session.call(READER_FUN_PRIME_LOGIN, tiny), SUPERR_SUCCESS);
    EXPECT_EQ(tiny.sizeWord(), 1u);
}

// Without a context, kinds 0, 2 and 4 are refused with the record untouched; kinds 1 and 3
// succeed, write size word 32 and report a longest PIN of 64 and a shortest of 4.
TEST(PinEntries, PasswordLengthAnswersKindsOneAndThreeWithoutContext) {
    Handle handle = handleOf(testModel());
    for (std::uint32_t kind : {0u, 2u, 4u}) {
        SCOPED_TRACE(kind);
        Record record = records::passwdInfo(kind, 40);
        const auto before = record.snapshot();
        EXPECT_EQ(handle.call(READER_FUN_PASSWD_LENGTH, nullptr, record.data()), SUPERR_BAD_ARGUMENT);
        EXPECT_EQ(record.snapshot(), before);
    }
    for (std::uint32_t kind : {1u, 3u}) {
        SCOPED_TRACE(kind);
        Record record = records::passwdInfo(kind, 40);
        ASSERT_EQ(handle.call(READER_FUN_PASSWD_LENGTH, nullptr, record.data()), SUPERR_SUCCESS);
        EXPECT_EQ(record.sizeWord(), 32u);
        EXPECT_EQ(record.u64(layout::passwdInfo::kLongest), 64u);
        EXPECT_EQ(record.u64(layout::passwdInfo::kShortest), 4u);
    }
}

}  // namespace
