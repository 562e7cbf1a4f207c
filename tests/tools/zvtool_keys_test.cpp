// zvtool keygen, keys, cert and decrypt on the virtual tokens that hold keys, each run a separate
// process that finds the token in its state file; the openssl command checks what zvtool writes
// and encrypts what zvtool decrypts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/tools/run_zvtool.h"

namespace {

using namespace zvtooltest;

const std::string kPin = "12345678";

// Runs a shell command; its exit status.
int shell(const std::string& command) { return WEXITSTATUS(std::system(command.c_str())); }

// The value of a "  name  value" line of a listing, after the line that names the container.
std::string field(const std::string& listing, const std::string& container, const std::string& name) {
    std::size_t at = listing.find(container + "\n");
    if (at == std::string::npos) return "(no container " + container + ")";
    at = listing.find("  " + name + " ", at);
    if (at == std::string::npos) return "(no " + name + ")";
    at = listing.find_first_not_of(' ', at + 2 + name.size());
    return listing.substr(at, listing.find('\n', at) - at);
}

// The container path keygen reports.
std::string containerOf(const std::string& keygenOutput) {
    const std::string label = "container    ";
    const std::size_t at = keygenOutput.find(label);
    if (at == std::string::npos) return {};
    const std::size_t start = at + label.size();
    return keygenOutput.substr(start, keygenOutput.find('\n', start) - start);
}

TEST(ZvtoolKeys, KeygenKeysCertDecryptOnEveryTokenThatHoldsKeys) {
    ASSERT_EQ(shell("openssl version > /dev/null 2>&1"), 0) << "the openssl command is needed";
    for (const char* target :
         {"pro32", "pro_m420", "java_10", "java_10:zovev", "java_10b:java-fips", "java_10:zovev-fips", "wardshell"}) {
        SCOPED_TRACE(target);
        Scratch scratch;
        auto tool = [&](std::vector<std::string> arguments, const std::string& input = {}) {
            const std::vector<std::string> chosen = {"--virtual", target, "--state", scratch / "token"};
            arguments.insert(arguments.begin(), chosen.begin(), chosen.end());
            return zvtool(scratch, arguments, input);
        };
        ToolRun run = tool({"keygen", "--bits", "1024", "--subject", "CN=Tool test,O=Virtual tokens"});
        ASSERT_EQ(run.status, 0) << describe(run);
        const std::string key = containerOf(run.out);
        ASSERT_FALSE(key.empty()) << run.out;
        run = tool({"keygen", "--cert-only", "--subject", "CN=Alone"});
        ASSERT_EQ(run.status, 0) << describe(run);
        const std::string alone = containerOf(run.out);

        run = tool({"keys"});
        ASSERT_EQ(run.status, 0) << describe(run);
        const std::string listing = run.out;
        EXPECT_EQ(field(listing, key, "key size"), "1024 bits");
        EXPECT_EQ(field(listing, key, "private key"), "yes");
        EXPECT_EQ(field(listing, key, "certificate"), "yes");
        EXPECT_EQ(field(listing, alone, "private key"), "no");
        EXPECT_EQ(field(listing, alone, "key size"), "2048 bits");
        EXPECT_LT(listing.find(key + "\n"), listing.find(alone + "\n"));

        // The listed subject and issuer are the certificate's, as openssl reads the PEM that cert writes,
        // in the order --subject gave them.
        run = tool({"cert", "--pem", key});
        ASSERT_EQ(run.status, 0) << describe(run);
        writeWhole(scratch / "cert.pem", run.out);
        ASSERT_EQ(shell("openssl x509 -in " + (scratch / "cert.pem") + " -noout -subject -nameopt RFC2253,-dn_rev > " +
                        (scratch / "subject")),
                  0);
        EXPECT_EQ(readWhole(scratch / "subject"), "subject=" + field(listing, key, "subject") + "\n");
        EXPECT_EQ(field(listing, key, "issuer"), field(listing, key, "subject"));
        EXPECT_EQ(field(listing, key, "subject"), "CN=Tool test,O=Virtual tokens");
        // The DER that cert writes is the same certificate.
        run = tool({"cert", key});
        ASSERT_EQ(run.status, 0) << describe(run);
        writeWhole(scratch / "cert.der", run.out);
        EXPECT_EQ(shell("openssl x509 -inform DER -in " + (scratch / "cert.der") + " -outform PEM -out " +
                        (scratch / "again.pem")),
                  0);
        EXPECT_EQ(readWhole(scratch / "again.pem"), readWhole(scratch / "cert.pem"));

        // openssl encrypts with the certificate's key, the token decrypts.
        const std::string message = "the message for " + std::string(target);
        writeWhole(scratch / "message", message);
        ASSERT_EQ(shell("openssl pkeyutl -encrypt -certin -inkey " + (scratch / "cert.pem") + " -in " +
                        (scratch / "message") + " -out " + (scratch / "cipher")),
                  0);
        run = tool({"--pin-stdin", "decrypt", key, scratch / "cipher"}, kPin + "\n");
        ASSERT_EQ(run.status, 0) << describe(run);
        EXPECT_EQ(run.out, message);
        // From standard input, logged in without asking (--no-login): the card refuses.
        run = tool({"--no-login", "decrypt", key}, readWhole(scratch / "cipher"));
        EXPECT_EQ(run.status, 1) << describe(run);
        EXPECT_TRUE(run.out.empty()) << describe(run);
        EXPECT_NE(run.err.find("deciphers only after the user PIN; run decrypt without --no-login"), std::string::npos)
            << describe(run);

        // A certificate alone has no key to decrypt with; a wrong PIN is refused before decrypting.
        run = tool({"--pin-stdin", "decrypt", alone, scratch / "cipher"}, kPin + "\n");
        EXPECT_EQ(run.status, 1) << describe(run);
        EXPECT_NE(run.err.find("no private key"), std::string::npos) << describe(run);
        run = tool({"--pin-stdin", "decrypt", key, scratch / "cipher"}, "87654322\n");
        EXPECT_EQ(run.status, 1) << describe(run);
        EXPECT_TRUE(run.out.empty()) << describe(run);
        // Data that is no ciphertext of this key.
        writeWhole(scratch / "short", "too short");
        run = tool({"--pin-stdin", "decrypt", key, scratch / "short"}, kPin + "\n");
        EXPECT_EQ(run.status, 1) << describe(run);
        EXPECT_NE(run.err.find("no ciphertext for this key"), std::string::npos) << describe(run);
        // No such container.
        run = tool({"cert", "3F00/1234"});
        EXPECT_EQ(run.status, 1) << describe(run);
    }
}

TEST(ZvtoolKeys, KeygenRefusesATokenWithoutKeys) {
    Scratch scratch;
    const ToolRun run = zvtool(scratch, {"--virtual", "java_10:gost", "--state", scratch / "token", "keygen"});
    EXPECT_EQ(run.status, 1) << describe(run);
    EXPECT_NE(run.err.find("keeps no keys"), std::string::npos) << describe(run);
}

// keys and cert on the families whose applets keep no keys: a sentence that says so, not the
// token library's code alone.
TEST(ZvtoolKeys, FamiliesWithoutKeysSaySo) {
    const struct {
        const char* target;
        const char* applet;
    } cases[] = {{"r2", "R2"}, {"java_10:gost", "GOST"}, {"java_10b:datastore", "DataStore"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        Scratch scratch;
        for (const std::vector<std::string>& command :
             {std::vector<std::string>{"keys"}, std::vector<std::string>{"cert", "3F00/6666/0220/3001"}}) {
            std::vector<std::string> arguments = {"--virtual", c.target, "--state", scratch / "token"};
            arguments.insert(arguments.end(), command.begin(), command.end());
            const ToolRun run = zvtool(scratch, arguments);
            EXPECT_EQ(run.status, 1) << describe(run);
            EXPECT_NE(run.err.find(std::string("the token's ") + c.applet + " applet keeps no keys or certificates"),
                      std::string::npos)
                << describe(run);
        }
    }
}

}  // namespace
