// How many APDUs the Java and Zovev components send for the host operations, made with the calls
// the token context makes: connect, folder creation on a blank token, file creation, a 4 KiB write
// and read, login and plain PIN change.
#include <gtest/gtest.h>

#include <map>

#include "tests/token/scripted_sender.h"
#include "token/appfs/fs_common.h"
#include "token/applets.h"
#include "token/probe.h"
#include "token/token_type.h"

using namespace vuvozez;
using zvtest::hex;
using zvtest::ScriptedSender;

namespace {

// A blank Java or Zovev card: a file tree below 6666/5000 with the mode and salt files, a PIN that
// accepts every answer, and the token item.
struct CountingCard {
    // Only the 6666/5000 folder and its two files exist at first, so every other path the test
    // selects is missing until the token creates it.
    explicit CountingCard(bool zovev) : zovev(zovev) {
        files[{0x6666, 0x5000}] = {2, {}};
        files[{0x6666, 0x5000, 0x000A}] = {1, bytes(2, 0)};
        files[{0x6666, 0x5000, 0x000F}] = {1, bytes(20, 0x5A)};
    }
    // A type of 2 answers a select as a folder, and a type of 1 as a file whose select answer
    // carries the content's size.
    struct Node {
        int type;
        bytes content;
    };
    bool zovev;
    std::map<path_t, Node> files;
    // Path of the last successful file select; reads, writes and creations all act on it.
    path_t current;

    // Picks the instruction byte the active applet uses: the first argument on Java, the second on
    // Zovev.
    unsigned char ins(unsigned char java, unsigned char zovevIns) const { return zovev ? zovevIns : java; }

    bytes answer(const bytes& c) {
        const unsigned char cla = c[0], in = c[1];
        // A SELECT by AID succeeds only when it matches this card's own applet select byte for
        // byte, so a probe for the other applet gets 6A 82.
        if (in == 0xA4 && c[2] == 0x04) {
            const bytes mine = AppletSelectCommand(zovev ? kAidZovev : kAidJava);
            return c == mine ? hex("90 00") : hex("6A 82");
        }
        if (cla == (zovev ? 0x80 : 0x00) && in == ins(0xA4, 0x03)) {
            path_t path;
            // Lc divided by two gives the number of file IDs, each read big-endian; for example Lc
            // 06 followed by E0 0E 0B 00 A1 B2 gives the path E00E/0B00/A1B2.
            for (std::size_t i = 0; i < c[4] / 2u; ++i)
                path.push_back(static_cast<unsigned short>((c[5 + 2 * i] << 8) | c[6 + 2 * i]));
            // An empty path selects the root and always succeeds; an unknown non-empty path fails
            // with 67 07 and leaves current unchanged.
            if (!files.count(path) && !path.empty()) return hex("67 07");
            current = path;
            if (path.empty() || files[path].type == 2) return hex("01 01 01 03 02 00 00 04 05 11 11 11 11 11 90 00");
            const std::size_t size = files[path].content.size();
            // A file's answer carries its size as two big-endian bytes, so a 4096-byte file
            // reports 10 00.
            bytes answer = hex("01 01 02 03 02");
            answer.push_back(static_cast<unsigned char>(size >> 8));
            answer.push_back(static_cast<unsigned char>(size));
            answer.insert(answer.end(), {0x04, 0x05, 0x00, 0x11, 0x11, 0x11, 0x11, 0x90, 0x00});
            return answer;
        }
        // Apart from the selects above, only CLA 80 gets past here, plus CLA 00 with INS E4 or CA,
        // so a CLA 00 CA command still reaches the get-data branch.
        if (cla != 0x80 && !(cla == 0x00 && in == 0xE4) && !(cla == 0x00 && in == 0xCA)) return hex("6D 00");
        if (in == ins(0x16, 0x09)) {
            path_t path = current;
            // The new ID comes from bytes 10 and 11, P1 01 makes a folder, and bytes 14 and 15
            // give a zero-filled file size; an existing entry is replaced and current stays on the
            // parent.
            path.push_back(static_cast<unsigned short>((c[10] << 8) | c[11]));
            files[path] = {c[7] == 0x01 ? 2 : 1, bytes(static_cast<std::size_t>((c[14] << 8) | c[15]), 0)};
            return hex("90 00");
        }
        if (in == ins(0x18, 0x1C)) {
            const std::size_t offset = (c[7] << 8) | c[8];
            const bytes& content = files[current].content;
            // The offset comes from P1 and P2 and the length from the one-byte Le, so one read
            // returns at most 255 bytes plus 90 00.
            bytes answer(content.begin() + offset, content.begin() + offset + c[9]);
            answer.insert(answer.end(), {0x90, 0x00});
            return answer;
        }
        // The payload starts at byte 11 and runs to the command's end. A command with this
        // instruction but Lc 12 is not treated as a write and falls through to the later branches.
        if (in == ins(0x15, 0x1B) && c[4] != 0x12) {
            const std::size_t offset = (c[7] << 8) | c[8];
            std::copy(c.begin() + 11, c.end(), files[current].content.begin() + offset);
            return hex("90 00");
        }
        if (in == ins(0x1B, 0x1D)) return hex("90 00");  // change marker
        if (in == ins(0xCA, 0x02)) return hex("07 06 01 04 00 1A 2B 3C 90 00");
        if (in == ins(0x07, 0x14)) return hex("23 01 0A 06 01 3A 20 01 00 90 00");
        // Answers the challenge instruction (17 on Java, 12 on Zovev) with eight bytes.
        if (in == ins(0x17, 0x12)) return hex("01 02 03 04 05 06 07 08 90 00");
        // These two instructions answer 90 00 without looking at the command's data.
        if (in == ins(0x11, 0x10) || in == ins(0x0F, 0x18)) return hex("90 00");
        return hex("6D 00");
    }
};

TEST(JavaApduCounts, HostOperationsOnEachApplet) {
    for (bool zovev : {false, true}) {
        // Both passes use the same ATR, so only the card's answers to the applet selects lead the
        // probe to Java or Zovev.
        const TTokenType& type = TTokenType::TCorvaneJava10;
        // The raw pointer stays usable for setting the responder and reading the exchange log
        // after the sender is handed to IToken::create.
        auto* card = new ScriptedSender(bytes(type.atr, type.atr + type.atrLength));
        std::unique_ptr<ISender> owned(card);
        std::unique_ptr<IToken> token = IToken::create(owned);
        CountingCard side(zovev);
        card->responder = [&side](const bytes& command) { return side.answer(command); };
        // Counts only the APDUs the operation itself exchanges, as the growth of the sender's
        // exchange log across the call.
        auto count = [&](const std::function<void()>& operation) {
            const std::size_t before = card->exchanges.size();
            operation();
            return card->exchanges.size() - before;
        };

        // Connect: the probe, the chosen applet selected again, the token identifier.
        EXPECT_EQ(count([&] {
                      const unsigned short applet = ProbeContainerApplet(*token);
                      EXPECT_EQ(applet, zovev ? APPLET_ZOVEV : APPLET_JAVA);
                      token->selectApplet(applet);
                      token->info()->id(2);
                  }),
                  11u);

        CFileInfo directory;
        directory.type = 2;
        // None of these three levels exists on the blank card.
        const path_t folder = {0xE00E, 0x0B00, 0xA1B2};
        // Folder creation on a blank token: the failed select, then every level with its change marker.
        EXPECT_EQ(count([&] {
                      // The select throws CAException because the card answers 67 07 for the
                      // missing path, and only then are the levels created.
                      try {
                          token->fs()->select(folder);
                      } catch (const CAException&) {
                          FileCreatePath(TokenToAdapter(token.get()), folder, directory);
                      }
                  }),
                  14u);

        // File 3 (4096 bytes) in that folder.
        path_t file = folder;
        file.push_back(0xF003);
        EXPECT_EQ(count([&] {
                      try {
                          // After the previous step only the file is missing, so the card refuses
                          // the full path and the catch creates the file under the folder.
                          token->fs()->select(file);
                      } catch (const CAException&) {
                          FileCreatePath(TokenToAdapter(token.get()), folder, directory);
                          token->fs()->select(folder);
                          token->fs()->create(0xF003, FileMakeFileInfo(TokenToAdapter(token.get()), 4096, false));
                      }
                  }),
                  5u);

        bytes data(4096);
        // Byte i is (31 i + 7) mod 256, giving 7, 38, 69 and so on, so the chunks differ and a
        // misplaced chunk shows up in the comparison below.
        for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i * 31 + 7);
        // A select, then 17 chunks of at most 245 bytes each way.
        EXPECT_EQ(count([&] {
                      token->fs()->select(file);
                      // 4096 bytes make 16 chunks of 245 (3920 bytes) and one of 176.
                      token->fs()->write(data, 0);
                  }),
                  18u);
        bytes back(4096);
        EXPECT_EQ(count([&] {
                      token->fs()->select(file);
                      token->fs()->read(back, 0);
                  }),
                  18u);
        // The data comes back from the card's stored copy, so this checks the chunk offsets as
        // well as the counts.
        EXPECT_EQ(back, data);

        IAppPin* pin = token->pin();
        EXPECT_EQ(count([&] {
                      // Each PIN operation first selects the user PIN path, and the count includes
                      // that select.
                      pin->select(pin->pathUser());
                      pin->login(hex("31 32 33 34 35 36 37 38"));
                  }),
                  7u);
        EXPECT_EQ(count([&] {
                      pin->select(pin->pathUser());
                      pin->change(hex("38 37 36 35 34 33 32 31"));
                  }),
                  7u);
    }
}

}  // namespace
