// The module's trace through the exported interface. The module reads its trace settings once,
// when a handle function is first called, so every run below happens in a child process that
// sets the environment, loads the module and runs a whole host session on a virtual token; the
// parent compares what the session answered with a run without trace and reads the trace file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "family_fixture.h"
#include "host/session.h"
#include "host/transport.h"
#include "module_fixture.h"
#include "sim/iso_applet.h"
#include "sim/registry.h"

namespace {

using zvhost::bytes;

const char kNewPin[] = "80467139";

// Hexadecimal as the trace writes bytes: upper case, separated by spaces.
std::string traceHex(const bytes& data) {
    std::string text;
    char pair[4];
    for (std::size_t i = 0; i < data.size(); ++i) {
        std::snprintf(pair, sizeof pair, i ? " %02X" : "%02X", data[i]);
        text += pair;
    }
    return text;
}

bytes bytesOf(const std::string& text) { return bytes(text.begin(), text.end()); }

// Passes exchanges to the card and, after each, keeps every key the card holds: the keys its PIN
// objects derive and the secure-messaging session keys, none of which may reach the trace.
class KeyWatchingTransport : public zvhost::ITransport {
public:
    explicit KeyWatchingTransport(zvsim::Token& card) : card_(card), inner_(card) {}
    bytes transmit(const bytes& command) override {
        bytes answer = inner_.transmit(command);
        if (const auto* applet = dynamic_cast<const zvsim::IsoApplet*>(card_.current())) {
            const zvsim::SecurityState& security = applet->security();
            for (const zvsim::PinObject& pin : security.pins()) keep(pin.key);
            keep(security.sessionMacKey());
            keep(security.sessionEncryptionKey());
        }
        return answer;
    }
    bytes atr() const override { return inner_.atr(); }
    std::set<bytes> keys;

private:
    void keep(const bytes& key) {
        if (key.size() >= 8) keys.insert(key);
    }
    zvsim::Token& card_;
    zvhost::VirtualTokenTransport inner_;
};

// What a session answered (host codes and data read, one line each) and what must stay secret.
struct Outcome {
    bool ran = false;
    std::string answers;
    std::vector<std::string> secretHex;  // PINs and keys, as the trace would write them
    std::vector<std::string> dataHex;    // windows of the container data written
};

// A whole host session on a fresh card of the row; one line per answer.
std::string runSession(const zvsim::VirtualCardRow& row, zvhost::ITransport& transport, const bytes& data) {
    std::ostringstream answers;
    const zvhost::Handle handle = e2e::handleOf(e2e::modelOf(row));
    zvhost::Session session(handle);
    answers << "register " << session.registerContext() << "\n";
    answers << "connect " << session.connect(transport) << "\n";
    std::string id;
    answers << "id " << session.uniqueId(id) << " " << id << "\n";
    answers << "login " << session.login(row.defaultUserPin) << "\n";
    answers << "folder " << session.openFolder("CC01", true) << "\n";
    answers << "file " << session.openFile(1, true) << "\n";
    answers << "grow " << session.chsize(600) << "\n";
    answers << "write " << session.write(0, data) << "\n";
    bytes read;
    answers << "read " << session.read(0, data.size(), read) << " " << (read == data ? "same" : "differs") << "\n";
    answers << "change " << session.passwdChange(kNewPin) << "\n";
    std::unique_ptr<zvhost::Session> copy;
    answers << "dup " << session.dup(copy) << "\n";
    if (copy) {
        bytes again;
        answers << "dup-read " << copy->openFile(1) << " " << copy->read(0, data.size(), again) << " "
                << (again == data ? "same" : "differs") << "\n";
        answers << "dup-free " << copy->free() << "\n";
    }
    answers << "restore " << session.restore() << "\n";
    answers << "logout " << session.logout() << "\n";
    answers << "login-new " << session.login(kNewPin) << "\n";
    answers << "unlink " << session.unlink(1) << "\n";
    answers << "free " << session.free() << "\n";
    return answers.str();
}

// Runs body in a child process with these environment settings (an empty value unsets the
// variable) and returns the text it wrote; ran is false when the child did not exit with 0.
struct ChildResult {
    bool ran = false;
    std::string text;
};

ChildResult inChild(const std::map<std::string, std::string>& environment, const std::function<std::string()>& body) {
    int channel[2];
    if (pipe(channel) != 0) return {};
    const pid_t child = fork();
    if (child < 0) return {};
    if (child == 0) {
        close(channel[0]);
        for (const auto& setting : environment) {
            if (setting.second.empty())
                unsetenv(setting.first.c_str());
            else
                setenv(setting.first.c_str(), setting.second.c_str(), 1);
        }
        umask(0);  // the trace file's mode must not depend on the umask
        int status = 0;
        try {
            const std::string text = body();
            std::size_t done = 0;
            while (done < text.size()) {
                const ssize_t count = write(channel[1], text.data() + done, text.size() - done);
                if (count <= 0) break;
                done += static_cast<std::size_t>(count);
            }
        } catch (...) {
            status = 3;
        }
        close(channel[1]);
        _exit(status);
    }
    close(channel[1]);
    ChildResult result;
    char buffer[4096];
    ssize_t count;
    while ((count = read(channel[0], buffer, sizeof buffer)) > 0 || (count < 0 && errno == EINTR))
        if (count > 0) result.text.append(buffer, static_cast<std::size_t>(count));
    close(channel[0]);
    int status = 0;
    waitpid(child, &status, 0);
    result.ran = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return result;
}

// The settings that leave the trace to one variable: no configuration file, no other variable.
std::map<std::string, std::string> traceEnvironment(const std::string& setting) {
    return {{"ZV_TRACE", setting}, {"ZV_TRACE_CONFIG", "/nonexistent/librdrtarvisk.conf"}};
}

// A session on a fresh card of the row in a child; the answers, then after a line "--" the
// secrets (PINs, keys) and data windows, one per line with a tag.
Outcome sessionInChild(const zvsim::VirtualCardRow& row, const std::map<std::string, std::string>& environment) {
    const bytes data = e2e::testPattern(300, 7);
    const ChildResult child = inChild(environment, [&] {
        std::unique_ptr<zvsim::Token> card = row.fresh({});
        KeyWatchingTransport transport(*card);
        std::string text = runSession(row, transport, data) + "--\n";
        for (const bytes& key : transport.keys) text += "secret " + traceHex(key) + "\n";
        return text;
    });
    Outcome outcome;
    outcome.ran = child.ran;
    const std::size_t split = child.text.find("--\n");
    outcome.answers = child.text.substr(0, split);
    std::istringstream secrets(split == std::string::npos ? std::string() : child.text.substr(split + 3));
    for (std::string line; std::getline(secrets, line);)
        if (line.rfind("secret ", 0) == 0) outcome.secretHex.push_back(line.substr(7));
    for (const std::string& pin : {std::string(row.defaultUserPin), std::string(kNewPin)})
        outcome.secretHex.push_back(traceHex(bytesOf(pin)));
    for (std::size_t offset : {0, 100, 200, 292})
        outcome.dataHex.push_back(traceHex(bytes(data.begin() + offset, data.begin() + offset + 8)));
    return outcome;
}

// The lines of a trace that hold a text, each after the line before it, for a failure's message.
std::string linesWith(const std::string& trace, const std::string& text) {
    std::istringstream in(trace);
    std::string found, previous;
    for (std::string line; std::getline(in, line); previous = line)
        if (line.find(text) != std::string::npos) found += previous.substr(0, 200) + "\n" + line.substr(0, 200) + "\n";
    return found;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class TraceDirectory : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/zv-trace-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        directory = pattern;
    }
    void TearDown() override {
        for (const std::string& name : created) unlink(name.c_str());
        rmdir(directory.c_str());
    }
    std::string file(const std::string& name) {
        created.push_back(directory + "/" + name);
        return created.back();
    }
    std::string directory;
    std::vector<std::string> created;
};

class TraceLevels : public TraceDirectory, public ::testing::WithParamInterface<zvsim::VirtualCardRow> {};

// Each level on a whole session: the answers are those of a run without trace; host calls are
// there from the first level, APDUs from the second, container data only at the third; PINs
// and keys never.
TEST_P(TraceLevels, EachLevelRecordsWhatItSaysAndNoSecret) {
    const zvsim::VirtualCardRow& row = GetParam();
    const Outcome plain = sessionInChild(row, traceEnvironment(""));
    ASSERT_TRUE(plain.ran);
    ASSERT_NE(plain.answers.find("login 0\n"), std::string::npos) << plain.answers;
    ASSERT_NE(plain.answers.find("read 0 same\n"), std::string::npos) << plain.answers;

    for (const std::string level : {"calls", "apdu", "data"}) {
        SCOPED_TRACE(level);
        const std::string path = file(level + ".log");
        const Outcome traced = sessionInChild(row, traceEnvironment(level + ":" + path));
        ASSERT_TRUE(traced.ran);
        EXPECT_EQ(traced.answers, plain.answers);

        struct stat status;
        ASSERT_EQ(stat(path.c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 0777, 0600u);
        const std::string trace = readFile(path);
        EXPECT_NE(trace.find("Scope enter: READER_FUN_LOGIN context 0x"), std::string::npos);
        EXPECT_NE(trace.find("Scope exit: READER_FUN_WRITE context 0x"), std::string::npos);
        EXPECT_NE(trace.find(" answered 0x0000 in "), std::string::npos);
        const bool apdus = trace.find("] > ") != std::string::npos && trace.find("] < ") != std::string::npos;
        EXPECT_EQ(apdus, level != "calls") << trace.substr(0, 2000);
        if (level != "calls") {
            EXPECT_NE(trace.find(" bytes redacted]"), std::string::npos);
        }

        for (const std::string& secret : traced.secretHex)
            EXPECT_EQ(trace.find(secret), std::string::npos) << linesWith(trace, secret);
        for (const std::string& pin : {std::string(row.defaultUserPin), std::string(kNewPin)})
            EXPECT_EQ(trace.find(pin), std::string::npos);
        std::string dataLines;
        for (const std::string& window : traced.dataHex) dataLines += linesWith(trace, window);
        EXPECT_EQ(!dataLines.empty(), level == "data") << dataLines;
    }
}

INSTANTIATE_TEST_SUITE_P(Registry, TraceLevels, ::testing::ValuesIn(zvsim::virtualCards()), e2e::rowName);

const zvsim::VirtualCardRow& pro32() { return *zvsim::findVirtualCard("zorvik_pro32_media_get_handle"); }

using TraceDestinations = TraceDirectory;

// A destination that cannot be written changes no answer: a full device, a file in a missing
// directory, a directory, a relative path, a level that does not parse.
TEST_F(TraceDestinations, AnUnwritableDestinationChangesNoAnswer) {
    const Outcome plain = sessionInChild(pro32(), traceEnvironment(""));
    ASSERT_TRUE(plain.ran);
    for (const std::string& setting :
         std::vector<std::string>{"data:/dev/full", "apdu:" + directory + "/missing/trace.log", "apdu:" + directory,
                                  "apdu:trace.log", "loud:stderr"}) {
        SCOPED_TRACE(setting);
        const Outcome traced = sessionInChild(pro32(), traceEnvironment(setting));
        ASSERT_TRUE(traced.ran);
        EXPECT_EQ(traced.answers, plain.answers);
    }
    struct stat status;
    EXPECT_NE(stat((directory + "/missing").c_str(), &status), 0);
}

// Standard error that is a pipe nobody reads: the write fails with EPIPE and the SIGPIPE it
// raises must not end the host's process.
TEST_F(TraceDestinations, AClosedPipeOnStandardErrorIsNotFatal) {
    const Outcome plain = sessionInChild(pro32(), traceEnvironment(""));
    ASSERT_TRUE(plain.ran);
    const bytes data = e2e::testPattern(300, 7);
    const ChildResult child = inChild(traceEnvironment("apdu:stderr"), [&] {
        int unread[2];
        if (pipe(unread) != 0) throw std::runtime_error("pipe");
        close(unread[0]);
        dup2(unread[1], STDERR_FILENO);
        close(unread[1]);
        std::unique_ptr<zvsim::Token> card = pro32().fresh({});
        KeyWatchingTransport transport(*card);
        return runSession(pro32(), transport, data);
    });
    ASSERT_TRUE(child.ran);
    EXPECT_EQ(child.text, plain.answers);
}

// A trace file that exists is appended to and narrowed to its owner.
TEST_F(TraceDestinations, AnExistingFileIsAppendedToAndNarrowedToItsOwner) {
    const std::string path = file("kept.log");
    {
        std::ofstream earlier(path);
        earlier << "earlier line\n";
    }
    ASSERT_EQ(chmod(path.c_str(), 0644), 0);
    ASSERT_TRUE(sessionInChild(pro32(), traceEnvironment("calls:" + path)).ran);
    const std::string trace = readFile(path);
    EXPECT_EQ(trace.rfind("earlier line\n", 0), 0u);
    EXPECT_NE(trace.find("Scope exit: READER_FUN_LOGIN"), std::string::npos);
    struct stat status;
    ASSERT_EQ(stat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
}

// The configuration file turns the trace on where the environment says nothing; the variable,
// where set, wins; the file as the package installs it (every line commented out) leaves it off.
TEST_F(TraceDestinations, TheConfigurationFileAndTheEnvironment) {
    const std::string config = file("librdrtarvisk.conf");
    const std::string path = file("from-config.log");
    {
        std::ofstream out(config);
        out << "# the module's trace\n  level = APDU   # with the APDUs\n\ndestination=" << path << "\n";
    }
    ASSERT_TRUE(sessionInChild(pro32(), {{"ZV_TRACE", ""}, {"ZV_TRACE_CONFIG", config}}).ran);
    EXPECT_NE(readFile(path).find("] > 00 A4"), std::string::npos);
    ASSERT_EQ(unlink(path.c_str()), 0);

    ASSERT_TRUE(sessionInChild(pro32(), {{"ZV_TRACE", "off"}, {"ZV_TRACE_CONFIG", config}}).ran);
    struct stat status;
    EXPECT_NE(stat(path.c_str(), &status), 0);

    const std::string installed = ZV_PACKAGED_TRACE_CONFIG;
    ASSERT_FALSE(readFile(installed).empty());
    const std::string fromInstalled = file("installed.log");
    {
        // The installed file with a destination here: its level is still commented out, so still off.
        std::string text = readFile(installed);
        std::ofstream out(config);
        out << text << "\ndestination = " << fromInstalled << "\n";
    }
    ASSERT_TRUE(sessionInChild(pro32(), {{"ZV_TRACE", ""}, {"ZV_TRACE_CONFIG", config}}).ran);
    EXPECT_NE(stat(fromInstalled.c_str(), &status), 0);
}

// Two contexts on two tokens in two threads, traced to one file at the data level: every line
// is whole, and both threads' exchanges are there.
TEST_F(TraceDestinations, LinesOfTwoThreadsNeverMix) {
    const std::string path = file("threads.log");
    const ChildResult child = inChild(traceEnvironment("data:" + path), [&] {
        const zvsim::VirtualCardRow* rows[2] = {&pro32(), zvsim::findVirtualCard("olvani_wardshell_media_get_handle")};
        std::string answers[2];
        std::vector<std::thread> threads;
        for (int i = 0; i < 2; ++i)
            threads.emplace_back([&, i] {
                for (int round = 0; round < 3; ++round) {
                    std::unique_ptr<zvsim::Token> card = rows[i]->fresh({});
                    KeyWatchingTransport transport(*card);
                    answers[i] += runSession(*rows[i], transport, e2e::testPattern(300, 3 + round));
                }
            });
        for (std::thread& thread : threads) thread.join();
        return answers[0] + answers[1];
    });
    ASSERT_TRUE(child.ran);
    const std::regex line(
        R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z \[\d+:(\d+)\] )"
        R"((> [0-9A-F]{2}( [0-9A-F\[].*)?|< \S.*|Scope (enter|exit): [A-Z_]+ context 0x[0-9a-f]+.*))");
    std::istringstream trace(readFile(path));
    std::set<std::string> threads;
    std::size_t lines = 0;
    for (std::string text; std::getline(trace, text); ++lines) {
        std::smatch match;
        ASSERT_TRUE(std::regex_match(text, match, line)) << text.substr(0, 200);
        threads.insert(match[1]);
    }
    EXPECT_GT(lines, 100u);
    EXPECT_EQ(threads.size(), 2u);
}

}  // namespace
