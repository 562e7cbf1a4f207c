// Every entry of every model's table called with hostile host records (sizes below, at and above
// the minimum, null pointers, PINs not terminated within their stated length, lengths past every
// limit) on a session bound to the model's virtual token: only host codes come back, short records
// are refused untouched, nothing is written outside the record and the buffers it names (the
// sanitizer build also catches reads past them), and the module serves a plain session afterwards.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "fuzz/hostile_records.h"
#include "host/codes.h"
#include "host/session.h"
#include "host/transport.h"
#include "module_fixture.h"
#include "sim/registry.h"

using namespace zvhost;

namespace {

constexpr int kRounds = 24;

TEST(HostileRecords, EveryEntryOfEveryModelAnswersHostCodesAndStaysInsideItsRecord) {
    std::size_t models = 0;
    for (const zvsim::VirtualCardRow& row : zvsim::virtualCards()) {
        if (&row != zvsim::findVirtualCard(row.handleFunction)) continue;  // each model's default card
        ++models;
        SCOPED_TRACE(row.model);
        const Handle handle = e2e::module().handle(row.handleFunction);
        std::unique_ptr<zvsim::Token> card = row.fresh({});
        VirtualTokenTransport transport(*card);
        Session session(handle);
        ASSERT_EQ(session.registerContext(), SUPERR_SUCCESS);
        ASSERT_EQ(describeCode(session.connect(transport)), describeCode(SUPERR_SUCCESS));
        ASSERT_EQ(describeCode(session.login(row.defaultUserPin)), describeCode(SUPERR_SUCCESS));
        ASSERT_EQ(describeCode(session.openFolder("CC01", true)), describeCode(SUPERR_SUCCESS));
        ASSERT_EQ(describeCode(session.openFile(1, true)), describeCode(SUPERR_SUCCESS));

        zvfuzz::RandomChoices choices(20261213 + models);
        // Per entry: the codes seen, so that every entry is shown both refusing and getting past its checks.
        std::map<std::uint32_t, std::set<std::uint32_t>> codes;
        for (int round = 0; round < kRounds; ++round) {
            for (const zvfuzz::HostileEntry& entry : zvfuzz::hostileEntries()) {
                const zvfuzz::HostileCall call = zvfuzz::callHostile(session, entry.id, choices);
                EXPECT_EQ(call.fault, "") << functionName(entry.id) << " with a record of size " << call.sizeWord;
                codes[entry.id].insert(call.code);
            }
        }
        for (const zvfuzz::HostileEntry& entry : zvfuzz::hostileEntries()) {
            if (entry.minimum == 0) continue;
            SCOPED_TRACE(functionName(entry.id));
            const std::set<std::uint32_t>& seen = codes[entry.id];
            EXPECT_TRUE(seen.count(SUPERR_BAD_ARGUMENT)) << "no record was refused";
            EXPECT_TRUE(seen.size() > 1) << "no record got past the checks";
        }

        // A host that behaves still gets a working session on the same token.
        Session plain(handle);
        ASSERT_EQ(plain.registerContext(), SUPERR_SUCCESS);
        EXPECT_EQ(describeCode(plain.connect(transport)), describeCode(SUPERR_SUCCESS));
        std::string id;
        EXPECT_EQ(describeCode(plain.uniqueId(id)), describeCode(SUPERR_SUCCESS));
        EXPECT_FALSE(id.empty());
    }
    EXPECT_EQ(models, 10u);
}

// A PIN not terminated within its stated length ends at that length: the bytes behind it (here
// more characters, then a zero) are neither read nor taken as part of the PIN.
TEST(HostileRecords, APinEndsAtItsStatedLengthWhenNotTerminatedWithinIt) {
    const zvsim::VirtualCardRow& row = *zvsim::findVirtualCard("zorvik_pro32_media_get_handle");
    const Handle handle = e2e::module().handle(row.handleFunction);
    std::unique_ptr<zvsim::Token> card = row.fresh({});
    VirtualTokenTransport transport(*card);
    Session session(handle);
    ASSERT_EQ(session.registerContext(), SUPERR_SUCCESS);
    ASSERT_EQ(session.connect(transport), SUPERR_SUCCESS);

    const std::string userPin = row.defaultUserPin;
    const std::string userPinAndMore = userPin + "99";
    Record login = records::login(userPinAndMore.c_str(), userPin.size());
    EXPECT_EQ(describeCode(session.call(READER_FUN_LOGIN, login)), describeCode(SUPERR_SUCCESS));

    const std::string newPinAndMore = "87654321xyz";
    Record change = records::passwdChange(newPinAndMore.c_str(), 8);
    EXPECT_EQ(describeCode(session.call(READER_FUN_PASSWD_CHANGE, change)), describeCode(SUPERR_SUCCESS));
    EXPECT_EQ(describeCode(session.logout()), describeCode(SUPERR_SUCCESS));
    EXPECT_EQ(describeCode(session.login("87654321")), describeCode(SUPERR_SUCCESS));
}

}  // namespace
