// The Wardshell key component: objects found by their file ids, the certificate file layout, and
// the decipher sent through the applet's command chaining.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "tests/token/appcry/cry_fixtures.h"
#include "token/app_error.h"
#include "token/appcry/cry_wardshell.h"
#include "token/apppack/pack_wardshell.h"

using namespace vuvozez;
using namespace zvtest;

namespace {

// Joins the ids as four uppercase hex digits separated by "/", so {0x3F00, 0x3000} gives
// "3F00/3000" and an empty path gives ""; part holds four digits, a slash and the terminator.
std::string pathText(const path_t& path) {
    std::string text;
    char part[8];
    for (unsigned short id : path) {
        std::snprintf(part, sizeof part, "%s%04X", text.empty() ? "" : "/", id);
        text += part;
    }
    return text;
}

// A file system held in memory that records what the key component asks of it.
class MemoryFs : public IAppFS {
public:
    // size is what info reports and is set apart from data, so a file can claim a length its data
    // does not hold.
    struct Node {
        bool directory = false;
        bytes data;
        unsigned short size = 0;
        std::vector<unsigned short> children;
    };
    // The path must not be empty, since its last id is split off as the child of the parent
    // directory; adding the same path twice appends the child id twice.
    void addFile(const path_t& path, const bytes& data, std::size_t size) {
        path_t parent(path.begin(), path.end() - 1);
        nodes[parent].directory = true;
        nodes[parent].children.push_back(path.back());
        nodes[path].data = data;
        nodes[path].size = static_cast<unsigned short>(size);
    }
    // The call is recorded before the check, so a failed select still shows in calls; an unknown
    // path raises 0x6A82 and leaves the previous selection in place.
    void select(path_t path) override {
        calls.push_back("select " + pathText(path));
        if (!nodes.count(path)) ExternalRaise(0x6A82, L"test", __LINE__);
        selected = path;
    }
    CFileInfo info() override {
        CFileInfo info;
        info.type = nodes[selected].directory ? 2 : 1;
        info.size = nodes[selected].size;
        return info;
    }
    // Returns only the non-directory children of the selected node, in the order they were added;
    // kind is recorded but filters nothing.
    std::vector<unsigned short> list(unsigned char kind) override {
        calls.push_back("list " + std::to_string(kind));
        std::vector<unsigned short> files;
        for (unsigned short id : nodes[selected].children) {
            path_t child = selected;
            child.push_back(id);
            if (!nodes[child].directory) files.push_back(id);
        }
        return files;
    }
    // Copies data.size() bytes from offset; a read past the end raises 0x6282 instead of returning
    // fewer bytes.
    void read(bytes& data, unsigned short offset) override {
        const bytes& content = nodes[selected].data;
        if (offset + data.size() > content.size()) ExternalRaise(0x6282, L"test", __LINE__);
        std::copy(content.begin() + offset, content.begin() + offset + data.size(), data.begin());
    }
    std::map<path_t, Node> nodes;
    path_t selected;
    std::vector<std::string> calls;
};

const path_t kKeys = {0x3F00, 0x3000, 0x3002};
const path_t kCertificates = {0x3F00, 0x3000, 0x3001};

path_t in(const path_t& directory, unsigned short id) {
    path_t path = directory;
    path.push_back(id);
    return path;
}

// A certificate file: 125 bytes before the length, the length, the certificate, then slack.
bytes certificateFile(const bytes& certificate, std::size_t statedLength, std::size_t slack = 0) {
    // 125 filler bytes, then the stated length big-endian at offsets 125 and 126, so the
    // certificate starts at 127; statedLength may differ from the certificate's size to build
    // inconsistent files.
    bytes file(125, 0xEE);
    file.push_back(static_cast<unsigned char>(statedLength >> 8));
    file.push_back(static_cast<unsigned char>(statedLength));
    file.insert(file.end(), certificate.begin(), certificate.end());
    file.insert(file.end(), slack, 0x00);
    return file;
}

// True only when f throws something other than CAException; no throw and a CAException both give
// false.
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
    // fs and crypto are kept as raw pointers so the tests can reach them after they are set on the
    // applet.
    Fixture() {
        applet.setError(new CErrorWardshell);
        fs = new MemoryFs;
        applet.setFs(fs);
        applet.setPin(new FixedPathPin({0x3F00, 0x0002}));
        applet.setPack(new CPackWardshell(&applet));
        crypto = new CCryWardshell(&applet);
        applet.setCrypto(crypto);
    }
    // Key object 02kk with its key file and certificate file.
    void addKey(unsigned char k, const TestRsa& rsa) {
        // For k = 0x01: key object 0201 (empty), key file (0x01 | 0x40) + 1 = 0042 sized to the
        // modulus (128 for a 1024-bit key), certificate 8401.
        fs->addFile(in(kKeys, static_cast<unsigned short>(0x0200 | k)), {}, 0);
        fs->addFile(in(kKeys, static_cast<unsigned short>(((k & 0xBF) | 0x40) + 1)), {}, rsa.modulus.size());
        fs->addFile(in(kCertificates, static_cast<unsigned short>((k & 0xBF) | 0x8400)),
                    certificateFile(rsa.certificate, rsa.certificate.size()), 0);
        const path_t certificate = in(kCertificates, static_cast<unsigned short>((k & 0xBF) | 0x8400));
        // addFile was given size 0, so the certificate's reported size is set to its whole data
        // here, letting the component read it completely.
        fs->nodes[certificate].size = static_cast<unsigned short>(fs->nodes[certificate].data.size());
    }
    ScriptedSender card;
    TestApplet applet{&card};
    MemoryFs* fs;
    CCryWardshell* crypto;
};

}  // namespace

TEST(CryWardshell, KeyObjectMapsToItsCertificateAndKeyFiles) {
    const TestRsa& rsa = testRsa(1024);
    Fixture f;
    f.addKey(0x01, rsa);
    // Cleared so that only the calls made by select are compared.
    f.fs->calls.clear();
    f.crypto->select(in(kKeys, 0x0201));
    // The key object is never selected itself: its certificate 8401 is read first, then key file
    // 0042, whose size gives keySize 128.
    EXPECT_EQ(f.fs->calls, (std::vector<std::string>{"select 3F00/3000/3001/8401", "select 3F00/3000/3002/0042"}));
    const CCryptoInfo current = f.crypto->info();
    EXPECT_EQ(current.path, in(kKeys, 0x0201));
    EXPECT_EQ(current.id, (bytes{0x01}));
    EXPECT_EQ(current.keySize, 128);
    EXPECT_EQ(current.keyBuffer, bytes(128, 0));
    EXPECT_EQ(current.certificate, rsa.certificate);
    EXPECT_EQ(current.modulus, rsa.modulus);
    EXPECT_EQ(current.providerId, 0x1001);
    EXPECT_EQ(current.attr3, 0x02);
    EXPECT_EQ(current.attr4, 3);
    // Selecting a key reads only the file system; no command reaches the card.
    EXPECT_TRUE(f.card.exchanges.empty());
}

TEST(CryWardshell, CertificateFileLayout) {
    const bytes body(800, 0x5C);
    struct Case {
        bytes file;
        std::size_t length;  // SIZE_MAX: 0x6281
    };
    // 126 bytes stop inside the length field, which needs 127; stating 800 over 799 bytes is
    // refused rather than truncated.
    const Case cases[] = {
        {certificateFile(body, 800), 800},
        {certificateFile(body, 800, 9), 800},                // slack behind the certificate is not taken
        {certificateFile(bytes(799, 0x5C), 800), SIZE_MAX},  // shorter than it says
        {certificateFile({}, 0), 0},
        {bytes(126, 0x00), SIZE_MAX},
        {bytes(), SIZE_MAX},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file.size());
        // An exact-size copy, so that a read past its end is caught by the sanitizers.
        const bytes file = c.file;
        if (c.length == SIZE_MAX) {
            EXPECT_EQ(codeOf([&] { WardshellCertificateFromFile(file); }), 0x6281u);
        } else {
            EXPECT_EQ(WardshellCertificateFromFile(file), bytes(body.begin(), body.begin() + c.length));
        }
    }
    const bytes stated = certificateFile(body, 800);
    // 800 = 0x0320, written high byte first.
    EXPECT_EQ(hexOf(bytes(stated.begin() + 125, stated.begin() + 127)), "03 20");

    // Through select: a certificate object whose file is cut short.
    const TestRsa& rsa = testRsa(1024);
    Fixture f;
    bytes cut = certificateFile(rsa.certificate, rsa.certificate.size());
    // Dropping one byte leaves the stated length one past the data; the file size matches the cut
    // data, so the failure is the layout's 0x6281, not the read's 0x6282.
    cut.pop_back();
    f.fs->addFile(in(kCertificates, 0x8441), cut, cut.size());
    EXPECT_EQ(codeOf([&] { f.crypto->select(in(kCertificates, 0x8441)); }), 0x6281u);
}

TEST(CryWardshell, ListsKeyObjectsThenCertificateObjects) {
    Fixture f;
    for (unsigned short id : {0x0201, 0x0042, 0x0202, 0x0101}) f.fs->addFile(in(kKeys, id), {}, 0);
    for (unsigned short id : {0x8401, 0x8441, 0x0441, 0x8442, 0x8302}) f.fs->addFile(in(kCertificates, id), {}, 0);
    // Only the 02xx key objects come from the key directory; from the certificates only 8441 and
    // 8442, not 8401, 0441 or 8302.
    EXPECT_EQ(f.crypto->list(0), (std::vector<path_t>{in(kKeys, 0x0201), in(kKeys, 0x0202), in(kCertificates, 0x8441),
                                                      in(kCertificates, 0x8442)}));
    // Keys are listed before certificates: each directory is selected, then listed with kind 1.
    EXPECT_EQ(f.fs->calls,
              (std::vector<std::string>{"select 3F00/3000/3002", "list 1", "select 3F00/3000/3001", "list 1"}));
}

TEST(CryWardshell, DecipherThroughCommandChaining) {
    const TestRsa& rsa = testRsa(1024);
    Fixture f;
    f.addKey(0x01, rsa);
    f.crypto->select(in(kKeys, 0x0201));
    const bytes data(128, 0x33);
    const bytes plain(128, 0xA7);
    // Lc 0x83 = 131 = tag 82, length 81 80 and 128 data bytes, then Le 00; the answer wraps the
    // plaintext as 80 81 80.
    f.card.expect(joined(joined(hex("00 2A 80 0C 83 82 81 80"), data), {0x00}),
                  joined(joined(hex("80 81 80"), plain), hex("90 00")));
    EXPECT_EQ(f.crypto->decrypt(data), plain);
    // Every scripted exchange was consumed, so exactly one command was sent.
    EXPECT_EQ(f.card.pending(), 0u);

    // A refusal maps as every Wardshell status word.
    const std::uint64_t refused = codeOf([] { CErrorWardshell().raiseSW(0x6982); });
    ASSERT_NE(refused, 0u);
    f.card.expect(joined(joined(hex("00 2A 80 0C 83 82 81 80"), data), {0x00}), hex("69 82"));
    EXPECT_EQ(codeOf([&] { f.crypto->decrypt(data); }), refused);

    // Data not below the modulus goes nowhere.
    const std::size_t before = f.card.exchanges.size();
    EXPECT_EQ(codeOf([&] { f.crypto->decrypt(rsa.modulus); }), 0x6281u);
    EXPECT_EQ(codeOf([&] { f.crypto->decrypt(bytes(256, 0)); }), 0x6281u);
    EXPECT_EQ(f.card.exchanges.size(), before);
}

TEST(CryWardshell, DecipherCommandAndAnswers) {
    // Extended form: Lc 00 00 05 covers 82 81 02 and the two data bytes; Le is 00 00.
    EXPECT_EQ(hexOf(WardshellDecipherCommand(hex("01 02"))), "00 2A 80 0C 00 00 05 82 81 02 01 02 00 00");
    const bytes big = WardshellDecipherCommand(bytes(256, 0x11));
    // For 256 bytes, Lc 00 01 04 = 260 = 4 header bytes of the 82 82 01 00 object plus the data.
    EXPECT_EQ(hexOf(bytes(big.begin(), big.begin() + 11)), "00 2A 80 0C 00 01 04 82 82 01 00");
    EXPECT_EQ(big.size(), 11u + 256 + 2);
    EXPECT_EQ(hexOf(bytes(big.end() - 2, big.end())), "00 00");

    struct Case {
        const char* data;
        const char* result;  // null: fails without a code
    };
    // As the cases show, the result is the value of tag 80, found after any other objects; a
    // length beyond the data, the length byte 80, a five-byte length field, malformed or truncated
    // tags, a missing 80 and empty input all fail without a code.
    const Case cases[] = {
        {"80 02 AA BB", "AA BB"},
        {"01 01 00 80 02 AA BB", "AA BB"},
        {"80 81 02 AA BB", "AA BB"},
        {"80 82 00 01 AA", "AA"},
        {"80 00", ""},
        {"80 05 AA", nullptr},
        {"80 80", nullptr},
        {"80 85 00 00 00 00 01 AA", nullptr},
        {"1F 00 01 00 80 01 AA", nullptr},
        {"1F 1E 01 00 80 01 AA", nullptr},
        {"1F 81 82 83 04 01 00 80 01 AA", "AA"},  // a tag of five bytes before the result
        {"1F 81", nullptr},
        {"81 01 AA", nullptr},
        {"", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.data);
        const bytes data = hex(c.data);
        if (c.result) {
            EXPECT_EQ(hexOf(WardshellDecipherResult(data)), c.result);
        } else {
            EXPECT_TRUE(failsWithoutCode([&] { WardshellDecipherResult(data); }));
        }
    }
}

TEST(CryWardshell, CertificateObjectsAndOtherIds) {
    const TestRsa& rsa = testRsa(2048);
    Fixture f;
    // The file size is given as the full data length, 127 header bytes plus the certificate.
    f.fs->addFile(in(kCertificates, 0x8441), certificateFile(rsa.certificate, rsa.certificate.size()),
                  127 + rsa.certificate.size());
    f.crypto->select(in(kCertificates, 0x8441));
    const CCryptoInfo current = f.crypto->info();
    EXPECT_EQ(current.modulus, rsa.modulus);
    // A certificate object has no key: keySize 0, no key buffer or id, so decrypt answers 0x6A82.
    EXPECT_EQ(current.keySize, 0);
    EXPECT_EQ(current.attr3, 0);
    EXPECT_TRUE(current.keyBuffer.empty());
    EXPECT_TRUE(current.id.empty());
    EXPECT_EQ(codeOf([&] { f.crypto->decrypt(rsaEncrypt(rsa, {1})); }), 0x6A82u);
    // An empty path, a key file instead of a key object, and an absent certificate are all not
    // found.
    for (const path_t& path : {path_t{}, in(kKeys, 0x0042), in(kCertificates, 0x8541)})
        EXPECT_EQ(codeOf([&] { f.crypto->select(path); }), 0x6A82u) << pathText(path);
    // 0x1000 is not a provider here and answers 0xFACE; 0x1001 offers 128- and 256-byte keys.
    EXPECT_EQ(codeOf([&] { f.crypto->provider(0x1000); }), 0xFACEu);
    EXPECT_EQ(f.crypto->provider(0x1001).keySizes, (std::vector<unsigned short>{128, 256}));
    EXPECT_TRUE(f.card.exchanges.empty());
}
