// The PRO key components on a card holding a file tree: discovery below the base directory, the key
// object's size, and PERFORM SECURITY OPERATION decipher with command chaining, plain or under
// secure messaging.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <gtest/gtest.h>

#include <string>

#include "tests/token/appcry/cry_fixtures.h"
#include "tests/token/pro_openssl.h"
#include "token/app_error.h"
#include "token/appcry/cry_pro.h"
#include "token/appfs/fs_pro.h"
#include "token/apppack/pack_pro.h"

using namespace vuvozez;
using namespace zvtest;

namespace {

// Pro uses the Pro dialect and pin 0001; both Pro4 kinds use the Pro4 dialect and pin 0011.
enum class Kind { Pro, Pro4, Pro4Fips };

struct Fixture {
    explicit Fixture(Kind kind)
        : kind(kind),
          tree(card, kind == Kind::Pro ? Dialect::Pro : Dialect::Pro4),
          base(kind == Kind::Pro4Fips ? path_t{0x3F00, 0x6666, 0x5000, 0x0220} : path_t{0x3F00, 0x6666, 0x0220}) {
        applet.setError(new CErrorPro);
        applet.setFs(kind == Kind::Pro ? new CFSPro(&applet) : new CFSPro4(&applet));
        applet.setPin(new FixedPathPin(kind == Kind::Pro ? path_t{0x0001} : path_t{0x0011}));
        applet.setInfo(new FixedFipsInfo(kind == Kind::Pro4Fips));
        pack = new RecordingPack;
        applet.setPack(pack);
        crypto = kind == Kind::Pro    ? new CCryPro(&applet)
                 : kind == Kind::Pro4 ? new CCryPro4(&applet)
                                      : new CCryPro4Fips(&applet);
        applet.setCrypto(crypto);
        tree.addDirectory(base);
        tree.onOther = [this](const bytes& command) { return cardCommand(command); };
    }

    path_t at(std::initializer_list<unsigned short> ids) const {
        path_t path = base;
        path.insert(path.end(), ids);
        return path;
    }
    void addCertificate(unsigned short dir, const bytes& id, const TestRsa& rsa) {
        tree.addFile(at({dir, 0x0002}), rsa.certificate);
        tree.addFile(at({dir, 0x0001}), attributeFile(0, id));
    }
    void addKey(unsigned short dir, const bytes& id, const TestRsa& rsa, std::size_t size = 0) {
        tree.addFile(at({dir, 0x0001}), attributeFile(6, id));
        // The key object 0002 is an empty file whose size defaults to the modulus length; one test
        // key serves the whole fixture.
        tree.addSizedFile(at({dir, 0x0002}), {}, size ? size : rsa.modulus.size());
        key = &rsa;
    }

    // PSO decipher: pieces are collected until the last; the last answers the plaintext.
    bytes cardCommand(const bytes& command) {
        // Only PERFORM SECURITY OPERATION decipher (2A 80 86) is served; anything else fails the
        // test with 6D 00.
        if (command.size() < 6 || command[1] != 0x2A || command[2] != 0x80 || command[3] != 0x86) {
            ADD_FAILURE() << "unexpected command " << hexOf(command);
            return hex("6D 00");
        }
        // The data between the five-byte header and the trailing Le byte is collected.
        collected.insert(collected.end(), command.begin() + 5, command.end() - 1);
        // Class bit 0x10 marks a piece that is not the last, which is answered pieceAnswer.
        if (command[0] & 0x10) return hex(pieceAnswer);
        // The first collected byte is the 00 put in front of the cryptogram, so it is dropped.
        const bytes cryptogram(collected.begin() + 1, collected.end());
        collected.clear();
        return joined(rsaDecrypt(*key, cryptogram), hex(lastAnswerStatus));
    }

    std::vector<std::string> commandsFrom(std::size_t first) const {
        const std::vector<std::string> all = card.commandsHex();
        return std::vector<std::string>(all.begin() + first, all.end());
    }

    Kind kind;
    ScriptedSender card;
    TestApplet applet{&card};
    TreeCard tree;
    path_t base;
    RecordingPack* pack;
    CCryPro* crypto;
    const TestRsa* key = nullptr;
    bytes collected;
    std::string pieceAnswer = "90 00";
    std::string lastAnswerStatus = "90 00";
};

std::string selectOf(const path_t& path) {
    // Select from the root, P1 08, omits 3F00: Lc is two bytes for each remaining id, with Le 00
    // at the end.
    bytes command = {0x00, 0xA4, 0x08, 0x00, static_cast<unsigned char>(2 * (path.size() - 1))};
    for (std::size_t i = 1; i < path.size(); ++i)
        command.insert(command.end(), {static_cast<unsigned char>(path[i] >> 8), static_cast<unsigned char>(path[i])});
    command.push_back(0x00);
    return hexOf(command);
}

// Two 24-byte keys, loaded into the real PRO pack's MAC and encryption slots in the FIPS bound
// test.
const bytes kMacKey = hex("0123456789ABCDEF FEDCBA9876543210 89ABCDEF01234567");
const bytes kEncKey = hex("1111111122222222 3333333344444444 5555555566666666");

// The PRO protected answer carrying plain for the protected command whose header is given.
bytes protectedAnswer(const bytes& header, const bytes& plain) {
    // Pads with 80 and then zeros to a multiple of 8; for example, 239 bytes become 240.
    bytes padded = joined(plain, {0x80});
    while (padded.size() % 8) padded.push_back(0x00);
    // The encrypted value is prefixed with 01 and carried in tag 87 with a one-byte length.
    const bytes value = joined({0x01}, zvtest::des3Cbc(kEncKey, padded, true));
    const bytes d87 = joined({0x87, static_cast<unsigned char>(value.size())}, value);
    // The MAC input is the command's first four bytes, four zero bytes, and the 87 item.
    const bytes macInput = joined(joined(bytes(header.begin(), header.begin() + 4), bytes(4, 0x00)), d87);
    return joined(joined(joined(d87, {0x8E, 0x08}), zvtest::proRetailMac(kMacKey, macInput)), {0x90, 0x00});
}

}  // namespace

TEST(CryPro, FipsPlaintextBoundedBySecureMessagingAnswer) {
    // The protected answer of the last piece must fit 257 bytes: 87 L 01, the padded cryptogram,
    // 8E 08 and the MAC, SW1 SW2. 239 plaintext bytes fit; 240 fail without overrunning anything.
    for (std::size_t length : {1u, 239u, 240u, 245u}) {
        SCOPED_TRACE(length);
        const TestRsa& rsa = testRsa(2048);
        Fixture f(Kind::Pro4Fips);
        // A real PRO pack replaces the recording one, so the protected answer is actually checked
        // and decrypted.
        CPackPro* pack = new CPackPro(&f.applet);
        f.applet.setPack(pack);
        pack->keySet(PRO_SLOT_MAC, kMacKey);
        pack->keySet(PRO_SLOT_ENC, kEncKey);
        f.addCertificate(0x1001, {0x01}, rsa);
        f.addKey(0x3001, {0x01}, rsa);
        f.crypto->select(f.at({0x3001}));
        const bytes plain(length, 0x5A);
        std::vector<unsigned char> classes;
        // Chained pieces (1C) get 90 00, and the last (0C) gets the protected answer.
        f.tree.onOther = [&](const bytes& command) {
            classes.push_back(command[0]);
            return command[0] & 0x10 ? hex("90 00") : protectedAnswer(command, plain);
        };
        const bytes data(256, 0x17);
        if (length <= 239) {
            EXPECT_EQ(f.crypto->decrypt(data), plain);
        } else {
            EXPECT_EQ(codeOf([&] { f.crypto->decrypt(data); }), 0x6281u);
        }
        // Both pieces go out even when the answer is too long, so the failure arises from the last
        // answer.
        EXPECT_EQ(classes, (std::vector<unsigned char>{0x1C, 0x0C}));
    }
}

TEST(CryPro, DeciphersWithTheSelectedKeyObject) {
    const TestRsa& rsa1024 = testRsa(1024);
    const TestRsa& rsa2048 = testRsa(2048);
    for (Kind kind : {Kind::Pro, Kind::Pro4}) {
        for (const TestRsa* rsa : {&rsa1024, &rsa2048}) {
            SCOPED_TRACE(static_cast<int>(kind) * 10000 + rsa->modulus.size());
            Fixture f(kind);
            f.addCertificate(0x1001, {0x01}, *rsa);
            f.addKey(0x3001, {0x01}, *rsa);
            EXPECT_EQ(f.crypto->list(0), (std::vector<path_t>{f.at({0x3001})}));

            std::size_t before = f.card.exchanges.size();
            f.crypto->select(f.at({0x3001}));
            // Selecting the key sends only the select of its key object file.
            EXPECT_EQ(f.commandsFrom(before), (std::vector<std::string>{selectOf(f.at({0x3001, 0x0002}))}));
            const CCryptoInfo current = f.crypto->info();
            // Key size is the key object file size, which here equals the modulus length.
            EXPECT_EQ(current.keySize, rsa->modulus.size());
            EXPECT_EQ(current.keyBuffer, bytes(rsa->modulus.size(), 0));
            EXPECT_EQ(current.modulus, rsa->modulus);
            EXPECT_EQ(current.attr3, f.kind == Kind::Pro ? 0x01 : 0x11);
            EXPECT_EQ(current.attr4, 3);

            const bytes message = {'p', 'r', 'o', ' ', 'k', 'e', 'y'};
            const bytes cryptogram = rsaEncrypt(*rsa, message);
            before = f.card.exchanges.size();
            EXPECT_EQ(f.crypto->decrypt(cryptogram), message);
            const bytes field = joined({0x00}, cryptogram);
            std::vector<std::string> expected = {selectOf(f.at({0x3001, 0x0002}))};
            // The field, 00 plus the cryptogram, is 129 bytes (Lc 0x81) for 1024 bits and goes in
            // one command. For 2048 bits it is 257, split into 231 (E7) under chaining class 10
            // and 26 (1A).
            if (rsa == &rsa1024) {
                expected.push_back(hexOf(joined(joined(hex("00 2A 80 86 81"), field), {0x00})));
            } else {
                expected.push_back(
                    hexOf(joined(joined(hex("10 2A 80 86 E7"), bytes(field.begin(), field.begin() + 231)), {0x00})));
                expected.push_back(
                    hexOf(joined(joined(hex("00 2A 80 86 1A"), bytes(field.begin() + 231, field.end())), {0x00})));
            }
            EXPECT_EQ(f.commandsFrom(before), expected);
            EXPECT_TRUE(f.pack->commands.empty());
        }
    }
}

TEST(CryPro, FipsDecipherTravelsUnderSecureMessaging) {
    const TestRsa& rsa = testRsa(2048);
    Fixture f(Kind::Pro4Fips);
    f.addCertificate(0x1001, {0x01}, rsa);
    f.addKey(0x3001, {0x01}, rsa);
    // The FIPS layout lies below 5000.
    EXPECT_EQ(f.crypto->list(0), (std::vector<path_t>{path_t{0x3F00, 0x6666, 0x5000, 0x0220, 0x3001}}));
    f.crypto->select(f.at({0x3001}));
    const std::size_t before = f.card.exchanges.size();
    const bytes data(256, 0x17);
    f.pack->answers = {hex("90 00"), hex("AA BB 90 00")};
    EXPECT_EQ(hexOf(f.crypto->decrypt(data)), "AA BB");
    // Only the key object's select goes in plain.
    EXPECT_EQ(f.commandsFrom(before), (std::vector<std::string>{selectOf(f.at({0x3001, 0x0002}))}));
    const bytes field = joined({0x00}, data);
    ASSERT_EQ(f.pack->commands.size(), 2u);
    EXPECT_EQ(hexOf(f.pack->commands[0]),
              hexOf(joined(joined(hex("10 2A 80 86 E7"), bytes(field.begin(), field.begin() + 231)), {0x00})));
    EXPECT_EQ(hexOf(f.pack->commands[1]),
              hexOf(joined(joined(hex("00 2A 80 86 1A"), bytes(field.begin() + 231, field.end())), {0x00})));
    // Each protected piece offers a 257-byte answer buffer.
    EXPECT_EQ(f.pack->capacities, (std::vector<std::size_t>{257, 257}));

    // A refusal under secure messaging maps as any other PRO status word.
    const std::uint64_t refused = codeOf([] { CErrorPro().raiseSW(0x6982); });
    ASSERT_NE(refused, 0u);
    f.pack->answers = {hex("69 82")};
    EXPECT_EQ(codeOf([&] { f.crypto->decrypt(data); }), refused);
    // A refusal of the first piece stops the chain: the third recorded command is that first
    // piece, and no second piece follows.
    EXPECT_EQ(f.pack->commands.size(), 3u);
}

TEST(CryPro, CardAnswersToTheDecipher) {
    const TestRsa& rsa = testRsa(2048);
    const std::uint64_t refused = codeOf([] { CErrorPro().raiseSW(0x6982); });
    struct Case {
        const char* pieceAnswer;
        const char* lastStatus;
        std::uint64_t code;
    };
    const Case cases[] = {
        {"90 00", "90 00", 0},         {"69 82", "90 00", refused},  // before login
        {"90 00", "69 82", refused},   {"61 10", "90 00", 0x6281},   // a piece before the last must answer 90 00
        {"01 90 00", "90 00", 0x6281},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pieceAnswer);
        Fixture f(Kind::Pro4);
        f.addCertificate(0x1001, {0x01}, rsa);
        f.addKey(0x3001, {0x01}, rsa);
        f.crypto->select(f.at({0x3001}));
        f.pieceAnswer = c.pieceAnswer;
        f.lastAnswerStatus = c.lastStatus;
        const bytes message = {1, 2, 3};
        if (c.code) {
            EXPECT_EQ(codeOf([&] { f.crypto->decrypt(rsaEncrypt(rsa, message)); }), c.code);
        } else {
            EXPECT_EQ(f.crypto->decrypt(rsaEncrypt(rsa, message)), message);
        }
    }
}

TEST(CryPro, KeyObjectSizeAndRefusedInput) {
    const TestRsa& rsa = testRsa(1024);
    // With a 1024-bit certificate, key object sizes other than 128 make select fail with 0x6283.
    for (std::size_t size : {64u, 1u, 255u, 512u}) {
        Fixture f(Kind::Pro);
        f.addCertificate(0x1001, {0x01}, rsa);
        f.addKey(0x3001, {0x01}, rsa, size);
        EXPECT_EQ(codeOf([&] { f.crypto->select(f.at({0x3001})); }), 0x6283u) << size;
    }
    Fixture f(Kind::Pro4);
    f.addCertificate(0x1001, {0x01}, rsa);
    f.addCertificate(0x1002, {0x02}, rsa);
    f.addKey(0x3001, {0x01}, rsa);
    f.crypto->select(f.at({0x3001}));
    std::size_t before = f.card.exchanges.size();
    // Data equal to the modulus, 127 bytes, or empty, is refused before sending.
    for (const bytes& data : {rsa.modulus, bytes(127, 0x00), bytes()})
        EXPECT_EQ(codeOf([&] { f.crypto->decrypt(data); }), 0x6281u);
    f.crypto->select(f.at({0x1002}));
    EXPECT_EQ(codeOf([&] { f.crypto->decrypt(rsaEncrypt(rsa, {1})); }), 0x6A82u);
    // Neither the certificate-only select nor any refused decipher reaches the card.
    EXPECT_EQ(f.card.exchanges.size(), before);
    EXPECT_EQ(codeOf([&] { f.crypto->select(f.at({0x3009})); }), 0x6A82u);
}
