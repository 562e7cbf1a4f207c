// Two contexts on two virtual tokens in two threads, side by side through whole sessions: distinct
// contexts share nothing mutable, and the PIN conversions (which take the host's character set
// from the environment on first use) run under both threads at once. Run under ThreadSanitizer by
// ./test.sh --tsan; in the other builds it checks that both threads' results are right.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "host/codes.h"
#include "host/session.h"
#include "host/transport.h"
#include "module_fixture.h"
#include "sim/java/java_rows.h"
#include "sim/pro/pro_rows.h"

using namespace zvhost;

namespace {

constexpr int kRounds = 3;

// Lets both threads start their first session at the same moment.
class StartLine {
public:
    void arriveAndWait() {
        std::unique_lock<std::mutex> lock(mutex_);
        if (++arrived_ == 2) changed_.notify_all();
        changed_.wait(lock, [&] { return arrived_ >= 2; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int arrived_ = 0;
};

// Whole sessions on one token: connect, identity, login, folder and file, resize, write, read back,
// a PIN change to a PIN with non-ASCII characters and back, restore, logout, free. Every failure is
// kept as text; gtest assertions stay on the main thread.
void wholeSessions(const zvsim::VirtualCardRow* row, StartLine* start, std::vector<std::string>* failures) {
    auto expect = [&](bool ok, const std::string& what) {
        if (!ok) failures->push_back(std::string(row->model) + ": " + what);
    };
    auto expectCode = [&](std::uint32_t code, const std::string& what) {
        expect(code == SUPERR_SUCCESS, what + " answered " + describeCode(code));
    };
    const Handle handle = e2e::module().handle(row->handleFunction);
    std::unique_ptr<zvsim::Token> card = row->fresh({});
    VirtualTokenTransport transport(*card);
    const std::string userPin = row->defaultUserPin;
    const std::string otherPin = "P\xC3\xA4ss\xC3\xB6rd7";  // "Pässörd7" in UTF-8
    start->arriveAndWait();
    for (int round = 0; round < kRounds; ++round) {
        Session session(handle);
        expectCode(session.registerContext(), "register");
        expectCode(session.connect(transport), "connect");
        std::string id;
        expectCode(session.uniqueId(id), "unique id");
        expectCode(session.login(userPin), "login");
        expectCode(session.openFolder("CC0" + std::to_string(round + 1), true), "folder open");
        expectCode(session.openFile(1, true), "file open");
        expectCode(session.chsize(600), "resize");
        bytes written(300);
        for (std::size_t i = 0; i < written.size(); ++i) written[i] = static_cast<std::uint8_t>(i * 13 + round);
        expectCode(session.write(0, written), "write");
        bytes read;
        expectCode(session.read(0, written.size(), read), "read");
        expect(read == written, "the data read back differs");
        std::uint64_t length = 0;
        expectCode(session.length(length), "length");
        expect(length == 600, "length " + std::to_string(length) + " after the resize");
        expectCode(session.passwdChange(otherPin), "PIN change");
        expectCode(session.restore(), "restore with the new PIN");
        expectCode(session.logout(), "logout");
        expectCode(session.login(otherPin), "login with the new PIN");
        expectCode(session.passwdChange(userPin), "PIN change back");
        expectCode(session.free(), "free");
    }
}

TEST(TwoThreads, TwoContextsOnTwoTokensRunWholeSessionsSideBySide) {
    // The host's character set comes from the environment on the first conversion, which both
    // threads reach together.
    setenv("LC_ALL", "C.UTF-8", 1);
    (void)e2e::module();
    // Two families whose PINs both go through the character-set conversions.
    const zvsim::VirtualCardRow proRow = zvsim::proRow(zvsim::ProModel::Pro32);
    const zvsim::VirtualCardRow javaRow = zvsim::javaRows(zvsim::JavaModel::Java10).front();
    const zvsim::VirtualCardRow* first = &proRow;
    const zvsim::VirtualCardRow* second = &javaRow;
    ASSERT_STREQ(first->handleFunction, "zorvik_pro32_media_get_handle");
    ASSERT_STREQ(second->handleFunction, "zorvik_java_10_media_get_handle");
    StartLine start;
    std::vector<std::string> firstFailures, secondFailures;
    std::thread a(wholeSessions, first, &start, &firstFailures);
    std::thread b(wholeSessions, second, &start, &secondFailures);
    a.join();
    b.join();
    for (const std::string& failure : firstFailures) ADD_FAILURE() << failure;
    for (const std::string& failure : secondFailures) ADD_FAILURE() << failure;
}

}  // namespace
