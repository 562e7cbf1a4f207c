// zvtool's command line: what each line parses to, and the lines it refuses.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>

#include "tools/cli.h"
#include "tools/zvtool_command_table.h"

namespace zvtool {
namespace {

std::vector<std::string> words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> result;
    for (std::string word; in >> word;) result.push_back(word);
    return result;
}

TEST(CommandLine, OptionsStandBeforeOrAfterTheCommand) {
    const Options early = parseCommandLine(words("-v --virtual pro32 --state /tmp/t cat A1B2 3"));
    const Options late = parseCommandLine(words("cat A1B2 3 --virtual=pro32 -v --state=/tmp/t"));
    for (const Options& options : {early, late}) {
        EXPECT_EQ(options.command, "cat");
        EXPECT_EQ(options.arguments, (std::vector<std::string>{"A1B2", "3"}));
        EXPECT_EQ(options.virtualModel, "pro32");
        EXPECT_EQ(options.statePath, "/tmp/t");
        EXPECT_EQ(options.verbosity, 1);
    }
}

TEST(CommandLine, ReaderAndModelSpellings) {
    struct Case {
        std::string line;
        std::string reader;
        std::string model;
    };
    const Case cases[] = {
        {"-r 0 info", "0", ""},
        {"-r1 info", "1", ""},
        {"--reader Virtual info", "Virtual", ""},
        {"--reader=Virtual info -m pro16", "Virtual", "pro16"},
        {"info -mtarvisk_lt --reader 2", "2", "tarvisk_lt"},
    };
    for (const Case& c : cases) {
        const Options options = parseCommandLine(words(c.line));
        EXPECT_EQ(options.reader, c.reader) << c.line;
        EXPECT_EQ(options.model, c.model) << c.line;
        EXPECT_EQ(options.command, "info") << c.line;
    }
}

TEST(CommandLine, DashLListsTheReaders) {
    EXPECT_EQ(parseCommandLine(words("-l")).command, "readers");
    EXPECT_EQ(parseCommandLine(words("readers")).command, "readers");
}

TEST(CommandLine, DashIsDataFromStandardInputAndDoubleDashEndsOptions) {
    const Options options = parseCommandLine(words("--virtual pro32 put A1B2 3 -"));
    EXPECT_EQ(options.arguments, (std::vector<std::string>{"A1B2", "3", "-"}));
    const Options label = parseCommandLine(words("--virtual pro32 label -- -odd-"));
    EXPECT_EQ(label.arguments, (std::vector<std::string>{"-odd-"}));
}

TEST(CommandLine, ServeTakesTheVpcdAddressAndAVirtualToken) {
    const Options options = parseCommandLine(words("serve --vpcd localhost:35963 --virtual pro32 -v"));
    EXPECT_EQ(options.command, "serve");
    EXPECT_EQ(options.vpcd, "localhost:35963");
    EXPECT_EQ(options.virtualModel, "pro32");
}

// cp: the token options after FOLDER name the token copied to; everything else goes anywhere.
TEST(CommandLine, CpTakesTheTargetTokenAfterFolder) {
    struct Case {
        std::string line;
        std::string reader, virtualModel, statePath;
        std::string destinationReader, destinationVirtualModel, destinationStatePath, destinationModel;
        std::vector<std::string> arguments;
    };
    const Case cases[] = {
        {"cp -r 0 A1B2 -r 1", "0", "", "", "1", "", "", "", {"A1B2"}},
        {"-r0 cp A1B2 -r1 -m pro16 C0DE", "0", "", "", "1", "", "", "pro16", {"A1B2", "C0DE"}},
        {"--virtual pro32 --state a cp A1B2 --virtual java_10 --state b",
         "",
         "pro32",
         "a",
         "",
         "java_10",
         "b",
         "",
         {"A1B2"}},
        {"--pin-stdin cp --virtual=pro32 A1B2 --force --virtual=wardshell",
         "",
         "pro32",
         "",
         "",
         "wardshell",
         "",
         "",
         {"A1B2"}},
        {"--virtual pro32 cp A1B2 C0DE", "", "pro32", "", "", "", "", "", {"A1B2", "C0DE"}},
        // Before the command every token option is the source's.
        {"--virtual pro32 --state a --force cp A1B2 --virtual pro32 --state b",
         "",
         "pro32",
         "a",
         "",
         "pro32",
         "b",
         "",
         {"A1B2"}},
    };
    for (const Case& c : cases) {
        const Options options = parseCommandLine(words(c.line));
        EXPECT_EQ(options.command, "cp") << c.line;
        EXPECT_EQ(options.reader, c.reader) << c.line;
        EXPECT_EQ(options.virtualModel, c.virtualModel) << c.line;
        EXPECT_EQ(options.statePath, c.statePath) << c.line;
        EXPECT_EQ(options.destinationReader, c.destinationReader) << c.line;
        EXPECT_EQ(options.destinationVirtualModel, c.destinationVirtualModel) << c.line;
        EXPECT_EQ(options.destinationStatePath, c.destinationStatePath) << c.line;
        EXPECT_EQ(options.destinationModel, c.destinationModel) << c.line;
        EXPECT_EQ(options.arguments, c.arguments) << c.line;
    }
    // Other commands take one token: a second token option is refused wherever it stands, with
    // both values named.
    try {
        parseCommandLine(words("--virtual pro32 cat A1B2 3 --virtual java_10"));
        ADD_FAILURE() << "a second --virtual was taken";
    } catch (const UsageError& e) {
        EXPECT_NE(std::string(e.what()).find("--virtual is given twice ('pro32', then 'java_10')"), std::string::npos)
            << e.what();
    }
}

TEST(CommandLine, RefusedLines) {
    const char* const refused[] = {
        "",                                          // no command
        "frobnicate",                                // unknown command
        "info",                                      // no token
        "--reader 0 --virtual pro32 info",           // two tokens
        "--reader 0 --state /tmp/t info",            // a state file without a virtual token
        "--virtual pro32 cat A1B2",                  // too few arguments
        "--virtual pro32 cat A1B2 3 4",              // too many
        "--virtual pro32 put A1B2 3 a b",            // too many
        "--virtual pro32 info extra",                // info takes none
        "models extra",                              // nor models
        "--virtual pro32 --pin-stdin put A1B2 3",    // PIN and data both on standard input
        "--virtual pro32 --pin-stdin put A1B2 3 -",  // the same, said with '-'
        "--virtual pro32 --pin 1234 login",          // a PIN on the command line
        "--virtual pro32 -p 1234 login",
        "--virtual pro32 --pin=1234 login",
        "--virtual pro32 login --frobnicate",  // unknown option
        "--virtual",                           // an option without its value
        "--virtual= info",                     // an empty value
        "-v=1 --virtual pro32 info",           // a flag with a value
        "--verbose=yes --virtual pro32 info",
        "serve --virtual pro32",                    // serve without --vpcd
        "serve --vpcd 35963",                       // serve without a virtual token
        "serve --vpcd 35963 --virtual pro32 -r 0",  // serve with a reader
        "--vpcd 35963 --virtual pro32 info",        // --vpcd outside serve
        "--hex --virtual pro32 ls",                 // --hex outside cat
        "--virtual pro32 cat A1B2 8",               // no file 8
        "--virtual pro32 rm A1B2 0",
        "--virtual pro32 put A1B2 x data",
        "--virtual pro32 ls 0AF",     // not a folder name
        "--virtual pro32 cat A1B 3",  // folder names are checked by every command
        "--virtual pro32 put XYZW 3 data",
        "--virtual pro32 rm 12345 3",
        "--virtual pro32 rmdir G000",
        "--virtual pro32 rmdir",
        "--virtual pro32 --offset 10 cat A1B2 3",       // --offset outside put
        "--virtual pro32 --offset 65535 put A1B2 3 f",  // beyond any container file
        "--virtual pro32 --offset x put A1B2 3 f",
        "--virtual pro32 --yes rm A1B2 3",        // --yes outside rmdir
        "--virtual pro32 --no-login cat A1B2 3",  // cat does not log in by itself
        "--virtual pro32 --login --no-login put A1B2 3 f",
        "--virtual pro32 --trace-data cat A1B2 3",  // --trace-data without -v
        "-vq --virtual pro32 info",                 // an unknown letter in a bundle
        "-r 0 keygen",                              // keys are laid on virtual tokens only
        "--virtual pro32 keygen extra",
        "--virtual pro32 keygen --bits 4096",  // 1024 or 2048 bits
        "--virtual pro32 keygen --bits=",
        "--virtual pro32 --bits 1024 keys",  // --bits, --subject, --cert-only outside keygen
        "--virtual pro32 --subject CN=x info",
        "--virtual pro32 --cert-only ls",
        "--virtual pro32 --pem keys",    // --pem outside cert
        "--virtual pro32 cert",          // cert needs a PATH
        "--virtual pro32 cert 3F00/66",  // not a path of four-digit identifiers
        "--virtual pro32 cert 3F00//6666",
        "--virtual pro32 decrypt 3F00/6666/0220/3001 a b",
        "--virtual pro32 --pin-stdin decrypt 3F00/6666/0220/3001",    // PIN and ciphertext on standard input
        "--virtual pro32 --pin-stdin decrypt 3F00/6666/0220/3001 -",  // the same, said with '-'
        "--virtual pro32 export A1B2",                                // export needs a directory
        "--virtual pro32 export A1G2 out",                            // and a folder name
        "--virtual pro32 import in A1B",
        "--virtual pro32 --no-login export A1B2 out",  // export logs in only when it needs to
        "--virtual pro32 --force ls",                  // --force outside import and cp
        "cp A1B2 -r 1",                                // cp without the token to copy from
        "--virtual pro32 cp A1B2",                     // one token and no NEWFOLDER
        "--virtual pro32 cp A1B2 a1b2",                // onto itself
        "-r 0 cp A1B2 -r 0",                           // the same reader twice
        "--virtual pro32 cp A1B2 --virtual pro32",     // the same default state file twice
        "--virtual pro32 --state a cp A1B2 --virtual java_10 --state a",
        "--virtual pro32 cp A1B2 -r 1 --virtual java_10",  // a target that is two tokens
        "--virtual pro32 cp A1B2 --state b C0DE",          // a target state file without a token
        "--virtual pro32 cp A1B2 -r 1 C0DE D000",          // too many folders
        "--virtual pro32 --virtual=java_10 info",          // a token given twice
        "-r 0 -r1 info",
        "--virtual pro32 --virtual java_10 cp A1B2 --virtual wardshell",  // twice before FOLDER
        "--virtual pro32 cp A1B2 --virtual java_10 --virtual wardshell",  // twice after it
    };
    for (const char* line : refused) EXPECT_THROW(parseCommandLine(words(line)), UsageError) << "'" << line << "'";
}

TEST(CommandLine, HelpAndVersionNeedNothingElse) {
    EXPECT_TRUE(parseCommandLine(words("--help")).help);
    EXPECT_TRUE(parseCommandLine(words("-h info")).help);
    EXPECT_TRUE(parseCommandLine(words("--version")).version);
    EXPECT_TRUE(parseCommandLine(words("-V")).version);
}

TEST(CommandLine, ShortOptionsBundle) {
    struct Case {
        std::string line;
        int verbosity;
        bool hex;
        std::string reader;
    };
    const Case cases[] = {
        {"-vv -r0 cat A1B2 3", 2, false, "0"},
        {"-vxr 1 cat A1B2 3", 1, true, "1"},
        {"-v -v --verbose -r0 cat A1B2 3", 3, false, "0"},
        {"-xvvr2 cat A1B2 3", 2, true, "2"},
    };
    for (const Case& c : cases) {
        const Options options = parseCommandLine(words(c.line));
        EXPECT_EQ(options.verbosity, c.verbosity) << c.line;
        EXPECT_EQ(options.hexDump, c.hex) << c.line;
        EXPECT_EQ(options.reader, c.reader) << c.line;
    }
    EXPECT_TRUE(parseCommandLine(words("-yv --virtual pro32 rmdir A1B2")).yes);
}

TEST(CommandLine, PutOptions) {
    EXPECT_EQ(parseCommandLine(words("--virtual pro32 --offset 0x10 put A1B2 3 f")).offset, 16u);
    EXPECT_EQ(parseCommandLine(words("--virtual pro32 --offset=65534 put A1B2 3 f")).offset, 65534u);
    EXPECT_FALSE(parseCommandLine(words("--virtual pro32 put A1B2 3 f")).offset.has_value());
    // Without a login nothing else wants standard input.
    EXPECT_TRUE(parseCommandLine(words("--virtual pro32 --pin-stdin --no-login put A1B2 3")).noLogin);
}

TEST(CommandLine, AnUnknownCommandSuggestsTheNearestOne) {
    struct Case {
        const char* typed;
        const char* suggested;
    };
    for (const Case& c : {Case{"lss", "ls"}, Case{"logni", "login"}, Case{"pwd", ""}, Case{"inf", "info"},
                          Case{"rmdri", "rmdir"}, Case{"passwrd", "passwd"}, Case{"frobnicate", ""}})
        EXPECT_EQ(nearestCommand(c.typed), c.suggested) << c.typed;
    try {
        parseCommandLine(words("--virtual pro32 lss"));
        FAIL() << "lss was taken";
    } catch (const UsageError& e) {
        EXPECT_STREQ(e.what(), "unknown command 'lss'; did you mean 'ls'?");
    }
}

TEST(CommandLine, TheHelpListsEveryCommandOfTheTable) {
    const std::string help = usageText();
    for (const CommandSpec& wanted : commandTable()) {
        EXPECT_NE(help.find("\n  " + std::string(wanted.usage)), std::string::npos) << wanted.usage;
        EXPECT_EQ(findCommand(wanted.name), &wanted);
    }
}

TEST(CommandLine, FileNumbersAreOneToSeven) {
    for (unsigned n = 1; n <= 7; ++n) EXPECT_EQ(parseFileNumber(std::to_string(n)), n);
    for (const char* bad : {"0", "8", "", "1a", "01", "-1", "x"}) EXPECT_THROW(parseFileNumber(bad), UsageError) << bad;
}

TEST(CommandLine, FolderNamesAreFourHexDigits) {
    struct Case {
        const char* text;
        unsigned short id;
    };
    for (const Case& c : {Case{"A1B2", 0xA1B2}, Case{"a1b2", 0xA1B2}, Case{"00AF", 0x00AF}, Case{"ffff", 0xFFFF}})
        EXPECT_EQ(parseFolderName(c.text), c.id) << c.text;
    for (const char* bad : {"0AF", "00AG", "A1B2C", "", " A1B", "0x1F"})
        EXPECT_THROW(parseFolderName(bad), UsageError) << bad;
}

std::string sourceFile(const std::string& name) {
    std::ifstream in(std::string(ZV_SOURCE_DIR) + "/" + name);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The help, the manual page and the README name the same commands and options: each command of
// the table has its entry in the manual page and a line in the README's reference, each long
// option of the help is in the manual page, and --no-login names every command that logs in by
// itself.
TEST(CommandLine, HelpManualPageAndReadmeAgree) {
    const std::string help = usageText();
    const std::string manual = sourceFile("tools/zvtool.1");
    const std::string readme = sourceFile("README.md");
    ASSERT_FALSE(manual.empty());
    ASSERT_FALSE(readme.empty());
    for (const CommandSpec& command : commandTable()) {
        const std::string name = command.name;
        EXPECT_TRUE(std::regex_search(manual, std::regex("\\n\\.TP\\n\\.B[IR]? \"?" + name + "[ \"\\n]")))
            << name << " has no entry in the manual page";
        EXPECT_TRUE(std::regex_search(readme, std::regex("\\nzvtool [^\\n]*\\b" + name + "\\b")))
            << name << " has no line in the README's zvtool reference";
        EXPECT_NE(help.find("  " + std::string(command.usage)), std::string::npos) << name;
    }
    std::set<std::string> options;
    const std::regex longOption("--[a-z][a-z-]*");
    for (auto at = std::sregex_iterator(help.begin(), help.end(), longOption); at != std::sregex_iterator(); ++at)
        options.insert(at->str());
    EXPECT_GE(options.size(), 15u);
    for (const std::string& option : options) {
        std::string escaped;
        for (char c : option) escaped += c == '-' ? std::string("\\-") : std::string(1, c);
        EXPECT_NE(manual.find(escaped), std::string::npos) << option << " is not in the manual page";
    }
    const std::size_t noLogin = help.find("  --no-login");
    ASSERT_NE(noLogin, std::string::npos);
    const std::string noLoginText = help.substr(noLogin, help.find("\n  -", noLogin + 1) - noLogin);
    for (const CommandSpec& command : commandTable()) {
        if (!command.writes()) continue;
        EXPECT_TRUE(std::regex_search(noLoginText, std::regex(std::string("\\b") + command.name + "\\b")))
            << "--no-login's help does not name " << command.name;
    }
}

}  // namespace
}  // namespace zvtool
