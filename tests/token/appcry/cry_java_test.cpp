// The Java and Zovev key components on a card holding a file tree: discovery, selection, key size,
// decryption plain and under secure messaging.
#include <gtest/gtest.h>

#include <string>

#include "tests/token/appcry/cry_fixtures.h"
#include "token/app_error.h"
#include "token/appcry/cry_java.h"
#include "token/appfs/fs_java.h"
#include "token/appfs/fs_zovev.h"

using namespace vuvozez;
using namespace zvtest;

namespace {

// Each family holds the exact commands, as hex text, that the card must receive.
struct Family {
    const char* name;
    bool zovev;
    const char* selectBase;
    const char* listDirectories;
    const char* keyInfo;
    const char* decipherHeader;  // CLA INS P1 P2
};

// The two families differ only in the class and instruction bytes of each command.
const Family kFamilies[] = {
    {"Java", false, "00 A4 08 04 06 66 66 50 00 02 20 00", "80 01 01 00 04 09 02 00 00 CD",
     "80 07 00 31 03 10 01 1A 00", "80 0C 03 31"},
    {"Zovev", true, "80 03 08 04 06 66 66 50 00 02 20 00", "80 0D 01 00 04 09 02 00 00 CD",
     "80 14 00 31 03 10 01 1A 00", "80 19 03 31"},
};

// The select command data 66 66 50 00 02 20 is this path without 3F00.
const path_t kBase = {0x3F00, 0x6666, 0x5000, 0x0220};

// Builds a path below the base directory, such as at({0x3001, 0x0001}).
path_t at(std::initializer_list<unsigned short> ids) {
    path_t path = kBase;
    path.insert(path.end(), ids);
    return path;
}

// True when f fails with something other than a library exception (a failure without a code).
bool failsWithoutCode(const std::function<void()>& f) {
    try {
        f();
    } catch (const CAException&) {
        return false;
    } catch (...) {
        return true;
    }
    return false;
}

struct Fixture {
    // Wires one applet with the family's error mapper, file system and key component, a pin at
    // 0011, a FIPS flag and a recording pack. The tree serves the file commands; everything else
    // goes to cardCommand.
    Fixture(const Family& family, bool fips)
        : family(family), tree(card, family.zovev ? Dialect::Zovev : Dialect::Java), info(new FixedFipsInfo(fips)) {
        applet.setError(family.zovev ? static_cast<IAppError*>(new CErrorZovev) : new CErrorJava);
        applet.setFs(family.zovev ? new CFSZovev(&applet) : new CFSJava(&applet));
        applet.setPin(new FixedPathPin({0x0011}));
        applet.setInfo(info);
        // The recording pack receives whatever the component sends under secure messaging, so
        // tests can check that plain commands bypassed it.
        pack = new RecordingPack;
        applet.setPack(pack);
        crypto = family.zovev ? new CCryZovev(&applet) : new CCryJava(&applet);
        applet.setCrypto(crypto);
        tree.addDirectory(kBase);
        tree.onOther = [this](const bytes& command) { return cardCommand(command); };
    }

    // A certificate directory holds the certificate in 0002 and an attribute file with header 0 in
    // 0001.
    void addCertificate(unsigned short dir, const bytes& id, const TestRsa& rsa) {
        tree.addFile(at({dir, 0x0002}), rsa.certificate);
        tree.addFile(at({dir, 0x0001}), attributeFile(0, id));
    }
    // A key directory holds only an attribute file with header 6. The RSA key is indexed by the
    // directory path so that the decipher handler can find it.
    void addKey(unsigned short dir, const bytes& id, const TestRsa& rsa) {
        tree.addFile(at({dir, 0x0001}), attributeFile(6, id));
        keys[at({dir})] = &rsa;
    }

    // Key information and decipher, answered for the key directory selected last.
    bytes cardCommand(const bytes& command) {
        // Key information is matched on the whole command and answered with keyInfoAnswer.
        if (hexOf(command) == family.keyInfo) return hex(keyInfoAnswer);
        // Decipher is matched on its first four bytes alone, since the rest carries the
        // cryptogram.
        if (hexOf(bytes(command.begin(), command.begin() + 4)) == family.decipherHeader) {
            if (!decipherRefusal.empty()) return hex(decipherRefusal);
            // The 11 bytes before the data are the header, 00, a two-byte Lc and 10 FF with a
            // two-byte length; the final 2 are the Le bytes.
            const bytes cryptogram(command.begin() + 11, command.end() - 2);
            // The key is looked up by the currently selected container's path; map::at throws if
            // that path has no key.
            const bytes plain = rsaDecrypt(*keys.at(crypto->info().path), cryptogram);
            // The answer wraps the plaintext in 10 FF with a two-byte length, followed by 90 00.
            bytes answer = {0x10, 0xFF, static_cast<unsigned char>(plain.size() >> 8),
                            static_cast<unsigned char>(plain.size())};
            answer.insert(answer.end(), plain.begin(), plain.end());
            answer.insert(answer.end(), {0x90, 0x00});
            return answer;
        }
        // Any other command fails the test and is answered 6D 00.
        ADD_FAILURE() << "unexpected command " << hexOf(command);
        return hex("6D 00");
    }

    std::vector<std::string> commandsFrom(std::size_t first) const {
        const std::vector<std::string> all = card.commandsHex();
        return std::vector<std::string>(all.begin() + first, all.end());
    }

    const Family& family;
    ScriptedSender card;
    TestApplet applet{&card};
    TreeCard tree;
    FixedFipsInfo* info;
    RecordingPack* pack;
    CCryJava* crypto;
    // This default answer gives key size 128.
    std::string keyInfoAnswer = "01 02 05 00 00 90 00";
    // While empty, decipher is answered with the plaintext; otherwise with this status.
    std::string decipherRefusal;
    std::map<path_t, const TestRsa*> keys;
};

}  // namespace

TEST(CryJava, KeyAndCertificateWithOneIdAreOneContainer) {
    const TestRsa& rsa = testRsa(1024);
    for (const Family& family : kFamilies) {
        SCOPED_TRACE(family.name);
        Fixture f(family, false);
        f.addCertificate(0x1001, {0x4B, 0x01}, rsa);
        f.addKey(0x3001, {0x4B, 0x01}, rsa);
        EXPECT_EQ(f.crypto->list(0), (std::vector<path_t>{at({0x3001})}));

        // Exchanges are counted here so that only select's commands are checked.
        const std::size_t before = f.card.exchanges.size();
        f.crypto->select(at({0x3001}));
        // The key directory, then the key information.
        const std::vector<std::string> sent = f.commandsFrom(before);
        ASSERT_EQ(sent.size(), 2u);
        EXPECT_EQ(sent[1], family.keyInfo);
        // The key information exchange offers a 258-byte answer buffer.
        EXPECT_EQ(f.card.exchanges.back().capacity, 258u);
        const CCryptoInfo current = f.crypto->info();
        EXPECT_EQ(current.path, at({0x3001}));
        EXPECT_EQ(current.id, (bytes{0x4B, 0x01}));
        EXPECT_EQ(current.certificate, rsa.certificate);
        EXPECT_EQ(current.modulus, rsa.modulus);
        EXPECT_EQ(current.keyBuffer, bytes(128, 0));
        EXPECT_EQ(current.providerId, 0x1001);
        EXPECT_EQ(current.attr3, 0x11);
        EXPECT_EQ(current.attr4, 3);

        const bytes message = {'s', 'e', 'c', 'r', 'e', 't'};
        const bytes cryptogram = rsaEncrypt(rsa, message);
        EXPECT_EQ(f.crypto->decrypt(cryptogram), message);
        // 80 ins 03 31, extended Lc of D + 4, item 10 FF D, the data, Le 04 00.
        const bytes expected =
            joined(joined(hex(std::string(family.decipherHeader) + " 00 00 84 10 FF 00 80"), cryptogram), hex("04 00"));
        EXPECT_EQ(hexOf(f.card.exchanges.back().command), hexOf(expected));
        EXPECT_EQ(f.card.exchanges.back().capacity, 1026u);
        // Without FIPS, nothing passes through secure messaging.
        EXPECT_TRUE(f.pack->commands.empty());

        // Before login the card refuses; the status word maps as on every other command.
        const std::uint64_t refused =
            codeOf([&] { family.zovev ? CErrorZovev().raiseSW(0x6982) : CErrorJava().raiseSW(0x6982); });
        ASSERT_NE(refused, 0u);
        f.decipherRefusal = "69 82";
        EXPECT_EQ(codeOf([&] { f.crypto->decrypt(cryptogram); }), refused);
    }
}

TEST(CryJava, EmptyTokenSendsOnlyTheFindersSelectAndList) {
    for (const Family& family : kFamilies) {
        SCOPED_TRACE(family.name);
        Fixture f(family, false);
        EXPECT_TRUE(f.crypto->list(0).empty());
        // Listing sends the base select and the directory list twice, and nothing else.
        const std::vector<std::string> expected = {family.selectBase, family.listDirectories, family.selectBase,
                                                   family.listDirectories};
        EXPECT_EQ(f.card.commandsHex(), expected);
        // The token is read once.
        EXPECT_TRUE(f.crypto->list(0).empty());
        // An unknown path or an empty path fails with 0x6A82 without touching the card.
        EXPECT_EQ(codeOf([&] { f.crypto->select(at({0x3001})); }), 0x6A82u);
        EXPECT_EQ(codeOf([&] { f.crypto->select({}); }), 0x6A82u);
        EXPECT_EQ(f.card.exchanges.size(), 4u);
    }
}

TEST(CryJava, CertificateOnlyContainerHasNoKey) {
    const TestRsa& rsa = testRsa(1024);
    const TestRsa& other = testRsa(2048);
    for (const Family& family : kFamilies) {
        SCOPED_TRACE(family.name);
        Fixture f(family, false);
        f.addCertificate(0x1001, {0x01}, rsa);
        f.addKey(0x3002, {0x02}, other);
        // The key-only container comes before the certificate-only one.
        EXPECT_EQ(f.crypto->list(0), (std::vector<path_t>{at({0x3002}), at({0x1001})}));
        const std::size_t before = f.card.exchanges.size();
        f.crypto->select(at({0x1001}));
        // Selecting a certificate-only container sends no command.
        EXPECT_EQ(f.card.exchanges.size(), before);
        const CCryptoInfo current = f.crypto->info();
        EXPECT_TRUE(current.keyBuffer.empty());
        // The key size of 128 comes from the 1024-bit certificate's modulus.
        EXPECT_EQ(current.keySize, 128);
        EXPECT_EQ(current.attr3, 0);
        // Decipher without a key fails with 0x6A82 and sends nothing.
        EXPECT_EQ(codeOf([&] { f.crypto->decrypt(rsaEncrypt(rsa, {1, 2, 3})); }), 0x6A82u);
        EXPECT_EQ(f.card.exchanges.size(), before);
    }
}

TEST(CryJava, KeySizeFromTheKeyInformation) {
    const TestRsa& rsa = testRsa(1024);
    struct Case {
        const char* answer;
        unsigned short keySize;  // 0: fails with code
        std::uint64_t code;
    };
    // A key-information answer one byte short or carrying only the status fails with 0x6281; an
    // answer whose third byte is 06 fails with 0x6283.
    const Case cases[] = {
        {"01 02 05 04 00 90 00", 256, 0}, {"01 02 05 00 00 90 00", 128, 0},    {"01 02 05 FB 00 90 00", 128, 0},
        {"01 02 05 04 90 00", 0, 0x6281}, {"01 02 06 04 00 90 00", 0, 0x6283}, {"90 00", 0, 0x6281},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        Fixture f(kFamilies[0], false);
        f.addCertificate(0x1001, {0x01}, rsa);
        f.addKey(0x3001, {0x01}, rsa);
        f.keyInfoAnswer = c.answer;
        if (c.keySize) {
            f.crypto->select(at({0x3001}));
            EXPECT_EQ(f.crypto->info().keySize, c.keySize);
            EXPECT_EQ(f.crypto->info().keyBuffer, bytes(c.keySize, 0));
        } else {
            EXPECT_EQ(codeOf([&] { f.crypto->select(at({0x3001})); }), c.code);
        }
    }
}

TEST(CryJava, DataOutsideTheModulusIsRefusedBeforeSending) {
    const TestRsa& rsa = testRsa(1024);
    Fixture f(kFamilies[0], false);
    f.addCertificate(0x1001, {0x01}, rsa);
    f.addKey(0x3001, {0x01}, rsa);
    f.crypto->select(at({0x3001}));
    const std::size_t before = f.card.exchanges.size();
    bytes above = rsa.modulus;
    above.back() ^= 0x01;
    // Flipping the last bit gives a value above the modulus only when that bit was 0, so the check
    // runs only then.
    if (above > rsa.modulus) {
        EXPECT_EQ(codeOf([&] { f.crypto->decrypt(above); }), 0x6281u);
    }
    // Data equal to the modulus, 127 or 129 bytes, or empty, is all refused with 0x6281; the count
    // below shows none of it reaches the card.
    for (const bytes& data : {rsa.modulus, bytes(127, 0x00), bytes(129, 0x00), bytes()})
        EXPECT_EQ(codeOf([&] { f.crypto->decrypt(data); }), 0x6281u) << data.size();
    EXPECT_EQ(f.card.exchanges.size(), before);
}

TEST(CryJava, FipsDecipherTravelsUnderSecureMessaging) {
    const TestRsa& rsa = testRsa(1024);
    for (const Family& family : kFamilies) {
        SCOPED_TRACE(family.name);
        Fixture f(family, true);
        f.addCertificate(0x1001, {0x01}, rsa);
        f.addKey(0x3001, {0x01}, rsa);
        f.crypto->select(at({0x3001}));
        const std::size_t before = f.card.exchanges.size();
        const bytes data(128, 0x42);
        // The scripted pack answer uses the short form 10 03 for the item.
        f.pack->answers = {hex("10 03 AA BB CC 90 00")};
        EXPECT_EQ(hexOf(f.crypto->decrypt(data)), "AA BB CC");
        // With FIPS, decipher sends nothing in plain; it goes through the pack with the same
        // command and 1026-byte buffer as in plain mode.
        EXPECT_EQ(f.card.exchanges.size(), before);
        ASSERT_EQ(f.pack->commands.size(), 1u);
        const bytes expected =
            joined(joined(hex(std::string(family.decipherHeader) + " 00 00 84 10 FF 00 80"), data), hex("04 00"));
        EXPECT_EQ(hexOf(f.pack->commands[0]), hexOf(expected));
        EXPECT_EQ(f.pack->capacities[0], 1026u);
        // The status under secure messaging is checked too.
        f.pack->answers = {hex("69 82")};
        EXPECT_NE(codeOf([&] { f.crypto->decrypt(data); }), 0u);
    }
}

TEST(CryJava, DecipherAnswers) {
    struct Case {
        const char* data;
        const char* result;  // null: fails
        std::uint64_t code;  // 0: fails without a code
    };
    // The result is the value of tag 10, with either a one-byte length or FF followed by two
    // length bytes. An item before it (01 01 00) and bytes after it are skipped. A value shorter
    // than its length fails with 0x6281; no tag 10 at all, or 00 in front of it, fails without a
    // code.
    const Case cases[] = {
        {"10 03 AA BB CC", "AA BB CC", 0},    {"01 01 00 10 02 AA BB", "AA BB", 0},
        {"10 FF 00 02 AA BB 00", "AA BB", 0}, {"10 00", "", 0},
        {"10 05 AA", nullptr, 0x6281},        {"10 FF 01 00 AA", nullptr, 0x6281},
        {"10 FF 00", nullptr, 0x6281},        {"01 01 00", nullptr, 0},
        {"00 10 01 AA", nullptr, 0},          {"", nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.data);
        const bytes data = hex(c.data);
        if (c.result) {
            EXPECT_EQ(hexOf(JavaDecipherResult(data)), c.result);
        } else if (c.code) {
            EXPECT_EQ(codeOf([&] { JavaDecipherResult(data); }), c.code);
        } else {
            EXPECT_TRUE(failsWithoutCode([&] { JavaDecipherResult(data); }));
        }
    }
}

TEST(CryJava, ProviderAndRefusedOperations) {
    Fixture f(kFamilies[1], false);
    const CProviderInfo provider = f.crypto->provider(0x1001);
    EXPECT_EQ(provider.id, 0x1001);
    // Only provider 0x1001 is known; its key sizes are 128 and 256.
    EXPECT_EQ(provider.keySizes, (std::vector<unsigned short>{128, 256}));
    EXPECT_EQ(provider.attribute, 3);
    EXPECT_EQ(codeOf([&] { f.crypto->provider(0x1002); }), 0xFACEu);
    EXPECT_EQ(codeOf([&] { f.crypto->encrypt({1}); }), 0xFACEu);
    EXPECT_EQ(codeOf([&] { f.crypto->create(CCryptoInfo()); }), 0xFACEu);
    EXPECT_EQ(codeOf([&] { f.crypto->remove(); }), 0xFACEu);
    // Neither the fixture nor these refused operations send any command.
    EXPECT_TRUE(f.card.exchanges.empty());
}
