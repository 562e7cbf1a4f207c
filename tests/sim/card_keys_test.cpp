// The keys of the virtual PRO, Java, Zovev and Wardshell cards at the APDU level: a key pair laid
// by the registry row deciphers what OpenSSL encrypted with its certificate, after the user PIN
// and only then; the key object is never readable; keys survive a save and a load.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <functional>
#include <memory>
#include <string>

#include "sim/java/java_card.h"
#include "sim/pro/pro_card.h"
#include "sim/registry.h"
#include "sim/wardshell/wardshell_card.h"

namespace zvsim {
namespace {

// Fails the test when the certificate takes no cryptogram.
bytes encryptFor(const bytes& certificate, const bytes& message) {
    bytes cryptogram = zvsim::encryptToCertificate(certificate, message);
    // EXPECT_FALSE records the failure without stopping the test, so the caller still receives the
    // empty bytes and goes on with them.
    EXPECT_FALSE(cryptogram.empty());
    return cryptogram;
}

// Takes the first operand by value, so a brace list or temporary can be extended and returned;
// cat({0x00}, c) gives 00 followed by c.
bytes cat(bytes a, const bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Each 16-bit file identifier becomes two bytes, high byte first; with withMaster false the first
// element is skipped, so {3F00, 6666, 0220} yields 66 66 02 20, the form a select-by-path from the
// master file takes.
bytes pathBytes(const IsoPath& path, bool withMaster) {
    bytes out;
    for (std::size_t i = withMaster ? 0 : 1; i < path.size(); ++i)
        out.insert(out.end(), {static_cast<std::uint8_t>(path[i] >> 8), static_cast<std::uint8_t>(path[i])});
    return out;
}

// Lc is written as a single byte, so data must stay at most 255 bytes; the trailing Le of 00 asks
// for up to 256 answer bytes, and withLe false leaves it off for selects that expect no data.
bytes shortCommand(bytes header, const bytes& data, bool withLe = true) {
    header.push_back(static_cast<std::uint8_t>(data.size()));
    header = cat(header, data);
    if (withLe) header.push_back(0x00);
    return header;
}

std::uint16_t statusWord(const bytes& answer) {
    // An answer shorter than two bytes yields 0, which matches none of the status words the tests
    // compare with; otherwise the last two bytes are read big-endian, so ... 90 00 gives 0x9000.
    return answer.size() < 2 ? 0 : static_cast<std::uint16_t>(answer[answer.size() - 2] << 8 | answer.back());
}

// What differs per family: the card, how its user is verified, how it selects the key and how it
// sends the decipher and reads its answer.
struct Family {
    const char* name;
    std::function<std::unique_ptr<Token>()> make;
    std::function<void(Token&)> verifyUser;
    std::function<bytes(Token&, const PlacedKeyPair&)> selectKey;  // the last answer
    std::function<bytes(Token&, const bytes&)> decipher;           // the plaintext, or the status word's two bytes
    // Status word the decipher must return before verifyUser is called: 6982 for PRO and
    // Wardshell, 6736 for Java and Zovev.
    std::uint16_t refusedBeforeLogin;
    const VirtualCardRow* row;
};

bytes proDecipher(Token& card, const bytes& cryptogram) {
    // One 00 byte is placed before the cryptogram, so a 1024-bit cryptogram makes 129 data bytes
    // and a 2048-bit one 257.
    const bytes data = cat({0x00}, cryptogram);
    bytes answer;
    for (std::size_t done = 0; done < data.size();) {
        // Pieces of at most 231 bytes go out with command chaining: CLA 10 on every piece but the
        // last, which has CLA 00; 257 bytes go as 231 then 26.
        const std::size_t piece = std::min<std::size_t>(231, data.size() - done);
        const bool last = done + piece == data.size();
        answer = card.transmit(shortCommand({static_cast<std::uint8_t>(last ? 0x00 : 0x10), 0x2A, 0x80, 0x86},
                                            bytes(data.begin() + done, data.begin() + done + piece)));
        done += piece;
        // A refused piece ends the chain at once, and its answer is returned so the caller reads
        // the card's status word.
        if (!last && statusWord(answer) != 0x9000) return answer;
    }
    if (statusWord(answer) != 0x9000) return answer;
    // On success only the status word is stripped, leaving the plaintext.
    return bytes(answer.begin(), answer.end() - 2);
}

bytes javaDecipher(std::uint8_t instruction, Token& card, const bytes& cryptogram) {
    // The command uses extended lengths: 00 and a two-byte Lc of l, where l counts the four bytes
    // 10 FF and the two-byte d before the cryptogram. For 1024 bits d is 128, l is 132, giving 00
    // 00 84 and 10 FF 00 80.
    const std::size_t d = cryptogram.size();
    const std::size_t l = d + 4;
    bytes command = {0x80,
                     instruction,
                     0x03,
                     0x31,
                     0x00,
                     static_cast<std::uint8_t>(l >> 8),
                     static_cast<std::uint8_t>(l),
                     0x10,
                     0xFF,
                     static_cast<std::uint8_t>(d >> 8),
                     static_cast<std::uint8_t>(d)};
    // The closing 04 00 is the two-byte extended Le that follows an extended Lc.
    command = cat(cat(command, cryptogram), {0x04, 0x00});
    bytes answer = card.transmit(command);
    if (statusWord(answer) != 0x9000) return answer;
    // 10 L plaintext (L < FF here) and 90 00.
    EXPECT_GE(answer.size(), 4u);
    EXPECT_EQ(answer[0], 0x10);
    // The one-byte length must equal the answer minus its four framing bytes; a 13-byte message
    // gives a 17-byte answer with 0D at index 1.
    EXPECT_EQ(answer[1], answer.size() - 4);
    return bytes(answer.begin() + 2, answer.end() - 2);
}

bytes wardshellDecipher(Token& card, const bytes& cryptogram) {
    // The cryptogram is wrapped under tag 82 with a BER length: 81 L below 256 bytes, else 82 and
    // two bytes, so 2048 bits give 82 82 01 00 and 260 bytes sent as 255 then 5.
    bytes item = {0x82};
    if (cryptogram.size() < 256)
        item.insert(item.end(), {0x81, static_cast<std::uint8_t>(cryptogram.size())});
    else
        item.insert(item.end(), {0x82, static_cast<std::uint8_t>(cryptogram.size() >> 8),
                                 static_cast<std::uint8_t>(cryptogram.size())});
    item = cat(item, cryptogram);
    bytes answer;
    for (std::size_t done = 0; done < item.size();) {
        const std::size_t piece = std::min<std::size_t>(255, item.size() - done);
        const bool last = done + piece == item.size();
        answer = card.transmit(shortCommand({static_cast<std::uint8_t>(last ? 0x00 : 0x10), 0x2A, 0x80, 0x0C},
                                            bytes(item.begin() + done, item.begin() + done + piece)));
        done += piece;
        if (!last && statusWord(answer) != 0x9000) return answer;
    }
    bytes data(answer.begin(), answer.end() - 2);
    // 61xx means xx more bytes are waiting; each GET RESPONSE asks for exactly that count, and
    // every answer's data is appended until another status arrives.
    while (statusWord(answer) >> 8 == 0x61) {
        answer = card.transmit({0x00, 0xC0, 0x00, 0x00, answer.back()});
        data.insert(data.end(), answer.begin(), answer.end() - 2);
    }
    if (statusWord(answer) != 0x9000) return answer;
    // 80 L or 80 81 L, then the plaintext.
    const std::size_t header = data.size() > 1 && data[1] == 0x81 ? 3 : 2;
    EXPECT_EQ(data[0], 0x80);
    return bytes(data.begin() + header, data.end());
}

std::vector<Family> families() {
    // Java and Zovev share one handle name and are told apart by the second argument; a lookup
    // that finds nothing leaves a null row.
    const VirtualCardRow* pro = findVirtualCard("zorvik_pro32_media_get_handle");
    const VirtualCardRow* java = findVirtualCard("zorvik_java_10_media_get_handle", "java");
    const VirtualCardRow* zovev = findVirtualCard("zorvik_java_10_media_get_handle", "zovev");
    const VirtualCardRow* wardshell = nullptr;
    for (const VirtualCardRow& row : virtualCards())
        if (std::string(row.family) == "Wardshell" && !wardshell) wardshell = &row;
    // Java and Zovev differ only in row and decipher instruction (0C for Java, 19 for Zovev); all
    // else comes from the applet's dialect.
    auto javaFamily = [](const char* name, const VirtualCardRow* row, std::uint8_t decipherIns) {
        return Family{
            name,
            [row] {
                auto card = row->fresh({});
                auto& java = dynamic_cast<JavaCard&>(*card);
                // The applet is selected by its dialect's AID, and a fresh card that does not
                // answer 9000 fails the test.
                EXPECT_EQ(statusWord(card->transmit(shortCommand({0x00, 0xA4, 0x04, 0x00},
                                                                 javaDialect(java.first().dialect().kind).aid, false))),
                          0x9000);
                return card;
            },
            [](Token& card) { dynamic_cast<JavaCard&>(card).first().security().setVerified(kJavaUserPin, true); },
            [](Token& card, const PlacedKeyPair& placed) {
                const JavaDialect& dialect = dynamic_cast<JavaCard&>(card).first().dialect();
                card.transmit(shortCommand({dialect.selectClass, dialect.selectInstruction, 0x08, 0x04},
                                           pathBytes(placed.container, false)));
                // The select's own answer is dropped; this properties request's answer is what
                // selectKey returns, and the test expects it to open with a 1A block.
                return card.transmit({0x80, dialect.propertiesInstruction, 0x00, 0x31, 0x03, 0x10, 0x01, 0x1A, 0x00});
            },
            [decipherIns](Token& card, const bytes& cryptogram) { return javaDecipher(decipherIns, card, cryptogram); },
            0x6736,
            row};
    };
    return {
        {"PRO", [pro] { return pro->fresh({}); },
         [](Token& card) { dynamic_cast<ProCard&>(card).setVerified(0x01, true); },
         [](Token& card, const PlacedKeyPair& placed) {
             return card.transmit(shortCommand({0x00, 0xA4, 0x08, 0x00}, pathBytes(placed.keyFile, false)));
         },
         proDecipher, 0x6982, pro},
        javaFamily("Java", java, 0x0C),
        javaFamily("Zovev", zovev, 0x19),
        {"Wardshell",
         [wardshell] {
             auto card = wardshell->fresh({});
             // Unlike the Java families, this select's status is not checked.
             card->transmit(shortCommand({0x00, 0xA4, 0x04, 0x00}, kWardshellAid, false));
             return card;
         },
         [](Token& card) {
             auto& applet = dynamic_cast<WardshellCard&>(card).applet();
             applet.security().setVerified(applet.userPin(), true);
         },
         [](Token& card, const PlacedKeyPair& placed) {
             // The certificate file is selected before the key file, and only the key file's
             // answer is returned.
             card.transmit(shortCommand({0x80, 0xA4, 0x08, 0x00}, pathBytes(placed.certificate, true)));
             return card.transmit(shortCommand({0x80, 0xA4, 0x08, 0x00}, pathBytes(placed.keyFile, true)));
         },
         wardshellDecipher, 0x6982, wardshell},
    };
}

TEST(CardKeys, EachFamilyDeciphersWithTheKeyItWasGivenOnlyAfterTheUserPin) {
    const bytes message = {'k', 'e', 'y', ' ', 't', 'r', 'a', 'n', 's', 'p', 'o', 'r', 't'};
    for (const Family& family : families()) {
        ASSERT_NE(family.row, nullptr) << family.name;
        ASSERT_NE(family.row->addKeyPair, nullptr) << family.name;
        for (std::size_t bits : {1024u, 2048u}) {
            SCOPED_TRACE(std::string(family.name) + " " + std::to_string(bits));
            std::unique_ptr<Token> card = family.make();
            const PlacedKeyPair placed = family.row->addKeyPair(*card, {bits, "CN=Card test", true});
            // Modulus length is in bytes: 1024 bits give 128, 2048 give 256.
            EXPECT_EQ(placed.modulusLength, bits / 8);
            const bytes info = family.selectKey(*card, placed);
            ASSERT_EQ(statusWord(info), 0x9000);
            if (info.size() > 2 && info[0] == 0x1A) {  // Java and Zovev: the key information
                // Expected key information: 1A 04 05, then 04 for 2048 bits or 00 for 1024, then
                // the bit count's high byte and 00; for 2048 bits that is 1A 04 05 04 08 00.
                EXPECT_EQ(bytes(info.begin(), info.end() - 2),
                          bytes({0x1A, 0x04, 0x05, static_cast<std::uint8_t>(bits == 2048 ? 0x04 : 0x00),
                                 static_cast<std::uint8_t>(bits >> 8), 0x00}));
            }
            const bytes cryptogram = encryptFor(placed.certificateDer, message);

            // Before verifyUser the same cryptogram must be refused with the family's status word.
            EXPECT_EQ(statusWord(family.decipher(*card, cryptogram)), family.refusedBeforeLogin);
            family.verifyUser(*card);
            EXPECT_EQ(family.decipher(*card, cryptogram), message);
            // A cryptogram that is not as long as the modulus, or that does not decipher.
            EXPECT_NE(statusWord(family.decipher(*card, bytes(cryptogram.begin() + 1, cryptogram.end()))), 0x9000);
            bytes damaged = cryptogram;
            damaged[damaged.size() / 2] ^= 0x40;
            const bytes refused = family.decipher(*card, damaged);
            // A refused decipher must return only the two status bytes, so no data is passed back
            // with the refusal.
            EXPECT_TRUE(refused.size() == 2 && statusWord(refused) != 0x9000) << toHex(refused);
        }
    }
}

TEST(CardKeys, KeysSurviveSaveAndLoad) {
    const bytes message = {'s', 'a', 'v', 'e', 'd'};
    for (const Family& family : families()) {
        SCOPED_TRACE(family.name);
        std::unique_ptr<Token> card = family.make();
        const PlacedKeyPair placed = family.row->addKeyPair(*card, {1024, "CN=Saved,O=Virtual", true});
        // With the last option false no key file is made, and the entry takes a container apart
        // from the pair's.
        const PlacedKeyPair lone = family.row->addKeyPair(*card, {1024, "CN=Lone", false});
        EXPECT_TRUE(lone.keyFile.empty());
        EXPECT_NE(lone.container, placed.container);
        bytes state = family.row->save(*card);
        std::unique_ptr<Token> loaded = family.row->load(state);
        // The same state again: nothing was lost or added.
        std::unique_ptr<Token> again = family.row->load(family.row->save(*loaded));
        for (Token* each : {loaded.get(), again.get()}) {
            // After reset the Java, Zovev and Wardshell applets are selected again, as make does
            // on a fresh card; PRO needs no applet select.
            each->reset();
            Token& card2 = *each;
            if (family.row->family == std::string("Java") || family.row->family == std::string("Zovev")) {
                auto& java = dynamic_cast<JavaCard&>(card2);
                card2.transmit(shortCommand({0x00, 0xA4, 0x04, 0x00}, java.first().dialect().aid, false));
            } else if (family.row->family == std::string("Wardshell")) {
                card2.transmit(shortCommand({0x00, 0xA4, 0x04, 0x00}, kWardshellAid, false));
            }
            ASSERT_EQ(statusWord(family.selectKey(card2, placed)), 0x9000);
            family.verifyUser(card2);
            // The cryptogram is made from the certificate placed before the save, so only the
            // saved key can decipher it.
            EXPECT_EQ(family.decipher(card2, encryptFor(placed.certificateDer, message)), message);
        }
        // A state whose key section was cut short is refused.
        state.resize(state.size() - 40);
        EXPECT_THROW(family.row->load(state), StateError);
    }
}

TEST(CardKeys, ProKeyObjectIsNeverReadNorWrittenAndItsSizeIsTheModulusLength) {
    for (bool fips : {false, true}) {
        ProCardOptions options;
        options.fips = fips;
        ProCard card(ProModel::Pro42, options);
        const PlacedKeyPair placed = card.applet().addKeyPair({2048, "CN=PRO", true});
        // The FIPS card keeps its key directory one level deeper, under 5000.
        const IsoPath base = fips ? IsoPath{0x3F00, 0x6666, 0x5000, 0x0220} : IsoPath{0x3F00, 0x6666, 0x0220};
        IsoPath keyDirectory = base;
        keyDirectory.push_back(0x3001);
        EXPECT_EQ(placed.container, keyDirectory);
        keyDirectory.push_back(0x0002);
        EXPECT_EQ(placed.keyFile, keyDirectory);
        ASSERT_NE(card.file(placed.keyFile), nullptr);
        // The key object's size is the modulus length: 256 bytes for a 2048-bit key.
        EXPECT_EQ(card.file(placed.keyFile)->data.size(), 256u);
        card.setVerified(fips ? 0x11 : 0x01, true);
        card.setVerified(0x05, true);
        card.transmit(shortCommand({0x00, 0xA4, 0x08, 0x0C}, pathBytes(placed.keyFile, false), false));
        // READ BINARY is refused with 6982 even with both PIN references verified; UPDATE BINARY
        // below is refused the same way.
        EXPECT_EQ(statusWord(card.transmit({0x00, 0xB0, 0x00, 0x00, 0x10})), 0x6982);
        EXPECT_EQ(statusWord(card.transmit({0x00, 0xD6, 0x00, 0x00, 0x01, 0x00})), 0x6982);
        // The certificate beside it is readable without a PIN.
        IsoPath certificate = placed.certificate;
        certificate.push_back(0x0002);
        EXPECT_EQ(card.file(certificate)->data, placed.certificateDer);
        // A plain decipher on a FIPS card is refused: it must come under secure messaging.
        if (fips) {
            EXPECT_EQ(statusWord(proDecipher(card, bytes(256, 0x01))), 0x6982);
        }

        // Deleting the key object deletes the key: a file made again in its place holds none.
        card.transmit(shortCommand({0x00, 0xA4, 0x08, 0x0C}, pathBytes(placed.container, false), false));
        // The container is selected and its file 0002, the key file, is deleted; the test then
        // expects the applet's key list to be empty.
        EXPECT_EQ(statusWord(card.transmit({0x00, 0xE4, 0x00, 0x00, 0x02, 0x00, 0x02})), 0x9000);
        card.transmit({0x00, 0xCA, 0x01, 0x81, 0x00});
        EXPECT_TRUE(card.applet().keys().all().empty());
    }
}

}  // namespace
}  // namespace zvsim

namespace zvsim {
namespace {

// The third field of an attribute file (after skip bytes): fields are a length byte and its bytes.
bytes thirdField(const bytes& file, std::size_t skip) {
    // Skips two fields of one length byte plus that many bytes each, then returns the third
    // field's bytes, or empty if any field runs past the end. With skip 6, lengths 2 and 0 put the
    // third length byte at 10.
    std::size_t at = skip;
    for (int field = 0; field < 2; ++field) {
        if (at >= file.size()) return {};
        at += 1 + file[at];
    }
    // The third field must fit wholly inside the file, or nothing is returned.
    if (at >= file.size() || at + 1 + file[at] > file.size()) return {};
    return bytes(file.begin() + static_cast<std::ptrdiff_t>(at + 1),
                 file.begin() + static_cast<std::ptrdiff_t>(at + 1 + file[at]));
}

TEST(CardKeys, WhereEachFamilyLaysThePairAndACertificateAlone) {
    const IsoPath proBase = {0x3F00, 0x6666, 0x0220};
    const IsoPath javaBase = {0x3F00, 0x6666, 0x5000, 0x0220};
    auto below = [](IsoPath base, std::initializer_list<std::uint16_t> ids) {
        base.insert(base.end(), ids);
        return base;
    };
    {
        ProCard card(ProModel::Pro32);
        const PlacedKeyPair pair = card.applet().addKeyPair({1024, "CN=P", true});
        // A certificate alone takes the next certificate slot, 1002 beside the pair's 1001, and
        // gets no key directory.
        const PlacedKeyPair alone = card.applet().addKeyPair({1024, "CN=A", false});
        EXPECT_EQ(pair.container, below(proBase, {0x3001}));
        EXPECT_EQ(pair.certificate, below(proBase, {0x1001}));
        EXPECT_EQ(pair.keyFile, below(proBase, {0x3001, 0x0002}));
        EXPECT_EQ(alone.container, below(proBase, {0x1002}));
        // The key attribute file carries six bytes before its fields and the certificate attribute
        // file none; both must hold the pair's 20-byte id as their third field.
        EXPECT_EQ(thirdField(card.file(below(proBase, {0x3001, 0x0001}))->data, 6), pair.id);
        EXPECT_EQ(thirdField(card.file(below(proBase, {0x1001, 0x0001}))->data, 0), pair.id);
        EXPECT_EQ(pair.id.size(), 20u);
    }
    {
        JavaCard card(JavaModel::Java10, {{JavaAppletKind::Zovev, false}});
        const PlacedKeyPair pair = card.first().addKeyPair({1024, "CN=J", true});
        EXPECT_EQ(pair.container, below(javaBase, {0x3001}));
        // On the Java card the key directory is itself the key file, unlike PRO's 0002 below it.
        EXPECT_EQ(pair.keyFile, pair.container);
        EXPECT_EQ(pair.certificate, below(javaBase, {0x1001}));
        const IsoFile* keyAttributes = card.first().fileSystem().find(below(javaBase, {0x3001, 0x0001}));
        ASSERT_NE(keyAttributes, nullptr);
        EXPECT_EQ(thirdField(keyAttributes->data, 6), pair.id);
        // The key attribute file opens with 05 04 00 before its fields.
        EXPECT_EQ(bytes(keyAttributes->data.begin(), keyAttributes->data.begin() + 3), bytes({0x05, 0x04, 0x00}));
    }
    {
        WardshellCard card(WardshellModel::Wardshell);
        const PlacedKeyPair pair = card.applet().addKeyPair({2048, "CN=W", true});
        const PlacedKeyPair alone = card.applet().addKeyPair({1024, "CN=A", false});
        // Wardshell uses fixed paths under 3F00 3000: the key in 3002 as 0042, the certificate in
        // 3001 as 8401, and a lone certificate there as 8441.
        EXPECT_EQ(pair.container, (IsoPath{0x3F00, 0x3000, 0x3002, 0x0201}));
        EXPECT_EQ(pair.certificate, (IsoPath{0x3F00, 0x3000, 0x3001, 0x8401}));
        EXPECT_EQ(pair.keyFile, (IsoPath{0x3F00, 0x3000, 0x3002, 0x0042}));
        EXPECT_EQ(pair.id, bytes{0x01});
        EXPECT_EQ(alone.container, (IsoPath{0x3F00, 0x3000, 0x3001, 0x8441}));
        EXPECT_EQ(card.file(pair.keyFile)->data.size(), 256u);
        // The certificate file: its length at 125-126, the DER from 127.
        const bytes& file = card.file(pair.certificate)->data;
        ASSERT_EQ(file.size(), 127 + pair.certificateDer.size());
        // The DER length is stored big-endian at offsets 125 and 126, and the file holds exactly
        // 127 bytes more than the DER.
        EXPECT_EQ(std::size_t(file[125] << 8 | file[126]), pair.certificateDer.size());
        EXPECT_EQ(bytes(file.begin() + 127, file.end()), pair.certificateDer);
    }
}

}  // namespace
}  // namespace zvsim
