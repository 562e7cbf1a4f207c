// The Wardshell applet: its components and its initialisation dialogue.
#include <gtest/gtest.h>

#include <typeinfo>

#include "tests/token/scripted_sender.h"
#include "token/app_error.h"
#include "token/appfs/fs_wardshell.h"
#include "token/appinfo/info_wardshell.h"
#include "token/applabel/label_wardshell.h"
#include "token/applets.h"
#include "token/apppack/pack_wardshell.h"
#include "token/apppin/pin_wardshell.h"

using namespace vuvozez;
using namespace zvtest;

namespace {
const char kSelect[] = "00 A4 04 00 0C A0 00 00 01 64 4B 41 5A 45 4E 00 01 00";
const char kLogout[] = "80 28 00 00 04 00 00 00 00";
const char kSelectC000[] = "80 A4 08 0C 06 3F 00 30 00 C0 00 00";

// The FCP of a transparent file of the given size.
std::string fileAnswer(unsigned short size) {
    // The size goes in as two big-endian bytes after 80 02, so 300 gives 01 2C.
    return "62 0D 87 01 01 80 02 " + hexOf({static_cast<unsigned char>(size >> 8), static_cast<unsigned char>(size)}) +
           " 86 04 00 00 00 02 90 00";
}
std::string content(std::size_t size, std::size_t from, std::size_t count, unsigned char byte97) {
    bytes data(count, 0x11);
    // Fills the window from `from` to `from + count` with 11 and puts byte97 at absolute offset 97
    // when the window covers it, so a chunked read sees it exactly once.
    if (97 >= from && 97 < from + count) data[97 - from] = byte97;
    (void)size;
    return hexOf(data) + " 90 00";
}
}  // namespace

TEST(AppletWardshell, InitialisationDialogue) {
    struct Case {
        unsigned short size;
        unsigned char byte97;
        std::uint64_t code;
        std::vector<std::string> reads;  // expected READ BINARY commands
    };
    // Construction succeeds only for a file of at least 98 bytes whose byte 97 is 4; a shorter
    // file or any other byte 97 gives code 6400.
    const Case cases[] = {
        {97, 4, 0x6400, {}},                                // too short: not even read
        {98, 4, 0, {"00 B0 00 00 62"}},                     // exactly 98, byte 97 = 4
        {98, 3, 0x6400, {"00 B0 00 00 62"}},                // byte 97 = 3
        {300, 9, 0, {"00 B0 00 00 FF", "00 B0 00 FF 2D"}},  // two chunks
    };
    // In the 300-byte case the file is read as FF (255) bytes, then 2D (45) bytes from offset FF.
    for (const Case& c : cases) {
        ScriptedSender card;
        // Each dialogue opens with the applet select, the logout and the C000 select, in that
        // order, and the reads follow.
        card.expect(kSelect, "90 00").expect(kLogout, "90 00").expect(kSelectC000, fileAnswer(c.size));
        std::size_t from = 0;
        for (const std::string& read : c.reads) {
            // The read length is the Le byte of the expected command, and it also advances the
            // offset for the next chunk.
            const std::size_t count = hex(read)[4];
            card.expect(read, content(c.size, from, count, c.byte97));
            from += count;
        }
        std::unique_ptr<IApplet> applet;
        EXPECT_EQ(codeOf([&] { applet = AppletCreate(APPLET_WARDSHELL, &card); }), c.code) << c.size;
        // Every scripted answer must be used and no extra APDU sent; for example, the two-chunk
        // case makes 3 + 2 = 5 exchanges.
        EXPECT_EQ(card.pending(), 0u) << c.size;
        EXPECT_EQ(card.exchanges.size(), 3 + c.reads.size()) << c.size;
        if (c.code) continue;
        // The six components are checked by their dynamic types, and only after a successful
        // dialogue.
        EXPECT_EQ(typeid(*applet->error()), typeid(CErrorWardshell));
        EXPECT_EQ(typeid(*applet->fs()), typeid(CFSWardshell));
        EXPECT_EQ(typeid(*applet->pin()), typeid(CPinWardshell));
        EXPECT_EQ(typeid(*applet->info()), typeid(CInfoWardshell));
        EXPECT_EQ(typeid(*applet->label()), typeid(CLabelWardshell));
        EXPECT_EQ(typeid(*applet->pack()), typeid(CPackWardshell));
    }
}

TEST(AppletWardshell, DialogueFailures) {
    {
        ScriptedSender card;
        // A logout refused with 6D 00 gives code 6B00 rather than the card's word.
        card.expect(kSelect, "90 00").expect(kLogout, "6D 00");
        EXPECT_EQ(codeOf([&] { AppletCreate(APPLET_WARDSHELL, &card); }), 0x6B00u);
    }
    {
        ScriptedSender card;
        // A refused C000 select passes the card's 6A82 through as the code.
        card.expect(kSelect, "90 00").expect(kLogout, "90 00").expect(kSelectC000, "6A 82");
        EXPECT_EQ(codeOf([&] { AppletCreate(APPLET_WARDSHELL, &card); }), 0x6A82u);
    }
    {
        // A read answer shorter than asked for.
        ScriptedSender card;
        card.expect(kSelect, "90 00").expect(kLogout, "90 00").expect(kSelectC000, fileAnswer(98));
        // Only 2 of the 98 bytes asked for come back, which gives 6282.
        card.expect("00 B0 00 00 62", "01 02 90 00");
        EXPECT_EQ(codeOf([&] { AppletCreate(APPLET_WARDSHELL, &card); }), 0x6282u);
    }
    {
        // Connect on this applet: construction and the identifier, five APDUs.
        auto* card = new ScriptedSender;
        std::unique_ptr<ISender> owned(card);
        std::unique_ptr<IToken> token = IToken::create(owned);
        card->expect(kSelect, "90 00").expect(kLogout, "90 00").expect(kSelectC000, fileAnswer(98));
        // The fifth APDU fetches the identifier after the four of construction, and its two data
        // bytes become the returned id.
        card->expect("00 B0 00 00 62", content(98, 0, 98, 4)).expect("80 CB 01 14 00", "0A FF 90 00");
        token->selectApplet(APPLET_WARDSHELL);
        EXPECT_EQ(token->info()->id(2), hex("0A FF"));
        EXPECT_EQ(card->exchanges.size(), 5u);
    }
}
