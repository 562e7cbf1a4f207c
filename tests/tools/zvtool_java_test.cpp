// zvtool on virtual Java tokens of both models, with every applet set the registry offers: each
// invocation is a separate process that finds the token in its state file.
#include <gtest/gtest.h>

#include "sim/java/java_applet.h"
#include "tests/tools/run_zvtool.h"

namespace {

using namespace zvtooltest;

// The first put and login below succeed with this PIN, so every fresh Java token of the cases must
// accept it before passwd changes it.
const std::string kPin = zvsim::kJavaDefaultUserPin;

TEST(VirtualJavaTokenRuns, EveryCommandOnEveryAppletSet) {
    // Each case pairs a --virtual target, a model optionally followed by ':' and an applet set,
    // with the applet line and FIPS answer that info must print for it.
    const struct {
        const char* target;
        const char* applet;
        const char* fips;
    } cases[] = {
        {"java_10", "Java (0x2001)", "no"},
        {"java_10b", "Java (0x2001)", "no"},
        {"java_10:zovev", "Zovev (0x2204)", "no"},
        {"java_10b:java+zovev", "Java (0x2001)", "no"},
        {"java_10b:java-fips", "Java (0x2001)", "yes"},
        {"java_10:zovev-fips", "Zovev (0x2204)", "yes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        // A new Scratch for each case, so every target starts from a fresh state file instead of
        // the previous case's token.
        Scratch scratch;
        const std::string state = scratch / "token";
        // The target options are put ahead of the command, so every call below addresses the same
        // state file.
        auto tool = [&](std::vector<std::string> arguments, const std::string& input = {}) {
            const std::vector<std::string> target = {"--virtual", c.target, "--state", state};
            arguments.insert(arguments.begin(), target.begin(), target.end());
            return zvtool(scratch, arguments, input);
        };
        ToolRun run = tool({"info"});
        ASSERT_EQ(run.status, 0) << describe(run);
        EXPECT_NE(run.out.find(c.applet), std::string::npos) << run.out;
        // The spaces after "FIPS mode" are info's column padding; the check fails if that width
        // changes.
        EXPECT_NE(run.out.find(std::string("FIPS mode      ") + c.fips), std::string::npos) << run.out;

        const std::string data = "KC-0001\n";
        writeWhole(scratch / "data", data);
        run = tool({"--login", "--pin-stdin", "put", "A1B2", "7", scratch / "data"}, kPin + "\n");
        ASSERT_EQ(run.status, 0) << describe(run);
        run = tool({"ls"});
        EXPECT_EQ(run.out, "A1B2\n") << describe(run);
        run = tool({"ls", "A1B2"});
        EXPECT_NE(run.out.find("F007"), std::string::npos) << describe(run);
        run = tool({"cat", "A1B2", "7"});
        EXPECT_EQ(run.out, data) << describe(run);

        // passwd reads the current PIN, then the new one, one per line; the logins that follow
        // check that the change reached the state file.
        run = tool({"--pin-stdin", "passwd"}, kPin + "\n24681357\n");
        ASSERT_EQ(run.status, 0) << describe(run);
        run = tool({"--pin-stdin", "login"}, kPin + "\n");
        EXPECT_EQ(run.status, 1) << describe(run);
        run = tool({"--pin-stdin", "login"}, "24681357\n");
        EXPECT_EQ(run.status, 0) << describe(run);
        // rm needs the new PIN now, since the old one is refused from here on.
        run = tool({"--login", "--pin-stdin", "rm", "A1B2", "7"}, "24681357\n");
        EXPECT_EQ(run.status, 0) << describe(run);
        run = tool({"cat", "A1B2", "7"});
        EXPECT_EQ(run.status, 1) << describe(run);
        run = tool({"logout"});
        EXPECT_EQ(run.status, 0) << describe(run);
    }
}

}  // namespace
