// PRO secure messaging checked against a card side computed with OpenSSL directly.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <gtest/gtest.h>

#include <functional>

#include "tests/token/pro_openssl.h"
#include "tests/token/scripted_sender.h"
#include "token/applet_wiring.h"
#include "token/apppack/pack_pro.h"

using namespace vuvozez;
using zvtest::codeOf;
using zvtest::hex;

namespace {

// Appends 1 to 8 zero bytes, never none: 13 bytes grow to 16, but 16 bytes grow to 24, because a
// length already on a block boundary still takes a whole block of zeros.
void padZeros(bytes& m) { m.insert(m.end(), 8 - m.size() % 8, 0x00); }

// Both keys are 24 bytes. The MAC key feeds proRetailMac and the encryption key feeds des3Cbc, on
// the card side as well as in the pack under test.
const bytes kMacKey = hex("0123456789ABCDEF FEDCBA9876543210 89ABCDEF01234567");
const bytes kEncKey = hex("1111111122222222 3333333344444444 5555555566666666");

// A card that checks the protected command and answers a protected response.
class ProCardSide : public ISender {
public:
    // Turns the decrypted command data into the plaintext the card answers. The default ignores
    // the command and returns three bytes, so that answer encrypts to one 8-byte block.
    std::function<bytes(const bytes& plainData)> answer = [](const bytes&) { return hex("AA BB CC"); };
    // Runs on the finished response after its MAC is computed, so any change it makes reaches the
    // pack unprotected.
    std::function<void(bytes&)> tamper = [](bytes&) {};
    bytes lastCommand;
    bool commandMacOk = false;
    bytes decryptedCommandData;

    // Parses the fixed layout given below. It only works when the 87 object has a one-byte length,
    // because the length is read from byte 6 alone.
    void send(const bytes& command, bytes& response) override {
        lastCommand = command;
        // header(4) Lc 87 L 01 C... 97 01 FF 8E 08 MAC(8) Le
        const std::size_t l87 = command[6];
        // Takes the whole 87 object, tag and length included, from offset 5 through 7 + l87. The
        // MAC covers the object as sent.
        const bytes d87(command.begin() + 5, command.begin() + 7 + l87);
        // The MAC input begins with the four header bytes and four zeros, one full block, before
        // the 87 object.
        bytes m(command.begin(), command.begin() + 4);
        m.insert(m.end(), 4, 0);
        m.insert(m.end(), d87.begin(), d87.end());
        padZeros(m);
        m.insert(m.end(), {0x97, 0x01, 0xFF});
        padZeros(m);
        // The MAC is the 8 bytes just before the final Le byte.
        const bytes mac(command.end() - 9, command.end() - 1);
        commandMacOk = zvtest::proRetailMac(kMacKey, m) == mac;
        // Skips the tag, the length and the 01 indicator to reach the cryptogram.
        bytes plain = zvtest::des3Cbc(kEncKey, bytes(d87.begin() + 3, d87.end()), false);
        while (!plain.empty() && plain.back() == 0x00) plain.pop_back();
        if (!plain.empty()) plain.pop_back();  // the 0x80
        decryptedCommandData = plain;

        // Builds the protected answer: 87 L 01 cryptogram, then 8E 08 MAC, then a plain 90 00. The
        // status word is outside the MAC.
        const bytes cryptogram = zvtest::des3Cbc(kEncKey, zvsim::cardcrypto::pad(answer(plain)), true);
        bytes value = {0x01};
        value.insert(value.end(), cryptogram.begin(), cryptogram.end());
        // The response MAC input repeats the command header and four zeros in front of the 87
        // object.
        bytes r(command.begin(), command.begin() + 4);
        r.insert(r.end(), 4, 0);
        r.push_back(0x87);
        r.push_back(static_cast<unsigned char>(value.size()));
        r.insert(r.end(), value.begin(), value.end());
        // For the default answer the body is 87 09 01 C(8) 8E 08 M(8) 90 00, which is 23 bytes.
        // The tamper cases index into this layout.
        bytes out = {0x87, static_cast<unsigned char>(value.size())};
        out.insert(out.end(), value.begin(), value.end());
        const bytes mac2 = zvtest::proRetailMac(kMacKey, r);
        out.insert(out.end(), {0x8E, 0x08});
        out.insert(out.end(), mac2.begin(), mac2.end());
        out.insert(out.end(), {0x90, 0x00});
        tamper(out);
        response = out;
    }
    bytes atr() override { return {}; }
};

class TestApplet : public IApplet {
public:
    explicit TestApplet(ISender* sender) {
        sender_ = sender;
        // Wires the applet as PRO around the sender stored just above, so pack() returns the pack
        // under test.
        CAppletWiring::pro(*this);
    }
};

}  // namespace

TEST(PackPro, ProtectedCommandShape) {
    struct Case {
        bytes command;
        std::size_t lc;
    };
    const Case cases[] = {
        {hex("80 24 00 00"), 24},
        {hex("80 24 00 00 08 0102030405060708"), 32},
        {hex("00 24 01 02 03 AABBCC"), 24},
    };
    for (const Case& c : cases) {
        const bytes wrapped = ProSmWrap(c.command, kMacKey, kEncKey);
        // The CLA gains the 0C secure-messaging bits; the other three header bytes stay unchanged.
        EXPECT_EQ(wrapped[0], c.command[0] | 0x0C);
        EXPECT_EQ(bytes(wrapped.begin() + 1, wrapped.begin() + 4), bytes(c.command.begin() + 1, c.command.begin() + 4));
        // With no data, the 87 object is 87 09 01 plus 8 bytes (11), 97 01 FF adds 3 and 8E 08 MAC
        // adds 10, giving 24. Eight data bytes pad to 16, which adds 8 and gives 32.
        EXPECT_EQ(wrapped[4], c.lc);
        // The total is header and Lc, then Lc bytes of body, then a single trailing Le byte, which
        // is FF.
        EXPECT_EQ(wrapped.size(), 5 + c.lc + 1);
        EXPECT_EQ(wrapped.back(), 0xFF);
    }
}

TEST(PackPro, RoundTripAgainstTheCardSide) {
    ProCardSide card;
    TestApplet applet(&card);
    IAppPack* pack = applet.pack();
    EXPECT_EQ(codeOf([&] {
                  bytes r;
                  pack->sm(hex("80 24 00 00 02 1122"), r);
              }),
              0x6900u);  // no keys before a login
    pack->keySet(PRO_SLOT_MAC, kMacKey);
    pack->keySet(PRO_SLOT_ENC, kEncKey);
    bytes response;
    pack->sm(hex("80 24 00 00 05 0102030405"), response);
    EXPECT_TRUE(card.commandMacOk);
    EXPECT_EQ(card.decryptedCommandData, hex("0102030405"));
    EXPECT_EQ(response, hex("AA BB CC 90 00"));

    // An empty plaintext is one padding block, and still a success.
    card.answer = [](const bytes&) { return bytes(); };
    pack->sm(hex("80 24 00 00"), response);
    EXPECT_EQ(response, hex("90 00"));
}

TEST(PackPro, BadAnswersAreRefused) {
    struct Case {
        const char* name;
        std::function<void(bytes&)> tamper;
        std::uint64_t code;  // 0: a non-card failure
    };
    const Case cases[] = {
        {"response MAC changed", [](bytes& r) { r[r.size() - 3] ^= 0x01; }, 0x6281},
        {"no checksum object", [](bytes& r) { r.erase(r.end() - 12, r.end() - 2); }, 0},
        {"length past the data", [](bytes& r) { r[1] = 0xF0; }, 0x6281},
    };
    for (const Case& c : cases) {
        ProCardSide card;
        card.tamper = c.tamper;
        TestApplet applet(&card);
        applet.pack()->keySet(PRO_SLOT_MAC, kMacKey);
        applet.pack()->keySet(PRO_SLOT_ENC, kEncKey);
        bytes response;
        bool nonCard = false;
        std::uint64_t code = 0;
        try {
            applet.pack()->sm(hex("80 24 00 00 01 55"), response);
        } catch (const CAException& e) {
            code = e.rawCode();
        } catch (...) {
            nonCard = true;
        }
        // A zero code means the call must throw something other than CAException. If nothing is
        // thrown, both branches fail.
        if (c.code)
            EXPECT_EQ(code, c.code) << c.name;
        else
            EXPECT_TRUE(nonCard) << c.name;
    }
}

TEST(PackPro, UndecryptableAnswerIsAnError) {
    ProCardSide card;
    // Answer a cryptogram whose plaintext has no method-2 padding, with a valid MAC.
    card.tamper = [](bytes& r) {
        const bytes garbage = zvtest::des3Cbc(kEncKey, hex("0102030405060708"), true);
        // Offset 3 is the cryptogram, right after 87 L 01. The default three-byte answer gives one
        // block, so the 8 garbage bytes replace it exactly.
        std::copy(garbage.begin(), garbage.end(), r.begin() + 3);
        // The MAC is recomputed over header 8C 24 00 00, four zeros and the 87 object, so only the
        // padding check can reject the answer.
        bytes m = hex("8C 24 00 00 00 00 00 00 87");
        m.push_back(r[1]);
        m.insert(m.end(), r.begin() + 2, r.begin() + 2 + r[1]);
        const bytes mac = zvtest::proRetailMac(kMacKey, m);
        // The MAC occupies the 8 bytes before the trailing 90 00.
        std::copy(mac.begin(), mac.end(), r.end() - 10);
    };
    TestApplet applet(&card);
    applet.pack()->keySet(PRO_SLOT_MAC, kMacKey);
    applet.pack()->keySet(PRO_SLOT_ENC, kEncKey);
    bytes response;
    EXPECT_EQ(codeOf([&] { applet.pack()->sm(hex("80 24 00 00 01 55"), response); }), 0x6281u);
}

TEST(PackCommon, SlotsSaveAndRestore) {
    // No sender is given, so only the key slots and the refusal of chain can be exercised.
    CPackPro pack(nullptr);
    pack.keySet(5, hex("0102"));
    // Setting slot 5 leaves slots 0 to 4 empty, and reading an empty slot raises 6900.
    for (unsigned long i = 0; i < 5; ++i) EXPECT_EQ(codeOf([&] { pack.keyGet(i); }), 0x6900u) << i;
    EXPECT_EQ(pack.keyGet(5), hex("0102"));
    pack.keySet(1, hex("AA"));
    // Saving moves the slots aside: slot 1 reads as empty until a restore.
    pack.keySave();
    EXPECT_EQ(codeOf([&] { pack.keyGet(1); }), 0x6900u);
    pack.keySet(1, hex("BB"));
    // Restore brings back AA and discards the BB set after the save.
    pack.keyRestore();
    EXPECT_EQ(pack.keyGet(1), hex("AA"));
    // The saved copy is gone once restored.
    pack.keyClear();
    pack.keyRestore();
    EXPECT_EQ(codeOf([&] { pack.keyGet(1); }), 0x6900u);
    // Without a sender, chain raises 0xFACE.
    EXPECT_EQ(codeOf([&] {
                  bytes r;
                  pack.chain(hex("00 00 00 00"), r);
              }),
              0xFACEu);
}

TEST(PackCommon, WipeOverwritesTheBytes) {
    bytes secret = hex("0102030405060708");
    // A raw pointer into the vector's buffer, read again after wipe to see what the memory holds.
    const unsigned char* storage = secret.data();
    const std::size_t size = secret.size();
    // A copy taken before the wipe, so the final check shows the bytes were not zero to begin
    // with.
    std::vector<unsigned char> shadow(storage, storage + size);
    wipe(secret);
    EXPECT_TRUE(secret.empty());
    // The storage is still owned by the vector (clear keeps capacity): it must hold zeros.
    EXPECT_EQ(bytes(storage, storage + size), bytes(size, 0));
    EXPECT_NE(shadow, bytes(size, 0));
}
