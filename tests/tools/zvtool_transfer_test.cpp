// zvtool export, import and cp on virtual tokens of several families kept in temporary state
// files: containers moved through the host interface only, compared byte for byte.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <random>
#include <regex>

#include "sim/java/java_applet.h"
#include "sim/pro/pro_applet.h"
#include "sim/wardshell/wardshell_applet.h"
#include "tests/tools/run_zvtool.h"

namespace {

using namespace zvtooltest;

// Names of the container files 1 to 7, in the order used everywhere here: index i holds file i +
// 1, as written by export and read by import.
const char* const kDiskNames[7] = {"1-masks",    "2-primary", "3-header",           "4-masks2",
                                   "5-primary2", "6-name",    "7-default-container"};

// The manifest export writes beside the files, made here on its own: each file's name, size and
// SHA-256, after the token's model and folder.
std::string manifestOf(const std::vector<std::string>& files, const std::string& model = "pro32",
                       const std::string& folder = "A1B2") {
    // The manifest starts with a header line, then the model and the folder. It then has one
    // "file" line per present file, giving its name, byte count and lowercase SHA-256 hex, and
    // ends with "end".
    std::string text = "zvtool container backup 1\nmodel " + model + "\nfolder " + folder + "\n";
    for (std::size_t i = 0; i < files.size(); ++i) {
        // An empty string stands for an absent file, so a file of zero bytes cannot be described
        // here.
        if (files[i].empty()) continue;
        unsigned char digest[32];
        unsigned int length = 0;
        EVP_Digest(files[i].data(), files[i].size(), digest, &length, EVP_sha256(), nullptr);
        char hex[65];
        // Each snprintf writes two hex digits and a terminating NUL. The last NUL lands in
        // hex[64], so hex is 65 chars and reads as a 64-digit string.
        for (unsigned int j = 0; j < 32; ++j) std::snprintf(hex + 2 * j, 3, "%02x", digest[j]);
        text += std::string("file ") + kDiskNames[i] + " " + std::to_string(files[i].size()) + " " + hex + "\n";
    }
    return text + "end\n";
}

// A virtual token in its state file, with its user PIN.
struct Token {
    std::string model;
    std::string state;
    std::string pin;
    // The options that select this token, placed before a command or given to cp for either of its
    // two sides.
    std::vector<std::string> options() const { return {"--virtual", model, "--state", state}; }
};

class ContainerTransfer : public ::testing::Test {
protected:
    Token token(const std::string& model, const std::string& name, const std::string& pin) {
        // Only the path is made here; the state file appears with the first run on the token.
        return {model, scratch / name, pin};
    }
    // zvtool with the token's options before the command's words.
    ToolRun on(const Token& token, std::vector<std::string> words, const std::string& input = {}) {
        std::vector<std::string> arguments = token.options();
        arguments.insert(arguments.end(), words.begin(), words.end());
        return zvtool(scratch, arguments, input);
    }
    // zvtool cp from one token's FOLDER to another's (NEWFOLDER when given), both PINs on standard input.
    ToolRun copy(const Token& from, const std::string& folder, const Token& to, const std::string& newFolder = {},
                 std::vector<std::string> more = {}) {
        // The source token's options and folder come first, then the target's, and the PINs are
        // read in the same order from standard input.
        std::vector<std::string> arguments = {"--pin-stdin", "cp"};
        for (const std::string& word : from.options()) arguments.push_back(word);
        arguments.push_back(folder);
        for (const std::string& word : to.options()) arguments.push_back(word);
        if (!newFolder.empty()) arguments.push_back(newFolder);
        arguments.insert(arguments.end(), more.begin(), more.end());
        return zvtool(scratch, arguments, from.pin + "\n" + to.pin + "\n");
    }
    // A directory of container files with random contents of these sizes (0: no such file).
    std::vector<std::string> makeContainer(const std::string& directory, const std::vector<std::size_t>& sizes,
                                           unsigned seed) {
        // The contents are seeded, so each seed gives the same bytes on every run. The char cast
        // keeps the low byte of each 32-bit draw.
        std::mt19937 random(seed);
        std::filesystem::create_directory(directory);
        std::vector<std::string> files(7);
        for (std::size_t i = 0; i < 7; ++i) {
            // A size of 0 writes no file, leaves files[i] empty and keeps the file out of the
            // manifest, matching what exported() returns for a file that was not written.
            if (sizes[i] == 0) continue;
            files[i].resize(sizes[i]);
            for (char& c : files[i]) c = static_cast<char>(random());
            writeWhole(directory + "/" + kDiskNames[i], files[i]);
        }
        // The manifest written here is the same as one export would write, so import can check the
        // files against it.
        writeWhole(directory + "/MANIFEST", manifestOf(files));
        return files;
    }
    // The container files export wrote into directory, by number; empty for a file it did not write.
    std::vector<std::string> exported(const std::string& directory) {
        std::vector<std::string> files(7);
        // A file that export did not write stays an empty string, so the result compares directly
        // with makeContainer's vector.
        for (std::size_t i = 0; i < 7; ++i)
            if (std::filesystem::exists(directory + "/" + kDiskNames[i]))
                files[i] = readWhole(directory + "/" + kDiskNames[i]);
        return files;
    }
    ToolRun exportTo(const Token& from, const std::string& folder, const std::string& directory) {
        return on(from, {"--pin-stdin", "export", folder, directory}, from.pin + "\n");
    }

    Scratch scratch;
};

TEST_F(ContainerTransfer, AContainerTravelsThroughThreeFamiliesAndComesBackEqual) {
    const Token pro = token("pro32", "pro.token", zvsim::kProDefaultUserPin);
    const Token java = token("java_10", "java.token", zvsim::kJavaDefaultUserPin);
    const Token wardshell = token("wardshell", "wardshell.token", zvsim::kWardshellDefaultUserPin);
    const Token back = token("pro32", "back.token", zvsim::kProDefaultUserPin);
    // File 3 larger than the 4096 bytes it is made with, so it is grown on every token.
    const std::vector<std::string> original =
        makeContainer(scratch / "original", {64, 80, 5000, 64, 80, 296, 8}, 20261213);

    ToolRun run = on(pro, {"--pin-stdin", "import", scratch / "original", "A1B2"}, pro.pin + "\n");
    ASSERT_EQ(run.status, 0) << describe(run);
    EXPECT_NE(run.err.find("imported files 1, 2, 3, 4, 5, 6 and 7 (5592 bytes) into A1B2, read back and compared"),
              std::string::npos)
        << run.err;

    run = copy(pro, "A1B2", java);
    ASSERT_EQ(run.status, 0) << describe(run);
    EXPECT_NE(run.err.find("copied files 1, 2, 3, 4, 5, 6 and 7 (5592 bytes) of A1B2 to A1B2 on the other token"),
              std::string::npos)
        << run.err;
    run = copy(java, "A1B2", wardshell, "C0DE");
    ASSERT_EQ(run.status, 0) << describe(run);
    // The folder is named in lower case here, yet it is the C0DE folder made by the copy before.
    run = copy(wardshell, "c0de", back, "0B0E");
    ASSERT_EQ(run.status, 0) << describe(run);

    // Each token along the chain is exported and must hold the original seven files byte for byte.
    for (const auto& [holder, folder] : {std::pair{java, "A1B2"}, {wardshell, "C0DE"}, {back, "0B0E"}}) {
        SCOPED_TRACE(holder.model);
        const std::string directory = scratch / ("out-" + holder.model + "-" + folder);
        run = exportTo(holder, folder, directory);
        ASSERT_EQ(run.status, 0) << describe(run);
        EXPECT_EQ(exported(directory), original);
    }
    // The exported copies are the owner's only.
    const std::string directory = scratch / "out-pro32-0B0E";
    struct stat status {};
    ASSERT_EQ(::stat(directory.c_str(), &status), 0);
    // The mask 07777 also covers the setuid, setgid and sticky bits, so these must be clear as
    // well as the group and other permissions.
    EXPECT_EQ(status.st_mode & 07777, 0700u);
    for (const char* name : kDiskNames) {
        ASSERT_EQ(::stat((directory + "/" + name).c_str(), &status), 0) << name;
        EXPECT_EQ(status.st_mode & 07777, 0600u) << name;
    }
}

TEST_F(ContainerTransfer, FilesMissingFromTheContainerAreSkippedAndKeyFilesNeedNoPinWhenAbsent) {
    const Token pro = token("pro32", "pro.token", zvsim::kProDefaultUserPin);
    // Only files 3, 6 and 7 are made. File 3 has 100 bytes, less than the 4096 it is created with.
    const std::vector<std::string> original = makeContainer(scratch / "in", {0, 0, 100, 0, 0, 296, 8}, 7);
    ToolRun run = on(pro, {"--pin-stdin", "import", scratch / "in", "A1B2"}, pro.pin + "\n");
    ASSERT_EQ(run.status, 0) << describe(run);
    // File 3 is made with 4096 bytes and does not shrink: the data, then zeros.
    EXPECT_NE(run.err.find("file 3 holds 4096 bytes: its 100 bytes of data, then zeros"), std::string::npos) << run.err;

    // No key file, so no PIN is read: nothing on standard input.
    run = on(pro, {"--pin-stdin", "export", "A1B2", scratch / "out"});
    ASSERT_EQ(run.status, 0) << describe(run);
    for (const char* skipped : {"file 1 is not in A1B2; skipped", "file 5 is not in A1B2; skipped"})
        EXPECT_NE(run.err.find(skipped), std::string::npos) << run.err;
    std::vector<std::string> expected = original;
    // The 100 bytes of data followed by 4096 - 100 = 3996 zero bytes, the full size of the file 3
    // the token holds.
    expected[2] += std::string(4096 - 100, '\0');
    EXPECT_EQ(exported(scratch / "out"), expected);
}

TEST_F(ContainerTransfer, AnExportThatFailsLeavesNoPartOfTheContainerBehind) {
    const Token pro = token("pro32", "pro.token", zvsim::kProDefaultUserPin);
    makeContainer(scratch / "in", {64, 80, 4096, 64, 80, 296, 8}, 5);
    ASSERT_EQ(on(pro, {"--pin-stdin", "import", scratch / "in", "A1B2"}, pro.pin + "\n").status, 0);
    struct Case {
        std::vector<std::string> words;
        std::string input;
        const char* message;
    };
    // One export fails at the login and one because the folder does not exist. Neither may create
    // the output directory.
    const Case cases[] = {
        {{"--pin-stdin", "export", "A1B2", scratch / "out"}, "87654321\n", "wrong PIN (SUPERR_WRONG_PIN)"},
        {{"--pin-stdin", "export", "B0B0", scratch / "out"}, "", "there is no container folder B0B0"},
    };
    for (const Case& c : cases) {
        const ToolRun run = on(pro, c.words, c.input);
        EXPECT_EQ(run.status, 1) << describe(run);
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        // The second case would find any directory left behind by the first, since both use the
        // same path.
        EXPECT_FALSE(std::filesystem::exists(scratch / "out"));
    }
}

TEST_F(ContainerTransfer, ACopyToAFullTokenStopsWithNoSpaceNamesWhatArrivedAndLeavesTheSource) {
    const Token pro = token("pro32", "pro.token", zvsim::kProDefaultUserPin);
    const std::vector<std::string> original = makeContainer(scratch / "original", {64, 80, 5000, 64, 80, 296, 8}, 99);
    ASSERT_EQ(on(pro, {"--pin-stdin", "import", scratch / "original", "A1B2"}, pro.pin + "\n").status, 0);

    // Files 1 and 2 fit on either target. With about 700 bytes free, file 3 cannot be made with
    // its initial 4096 bytes; with about 4800 it is made, but cannot grow to 5000, and is
    // removed again.
    for (const auto& [leftFree, madeAndRemoved] : {std::pair{700L, false}, {4800L, true}}) {
        SCOPED_TRACE(leftFree);
        const Token full = token("pro16", "full-" + std::to_string(leftFree) + ".token", zvsim::kProDefaultUserPin);
        // The pro16 token is filled with files in folder 0001 until its free memory is within 300
        // bytes of leftFree. Each file takes min(free - leftFree, 60000) bytes, e.g. 30000 bytes
        // free and a leftFree of 700 give a 29300-byte file. The 60000 cap is why up to seven
        // files may be needed.
        for (unsigned number = 1; number <= 7; ++number) {
            const ToolRun info = on(full, {"info"});
            std::smatch match;
            ASSERT_TRUE(std::regex_search(info.out, match, std::regex("memory free +([0-9]+) bytes"))) << info.out;
            const long free = std::stol(match[1]);
            // Stop once free memory is below leftFree + 300: the token is then close enough to the
            // intended free space.
            if (free < leftFree + 300) break;
            writeWhole(scratch / "filler", std::string(std::min(free - leftFree, 60000L), 'F'));
            const ToolRun put =
                on(full, {"--pin-stdin", "put", "0001", std::to_string(number), scratch / "filler"}, full.pin + "\n");
            ASSERT_EQ(put.status, 0) << describe(put);
        }

        // Files 1 and 2, 144 bytes in all, fit on either filled token; file 3 is where the copy
        // fails.
        ToolRun run = copy(pro, "A1B2", full);
        EXPECT_EQ(run.status, 1) << describe(run);
        EXPECT_NE(run.err.find("file 3 (5000 bytes) could not be written to A1B2"), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("SUPERR_NO_SPACE"), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("files 1 and 2 reached A1B2"), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("the source is unchanged"), std::string::npos) << run.err;
        // Only with about 4800 bytes free is file 3 created before the copy fails, so only then is
        // the removal reported.
        EXPECT_EQ(run.err.find("the file it had created was removed again") != std::string::npos, madeAndRemoved)
            << run.err;

        // The source reads as before; the target holds what the message named, and not file 3.
        const std::string sourceAfter = scratch / ("source-after-" + std::to_string(leftFree));
        run = exportTo(pro, "A1B2", sourceAfter);
        ASSERT_EQ(run.status, 0) << describe(run);
        EXPECT_EQ(exported(sourceAfter), original);
        const std::string targetAfter = scratch / ("target-after-" + std::to_string(leftFree));
        run = exportTo(full, "A1B2", targetAfter);
        ASSERT_EQ(run.status, 0) << describe(run);
        // The target folder holds files 1 and 2 only; file 3 and the files after it never arrived.
        EXPECT_EQ(exported(targetAfter), (std::vector<std::string>{original[0], original[1], "", "", "", "", ""}));
    }
}

TEST_F(ContainerTransfer, AFolderOnTheTargetIsReplacedOnlyWithForce) {
    const Token pro = token("pro32", "pro.token", zvsim::kProDefaultUserPin);
    const Token java = token("java_10", "java.token", zvsim::kJavaDefaultUserPin);
    const std::vector<std::string> first = makeContainer(scratch / "first", {64, 80, 4096, 0, 0, 296, 8}, 1);
    // The folder already on the java token has a larger file 3 (4200 bytes) and files 4 and 5,
    // which the pro token's container lacks.
    const std::vector<std::string> held = makeContainer(scratch / "held", {64, 80, 4200, 64, 80, 296, 8}, 2);
    ASSERT_EQ(on(pro, {"--pin-stdin", "import", scratch / "first", "A1B2"}, pro.pin + "\n").status, 0);
    ASSERT_EQ(on(java, {"--pin-stdin", "import", scratch / "held", "A1B2"}, java.pin + "\n").status, 0);

    // Both runs happen while the initializer list is built, left to right, before the loop body
    // runs: first cp, then import. Both must be refused.
    for (const auto& [name, run] :
         {std::pair{"cp", copy(pro, "A1B2", java)},
          {"import", on(java, {"--pin-stdin", "import", scratch / "first", "A1B2"}, java.pin + "\n")}}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(run.status, 1) << describe(run);
        EXPECT_NE(run.err.find("the folder A1B2 is on the"), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("give --force"), std::string::npos) << run.err;
    }
    ToolRun run = exportTo(java, "A1B2", scratch / "unchanged");
    ASSERT_EQ(run.status, 0) << describe(run);
    // The refused runs left the java token's folder exactly as it was imported.
    EXPECT_EQ(exported(scratch / "unchanged"), held);

    // With --force the folder holds the copy and nothing of the old container: file 3 was larger
    // and is zeroed past the new data; files 4 and 5, which the copy lacks, are gone.
    run = copy(pro, "A1B2", java, {}, {"--force"});
    ASSERT_EQ(run.status, 0) << describe(run);
    EXPECT_NE(run.err.find("removed files 4 and 5 of A1B2, which the container lacks"), std::string::npos) << run.err;
    run = exportTo(java, "A1B2", scratch / "replaced");
    ASSERT_EQ(run.status, 0) << describe(run);
    std::vector<std::string> expected = first;
    // The 4096 bytes of the copied file 3 are followed by 4200 - 4096 = 104 zero bytes, so the
    // file keeps its earlier size.
    expected[2] += std::string(4200 - 4096, '\0');
    EXPECT_EQ(exported(scratch / "replaced"), expected);
}

TEST_F(ContainerTransfer, ACopyWithinOneTokenGoesToNewFolder) {
    const Token pro = token("pro32", "pro.token", zvsim::kProDefaultUserPin);
    const std::vector<std::string> original = makeContainer(scratch / "in", {64, 80, 4096, 64, 80, 296, 8}, 3);
    ASSERT_EQ(on(pro, {"--pin-stdin", "import", scratch / "in", "A1B2"}, pro.pin + "\n").status, 0);
    // With one token and no second set of options, cp copies within the token, so only one PIN is
    // read.
    ToolRun run = on(pro, {"--pin-stdin", "cp", "A1B2", "C0DE"}, pro.pin + "\n");
    ASSERT_EQ(run.status, 0) << describe(run);
    for (const char* folder : {"A1B2", "C0DE"}) {
        run = exportTo(pro, folder, scratch / ("out-" + std::string(folder)));
        ASSERT_EQ(run.status, 0) << describe(run);
        EXPECT_EQ(exported(scratch / ("out-" + std::string(folder))), original) << folder;
    }
}

// Refusals that come before any token is opened: the state file is never made.
TEST_F(ContainerTransfer, WhatCannotBeDoneIsRefusedBeforeTheTokenIsTouched) {
    const Token pro = token("pro32", "never.token", zvsim::kProDefaultUserPin);
    std::filesystem::create_directory(scratch / "busy");
    writeWhole(scratch / "busy/keep", "mine");
    std::filesystem::create_directory(scratch / "stray");
    writeWhole(scratch / "stray/3-header", "header");
    writeWhole(scratch / "stray/3-header.bak", "old");
    std::filesystem::create_directory(scratch / "large");
    writeWhole(scratch / "large/3-header", std::string(65536, 'x'));
    std::filesystem::create_directory(scratch / "empty");

    struct Case {
        std::vector<std::string> words;
        int status;
        const char* message;
    };
    // Status 2 marks wrong use of the command line and status 1 a refusal of what was named. In
    // every case the token's state file must not exist afterwards.
    const Case cases[] = {
        {{"export", "A1B2", scratch / "busy"}, 1, "is not empty; export writes only into a new or empty directory"},
        {{"export", "A1B2", scratch / "busy/keep"}, 1, "exists and is not a directory"},
        {{"import", scratch / "stray", "A1B2"}, 1, "holds what is not a container file (3-header.bak)"},
        {{"import", scratch / "large", "A1B2"}, 1, "holds more than 65535 bytes"},
        {{"import", scratch / "empty", "A1B2"}, 1, "holds no container files"},
        {{"import", scratch / "missing", "A1B2"}, 1, "cannot open the directory"},
        {{"cp", "A1B2", "--virtual", "pro32", "--state", pro.state}, 2, "the source and the target are the same token"},
        {{"cp", "A1B2"}, 2, "cp within one token needs NEWFOLDER"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words[0] + " " + c.words[1]);
        // Two PINs are offered in case a run asks, so a refusal cannot come from an empty standard
        // input.
        const ToolRun run = on(pro, c.words, pro.pin + "\n" + pro.pin + "\n");
        EXPECT_EQ(run.status, c.status) << describe(run);
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_FALSE(std::filesystem::exists(pro.state));
    }
    // The refused export left the non-empty directory's file as it was.
    EXPECT_EQ(readWhole(scratch / "busy/keep"), "mine");
    // Only the first entry of the directory is checked; it must still be the file named keep.
    EXPECT_EQ(std::filesystem::directory_iterator(scratch / "busy")->path().filename(), "keep");
}

}  // namespace
