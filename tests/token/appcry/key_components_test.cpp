// The token library's key components on every virtual token that holds keys (PRO and PRO in FIPS
// mode, Java and Zovev plain and FIPS, Wardshell): what list finds, what select sends and sets,
// decrypt of what OpenSSL encrypted with the certificate, the refusals, and secure messaging on
// FIPS tokens. The card side is the virtual card, which deciphers with OpenSSL.
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <memory>
#include <string>

#include "core/exception.h"
#include "sim/java/java_card.h"
#include "sim/pro/pro_card.h"
#include "sim/registry.h"
#include "sim/wardshell/wardshell_card.h"
#include "token/conv.h"
#include "token/vuvozez.h"

namespace {

using vuvozez::bytes;
using zvsim::IsoPath;
using zvsim::KeyPairRequest;
using zvsim::PlacedKeyPair;
using zvsim::Token;

// Every command the token library sends, recorded on its way to the card.
class CardSender : public vuvozez::ISender {
public:
    explicit CardSender(Token& card) : card_(card) {}
    // As the module's sender: an answer longer than the response buffer the caller gave is a failure.
    void send(const bytes& command, bytes& response) override {
        commands.push_back(command);
        const zvsim::bytes answer = card_.transmit(zvsim::bytes(command.begin(), command.end()));
        if (!response.empty() && answer.size() > response.size()) vuvozez::RaisePlain(0x6281);
        response.assign(answer.begin(), answer.end());
    }
    bytes atr() override {
        const zvsim::bytes atr = card_.atr();
        return bytes(atr.begin(), atr.end());
    }
    // Reader control: a PRO token answers its configuration record (FIPS mode) through it.
    void control(unsigned int code, const bytes& in, bytes& out) override {
        const auto* pro = dynamic_cast<const zvsim::ProCard*>(&card_);
        if (!pro) return vuvozez::ISender::control(code, in, out);
        const zvsim::bytes answer = pro->control(code, zvsim::bytes(in.begin(), in.end()));
        out.assign(answer.begin(), answer.end());
    }
    std::vector<bytes> commands;

private:
    Token& card_;
};

// What a family's commands look like, and how its cards are made.
struct KeyToken {
    const char* name;
    std::function<std::unique_ptr<Token>()> make;
    std::function<PlacedKeyPair(Token&, const KeyPairRequest&)> addKeyPair;
    unsigned short applet;
    bool fips;
    bool (*isDecipher)(const bytes& command);
    bool (*isProtected)(const bytes& command);
    bytes keyInformation;  // the key information command a select sends (Java, Zovev); empty: none
};

void PrintTo(const KeyToken& token, std::ostream* out) { *out << token.name; }

bool proDecipher(const bytes& c) { return c.size() > 4 && c[1] == 0x2A && c[2] == 0x80 && c[3] == 0x86; }
bool proProtected(const bytes& c) { return (c[0] & 0x0C) == 0x0C; }
bool javaDecipher(const bytes& c) { return c.size() > 4 && c[1] == 0x0C && c[2] == 0x03 && c[3] == 0x31; }
bool zovevDecipher(const bytes& c) { return c.size() > 4 && c[1] == 0x19 && c[2] == 0x03 && c[3] == 0x31; }
bool javaProtected(const bytes& c) { return c[0] == 0x84; }
bool wardshellDecipher(const bytes& c) { return c.size() > 4 && c[1] == 0x2A && c[2] == 0x80 && c[3] == 0x0C; }
bool neverProtected(const bytes&) { return false; }

const zvsim::VirtualCardRow& row(const char* handle, const char* applets = "") {
    const zvsim::VirtualCardRow* found = zvsim::findVirtualCard(handle, applets);
    if (!found) throw std::logic_error(std::string("no virtual card ") + handle + " " + applets);
    return *found;
}

KeyToken fromRow(const char* name, const zvsim::VirtualCardRow& card, unsigned short applet, bool fips,
                 bool (*isDecipher)(const bytes&), bool (*isProtected)(const bytes&), bytes keyInformation) {
    return {name,
            [&card] { return card.fresh({}); },
            [&card](Token& token, const KeyPairRequest& request) { return card.addKeyPair(token, request); },
            applet,
            fips,
            isDecipher,
            isProtected,
            std::move(keyInformation)};
}

KeyToken proFips() {
    return {"PRO42 FIPS",
            [] {
                zvsim::ProCardOptions options;
                options.fips = true;
                return std::unique_ptr<Token>(new zvsim::ProCard(zvsim::ProModel::Pro42, options));
            },
            [](Token& token, const KeyPairRequest& request) {
                return dynamic_cast<zvsim::ProCard&>(token).applet().addKeyPair(request);
            },
            vuvozez::APPLET_PRO,
            true,
            proDecipher,
            proProtected,
            {}};
}

std::vector<KeyToken> keyTokens() {
    const char* java = "zorvik_java_10_media_get_handle";
    return {
        fromRow("PRO32", row("zorvik_pro32_media_get_handle"), vuvozez::APPLET_PRO, false, proDecipher, neverProtected,
                {}),
        proFips(),
        fromRow("Java", row(java, "java"), vuvozez::APPLET_JAVA, false, javaDecipher, neverProtected,
                {0x80, 0x07, 0x00, 0x31, 0x03, 0x10, 0x01, 0x1A, 0x00}),
        fromRow("Zovev", row(java, "zovev"), vuvozez::APPLET_ZOVEV, false, zovevDecipher, neverProtected,
                {0x80, 0x14, 0x00, 0x31, 0x03, 0x10, 0x01, 0x1A, 0x00}),
        fromRow("Java FIPS", row(java, "java-fips"), vuvozez::APPLET_JAVA, true, javaDecipher, javaProtected, {}),
        fromRow("Zovev FIPS", row(java, "zovev-fips"), vuvozez::APPLET_ZOVEV, true, zovevDecipher, javaProtected, {}),
        fromRow("Wardshell", row("olvani_wardshell_media_get_handle"), vuvozez::APPLET_WARDSHELL, false,
                wardshellDecipher, neverProtected, {}),
    };
}

// Fails the test when the certificate takes no cryptogram.
bytes encryptFor(const bytes& certificate, const bytes& message) {
    bytes cryptogram = zvsim::encryptToCertificate(certificate, message);
    EXPECT_FALSE(cryptogram.empty());
    return cryptogram;
}

bytes modulusOf(const bytes& certificate) {
    const unsigned char* cursor = certificate.data();
    X509* parsed = d2i_X509(nullptr, &cursor, static_cast<long>(certificate.size()));
    EVP_PKEY* key = parsed ? X509_get_pubkey(parsed) : nullptr;
    BIGNUM* n = nullptr;
    bytes modulus;
    if (key && EVP_PKEY_get_bn_param(key, "n", &n) == 1) {
        modulus.resize(static_cast<std::size_t>(BN_num_bytes(n)));
        BN_bn2bin(n, modulus.data());
    }
    BN_free(n);
    EVP_PKEY_free(key);
    X509_free(parsed);
    return modulus;
}

vuvozez::path_t pathOf(const IsoPath& path) { return vuvozez::path_t(path.begin(), path.end()); }

// The code a token library call fails with; 0 when it does not fail with one.
template <class Call>
unsigned codeOf(Call call) {
    try {
        call();
    } catch (const vuvozez::IException& e) {
        return e.code();
    } catch (...) {
        return 0xFFFFFFFF;
    }
    return 0;
}

// A session of the token library on a card with two key pairs and a certificate alone.
struct Session {
    explicit Session(const KeyToken& kind) : kind(kind), card(kind.make()) {
        pairs.push_back(kind.addKeyPair(*card, {1024, "CN=Key 1024,O=Virtual", true}));
        pairs.push_back(kind.addKeyPair(*card, {2048, "CN=Key 2048,O=Virtual", true}));
        lone = kind.addKeyPair(*card, {2048, "CN=Certificate alone", false});
        std::unique_ptr<vuvozez::ISender> owned(new CardSender(*card));
        sender = static_cast<CardSender*>(owned.get());
        token = vuvozez::IToken::create(owned);
        token->selectApplet(kind.applet);
        applet = static_cast<vuvozez::CToken*>(token.get())->applet();
    }
    void login() {
        vuvozez::IAppPin* pin = token->pin();
        pin->select(pin->pathUser());
        pin->login(vuvozez::IConvert::string_to_bytes("12345678", pin->encoding()));
    }
    // Commands sent from index on.
    std::vector<bytes> since(std::size_t index) const {
        return std::vector<bytes>(sender->commands.begin() + static_cast<std::ptrdiff_t>(index),
                                  sender->commands.end());
    }
    std::size_t sent() const { return sender->commands.size(); }

    const KeyToken& kind;
    std::unique_ptr<Token> card;
    std::vector<PlacedKeyPair> pairs;
    PlacedKeyPair lone;
    CardSender* sender = nullptr;
    std::unique_ptr<vuvozez::IToken> token;
    vuvozez::IApplet* applet = nullptr;
};

const bytes kMessage = {'a', ' ', 's', 'e', 's', 's', 'i', 'o', 'n', ' ', 'k', 'e', 'y'};

// While the token library's applet has no key component yet, its provider answers 0xFACE.
bool hasKeyComponent(Session& session) {
    return codeOf([&] { session.token->crypto()->provider(0x1001); }) != 0xFACE;
}

class KeyComponents : public ::testing::TestWithParam<KeyToken> {
protected:
    void SetUp() override {
        session = std::make_unique<Session>(GetParam());
        if (!hasKeyComponent(*session))
            GTEST_SKIP() << "the token library's " << GetParam().name << " applet has no key component";
    }
    std::unique_ptr<Session> session;
};

TEST_P(KeyComponents, ListFindsThePairsThenTheLoneCertificate) {
    Session& session = *this->session;
    const std::vector<vuvozez::path_t> expected = {pathOf(session.pairs[0].container),
                                                   pathOf(session.pairs[1].container), pathOf(session.lone.container)};
    EXPECT_EQ(session.token->crypto()->list(0), expected);
    const vuvozez::CProviderInfo provider = session.token->crypto()->provider(0x1001);
    EXPECT_EQ(provider.keySizes, (std::vector<unsigned short>{128, 256}));
}

TEST_P(KeyComponents, SelectOfAKeySetsItsSizeAndCertificate) {
    Session& session = *this->session;
    vuvozez::IAppCrypto& crypto = *session.token->crypto();
    crypto.list(0);
    for (const PlacedKeyPair& pair : session.pairs) {
        SCOPED_TRACE(pair.modulusLength);
        const std::size_t before = session.sent();
        crypto.select(pathOf(pair.container));
        const vuvozez::CCryptoInfo info = crypto.info();
        EXPECT_EQ(info.keySize, pair.modulusLength);
        EXPECT_EQ(info.keyBuffer, bytes(pair.modulusLength, 0x00));
        EXPECT_EQ(info.certificate, pair.certificateDer);
        EXPECT_EQ(info.modulus, modulusOf(pair.certificateDer));
        EXPECT_EQ(info.path, pathOf(pair.container));
        if (!session.kind.keyInformation.empty()) {
            const std::vector<bytes> sent = session.since(before);
            EXPECT_EQ(std::count(sent.begin(), sent.end(), session.kind.keyInformation), 1);
        }
    }
}

TEST_P(KeyComponents, DecryptGivesWhatOpenSslEncryptedWithTheCertificate) {
    Session& session = *this->session;
    session.login();
    vuvozez::IAppCrypto& crypto = *session.token->crypto();
    for (const PlacedKeyPair& pair : session.pairs) {
        SCOPED_TRACE(pair.modulusLength);
        crypto.select(pathOf(pair.container));
        const std::size_t before = session.sent();
        EXPECT_EQ(crypto.decrypt(encryptFor(pair.certificateDer, kMessage)), kMessage);
        std::size_t deciphers = 0;
        for (const bytes& command : session.since(before)) {
            if (!session.kind.isDecipher(command)) continue;
            ++deciphers;
            EXPECT_EQ(session.kind.isProtected(command), session.kind.fips) << "decipher under secure messaging";
        }
        // PRO (231-byte pieces) and Wardshell (255-byte pieces) chain a 2048-bit cryptogram in two
        // commands; Java and Zovev send one extended command.
        const bool chained =
            session.kind.applet == vuvozez::APPLET_PRO || session.kind.applet == vuvozez::APPLET_WARDSHELL;
        EXPECT_EQ(deciphers, chained && pair.modulusLength == 256 ? 2u : 1u);
    }
}

TEST_P(KeyComponents, RefusalsBeforeTheCard) {
    Session& session = *this->session;
    session.login();
    vuvozez::IAppCrypto& crypto = *session.token->crypto();
    // A certificate alone: no key information command, no key, so no decrypt.
    std::size_t before = session.sent();
    crypto.select(pathOf(session.lone.container));
    if (!session.kind.keyInformation.empty()) {
        const std::vector<bytes> sent = session.since(before);
        EXPECT_EQ(std::count(sent.begin(), sent.end(), session.kind.keyInformation), 0);
    }
    EXPECT_TRUE(crypto.info().keyBuffer.empty());
    before = session.sent();
    EXPECT_EQ(codeOf([&] { crypto.decrypt(encryptFor(session.lone.certificateDer, kMessage)); }), 0x6A82u);
    // Data that is not below the modulus, or not as long: refused without a decipher command.
    crypto.select(pathOf(session.pairs[0].container));
    const bytes modulus = crypto.info().modulus;
    before = session.sent();
    EXPECT_EQ(codeOf([&] { crypto.decrypt(modulus); }), 0x6281u);
    EXPECT_EQ(codeOf([&] { crypto.decrypt(bytes(modulus.size(), 0xFF)); }), 0x6281u);
    EXPECT_EQ(codeOf([&] { crypto.decrypt(bytes(modulus.begin() + 1, modulus.end())); }), 0x6281u);
    EXPECT_EQ(session.sent(), before);
    // A select of no container.
    EXPECT_EQ(codeOf([&] { crypto.select({}); }), 0x6A82u);
}

TEST_P(KeyComponents, BeforeLoginTheCardRefuses) {
    Session& session = *this->session;
    vuvozez::IAppCrypto& crypto = *session.token->crypto();
    crypto.select(pathOf(session.pairs[0].container));
    const std::size_t before = session.sent();
    const unsigned code = codeOf([&] { crypto.decrypt(encryptFor(session.pairs[0].certificateDer, kMessage)); });
    EXPECT_NE(code, 0u);
    if (session.kind.fips) {
        // Without a login there are no secure-messaging keys; nothing goes to the card in plain.
        for (const bytes& command : session.since(before))
            EXPECT_FALSE(session.kind.isDecipher(command) && !session.kind.isProtected(command));
        return;
    }
    // The card's refusal, mapped by the family's error component as on every other command.
    const bytes& last = session.sender->commands.back();
    EXPECT_TRUE(session.kind.isDecipher(last));
    EXPECT_GT(session.sent(), before);
    const unsigned cardRefusal =
        session.kind.applet == vuvozez::APPLET_JAVA || session.kind.applet == vuvozez::APPLET_ZOVEV ? 0x6736 : 0x6982;
    EXPECT_EQ(code, codeOf([&] { session.applet->error()->raiseSW(static_cast<unsigned short>(cardRefusal)); }));
}

// The virtual card's file tree behind a key token: the applet the token library works with.
zvsim::IsoFileSystem& fileSystemOf(Session& session) {
    if (auto* pro = dynamic_cast<zvsim::ProCard*>(session.card.get())) return pro->fileSystem();
    if (auto* wardshell = dynamic_cast<zvsim::WardshellCard*>(session.card.get()))
        return wardshell->applet().fileSystem();
    auto& java = dynamic_cast<zvsim::JavaCard&>(*session.card);
    const zvsim::JavaAppletKind kind =
        session.kind.applet == vuvozez::APPLET_ZOVEV ? zvsim::JavaAppletKind::Zovev : zvsim::JavaAppletKind::Java;
    return java.applet(kind)->fileSystem();
}

zvsim::IsoFile& fileAt(Session& session, const IsoPath& path) {
    zvsim::IsoFile* file = fileSystemOf(session).find(path);
    if (!file) throw std::logic_error("no such file on the virtual card");
    return *file;
}

std::unique_ptr<zvsim::IsoFile> copyOf(const zvsim::IsoFile& file, zvsim::IsoFile* parent) {
    auto copy = std::make_unique<zvsim::IsoFile>();
    copy->fid = file.fid;
    copy->type = file.type;
    copy->access = file.access;
    copy->data = file.data;
    copy->parent = parent;
    for (const auto& child : file.children) copy->children.push_back(copyOf(*child, copy.get()));
    return copy;
}

// A key whose certificate is gone (renamed out of the layout, as a token written by another tool may
// hold it) is still listed. Where the applet knows the key's size without a certificate (PRO: the key
// object's size; Java and Zovev: the key information), select sets it and decrypt takes a ciphertext
// of exactly that size, leaving the range to the card. Wardshell takes the key's modulus from its
// certificate, so select answers not found.
TEST_P(KeyComponents, AKeyWithoutItsCertificate) {
    Session& session = *this->session;
    const PlacedKeyPair& pair = session.pairs[0];
    ASSERT_EQ(pair.modulusLength, 128u);
    zvsim::IsoFile& certificate = fileAt(session, pair.certificate);
    certificate.fid = static_cast<std::uint16_t>(session.kind.applet == vuvozez::APPLET_WARDSHELL ? 0x8501 : 0x5001);
    session.login();
    vuvozez::IAppCrypto& crypto = *session.token->crypto();
    const std::vector<vuvozez::path_t> paths = crypto.list(0);
    EXPECT_NE(std::find(paths.begin(), paths.end(), pathOf(pair.container)), paths.end());

    if (session.kind.applet == vuvozez::APPLET_WARDSHELL) {
        EXPECT_EQ(codeOf([&] { crypto.select(pathOf(pair.container)); }), 0x6A82u);
        return;
    }
    crypto.select(pathOf(pair.container));
    const vuvozez::CCryptoInfo info = crypto.info();
    EXPECT_EQ(info.keySize, 128u);
    EXPECT_EQ(info.keyBuffer, bytes(128, 0x00));
    EXPECT_TRUE(info.certificate.empty());
    EXPECT_TRUE(info.modulus.empty());

    std::size_t before = session.sent();
    EXPECT_EQ(crypto.decrypt(encryptFor(pair.certificateDer, kMessage)), kMessage);
    std::size_t deciphers = 0;
    for (const bytes& command : session.since(before)) deciphers += session.kind.isDecipher(command) ? 1 : 0;
    EXPECT_EQ(deciphers, 1u);

    // Another length is no ciphertext of this key: refused before the card.
    before = session.sent();
    EXPECT_EQ(codeOf([&] { crypto.decrypt(bytes(127, 0x01)); }), 0x6281u);
    EXPECT_EQ(codeOf([&] { crypto.decrypt(bytes(129, 0x01)); }), 0x6281u);
    EXPECT_EQ(codeOf([&] { crypto.decrypt({}); }), 0x6281u);
    EXPECT_EQ(session.sent(), before);
    // The key's size but above any 1024-bit modulus: the card refuses it.
    EXPECT_NE(codeOf([&] { crypto.decrypt(bytes(128, 0xFF)); }), 0u);
    deciphers = 0;
    for (const bytes& command : session.since(before)) deciphers += session.kind.isDecipher(command) ? 1 : 0;
    EXPECT_EQ(deciphers, 1u);
}

// A key that two certificates name by its id is paired with the first; the second is a certificate
// alone under its own path, so that every listed path selects one container.
TEST_P(KeyComponents, ASecondCertificateOfAKeyIsListedAlone) {
    Session& session = *this->session;
    if (session.kind.applet == vuvozez::APPLET_WARDSHELL)
        GTEST_SKIP() << "Wardshell finds a key's certificate by its file id, not by a shared id";
    const PlacedKeyPair& pair = session.pairs[0];
    zvsim::IsoFile& first = fileAt(session, pair.certificate);
    std::unique_ptr<zvsim::IsoFile> second = copyOf(first, first.parent);
    second->fid = 0x1FFE;
    second->child(0x0002)->data = session.lone.certificateDer;  // the same id, another certificate
    IsoPath secondPath = pair.certificate;
    secondPath.back() = 0x1FFE;
    first.parent->children.push_back(std::move(second));

    vuvozez::IAppCrypto& crypto = *session.token->crypto();
    const std::vector<vuvozez::path_t> expected = {pathOf(session.pairs[0].container),
                                                   pathOf(session.pairs[1].container), pathOf(session.lone.container),
                                                   pathOf(secondPath)};
    EXPECT_EQ(crypto.list(0), expected);
    crypto.select(pathOf(pair.container));
    EXPECT_EQ(crypto.info().certificate, pair.certificateDer);
    EXPECT_EQ(crypto.info().keyBuffer, bytes(pair.modulusLength, 0x00));
    crypto.select(pathOf(secondPath));
    EXPECT_EQ(crypto.info().certificate, session.lone.certificateDer);
    EXPECT_EQ(crypto.info().id, pair.id);
    EXPECT_TRUE(crypto.info().keyBuffer.empty());
}

// On a FIPS PRO token the protected answer must fit the 257-byte response buffer of secure
// messaging: 87 L 01, the padded plaintext, 8E 08 and the MAC, the status word. A plaintext of up
// to 239 bytes fits; a longer one (a 2048-bit key carries up to 245) fails with an error.
TEST(ProFipsKeys, APlaintextLongerThanTheProtectedAnswerHoldsFailsCleanly) {
    const KeyToken kind = proFips();
    Session session(kind);
    session.login();
    vuvozez::IAppCrypto& crypto = *session.token->crypto();
    const PlacedKeyPair& pair = session.pairs[1];
    ASSERT_EQ(pair.modulusLength, 256u);
    crypto.select(pathOf(pair.container));
    const bytes fits(239, 0x5A);
    EXPECT_EQ(crypto.decrypt(encryptFor(pair.certificateDer, fits)), fits);
    const bytes tooLong(240, 0x5A);
    bool failed = false;
    try {
        crypto.decrypt(encryptFor(pair.certificateDer, tooLong));
    } catch (const vuvozez::CAException&) {
        failed = true;
    }
    EXPECT_TRUE(failed);
}

INSTANTIATE_TEST_SUITE_P(EveryKeyToken, KeyComponents, ::testing::ValuesIn(keyTokens()),
                         [](const ::testing::TestParamInfo<KeyToken>& info) {
                             std::string name = info.param.name;
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

}  // namespace
