// Saving a virtual PRO token and loading it back gives the same card; a state that is truncated,
// corrupted or inconsistent is refused with StateError, never read out of bounds.
#include <openssl/evp.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <tuple>

#include "sim/pro/pro_state.h"
#include "tests/sim/pro/pro_card_fixture.h"

namespace zvsim::protest {
namespace {

// A PRO42b in FIPS mode with a container, changed serial, mode, memory, counters and PIN key.
std::unique_ptr<ProCard> usedCard() {
    ProCardOptions options;
    options.fips = true;
    options.modeByte = 0x10;
    options.serial = hex("0A 0B 0C 0D 0E 0F");
    auto card = std::make_unique<ProCard>(ProModel::Pro42b, options);
    card->setVerified(0x11, true);
    runScript(*card, {
                         {"00 A4 08 0C 04 66 66 50 00", "90 00"},
                         {createDf(ProModel::Pro42b, 0xE00E, 0x00), "90 00"},
                         {createDf(ProModel::Pro42b, 0x0B00, 0x00), "90 00"},
                         {createDf(ProModel::Pro42b, 0x00AF, 0x00), "90 00"},
                         {createEf(ProModel::Pro42b, 0xF001, 300, 0x11, 0x11), "90 00"},
                         {"00 D6 01 00 03 01 02 03", "90 00"},
                         {"00 A4 08 0C 0A 66 66 50 00 E0 0E 0B 00 00 AF", "90 00"},
                         {createEf(ProModel::Pro42b, 0xF007, 0, 0x00, 0x11), "90 00"},
                     });
    card->setListingPageEntries(7);
    card->setMemoryFree(5000);
    card->security().pin(0x11)->triesLeft = 3;
    card->security().pin(0x11)->key = bytes(24, 0x5A);
    return card;
}

// Every file as path -> (type, access, data), for comparing two cards.
void collect(const IsoFile& file, std::map<IsoPath, std::tuple<int, bytes, bytes>>& out) {
    out[file.path()] = {static_cast<int>(file.type), file.access, file.data};
    for (const auto& entry : file.children) collect(*entry, out);
}

void expectSameCard(const ProCard& expected, const ProCard& actual) {
    EXPECT_EQ(actual.model(), expected.model());
    EXPECT_EQ(actual.atr(), expected.atr());
    EXPECT_EQ(actual.serial(), expected.serial());
    EXPECT_EQ(actual.applet().options().fips, expected.applet().options().fips);
    EXPECT_EQ(actual.applet().options().modeByte, expected.applet().options().modeByte);
    EXPECT_EQ(actual.applet().options().listingPageEntries, expected.applet().options().listingPageEntries);
    EXPECT_EQ(actual.memoryTotal(), expected.memoryTotal());
    EXPECT_EQ(actual.memoryUsed(), expected.memoryUsed());
    std::map<IsoPath, std::tuple<int, bytes, bytes>> expectedFiles, actualFiles;
    collect(expected.fileSystem().root(), expectedFiles);
    collect(actual.fileSystem().root(), actualFiles);
    EXPECT_EQ(actualFiles, expectedFiles);
    ASSERT_EQ(actual.security().pins().size(), expected.security().pins().size());
    for (std::size_t i = 0; i < expected.security().pins().size(); ++i) {
        const PinObject& a = actual.security().pins()[i];
        const PinObject& e = expected.security().pins()[i];
        EXPECT_EQ(a.reference, e.reference);
        EXPECT_EQ(a.directory, e.directory);
        EXPECT_EQ(a.key, e.key);
        EXPECT_EQ(a.triesLeft, e.triesLeft);
        EXPECT_EQ(a.triesMax, e.triesMax);
    }
}

bytes seal(bytes body) {
    bytes digest(32);
    unsigned int length = 0;
    EXPECT_EQ(EVP_Digest(body.data(), body.size(), digest.data(), &length, EVP_sha256(), nullptr), 1);
    body.insert(body.end(), digest.begin(), digest.end());
    return body;
}

bytes bodyOf(const bytes& state) { return bytes(state.begin(), state.end() - 32); }

TEST(ProState, RoundTripKeepsTheCardButNotTheSession) {
    auto card = usedCard();
    const bytes state = saveProCardState(*card);
    auto loaded = loadProCardState(state);
    expectSameCard(*card, *loaded);
    EXPECT_EQ(saveProCardState(*loaded), state);

    // The loaded card answers like the saved one, from a fresh session: nothing verified.
    EXPECT_FALSE(loaded->verified(0x11));
    EXPECT_EQ(ask(*loaded, "00 CA 01 8A 00"), "13 88 90 00");
    EXPECT_EQ(ask(*loaded, "00 CA 01 83 00"), "10 00 90 00");
    runScript(*loaded, {
                           {"00 A4 08 0C 0C 66 66 50 00 E0 0E 0B 00 00 AF F0 01", "90 00"},
                           {"00 B0 01 00 03", "69 82"},
                       });
    loaded->setVerified(0x11, true);
    EXPECT_EQ(ask(*loaded, "00 B0 01 00 04"), "01 02 03 00 90 00");
}

TEST(ProState, EveryModelRoundTripsThroughAFile) {
    const std::string path = ::testing::TempDir() + "pro_state_test.token";
    for (ProModel model : kAllModels) {
        SCOPED_TRACE(proProfile(model).name);
        ProCard card(model);
        ASSERT_EQ(ask(card, "00 A4 08 0C 02 66 66"), "90 00");
        ASSERT_EQ(ask(card, createDf(model, 0xE00E, 0x00)), "90 00");
        saveProCardFile(card, path);
        auto loaded = loadProCardFile(path);
        expectSameCard(card, *loaded);
    }
    std::remove(path.c_str());
    EXPECT_THROW(loadProCardFile(path), StateError);
}

TEST(ProState, TruncatedOrCorruptedStateIsRefused) {
    const bytes state = saveProCardState(*usedCard());
    // Cut anywhere: the digest no longer matches.
    for (std::size_t length = 0; length < state.size(); ++length)
        EXPECT_THROW(loadProCardState(bytes(state.begin(), state.begin() + static_cast<std::ptrdiff_t>(length))),
                     StateError)
            << "length " << length;
    // One bit changed anywhere: refused.
    for (std::size_t position = 0; position < state.size(); ++position) {
        bytes corrupted = state;
        corrupted[position] ^= 0x40;
        EXPECT_THROW(loadProCardState(corrupted), StateError) << "byte " << position;
    }
}

// With a valid digest the structure itself is checked: every cut of the body is a truncation,
// never a read past the data (the sanitizer build runs this too).
TEST(ProState, EveryLengthIsCheckedEvenUnderAValidDigest) {
    const bytes body = bodyOf(saveProCardState(*usedCard()));
    for (std::size_t length = 0; length < body.size(); ++length)
        EXPECT_THROW(loadProCardState(seal(bytes(body.begin(), body.begin() + static_cast<std::ptrdiff_t>(length)))),
                     StateError)
            << "length " << length;
    bytes longer = body;
    longer.push_back(0x00);
    EXPECT_THROW(loadProCardState(seal(longer)), StateError);
    EXPECT_NO_THROW(loadProCardState(seal(body)));
}

TEST(ProState, InconsistentFieldsAreRefused) {
    ProCard card(ProModel::Pro16);
    const bytes body = bodyOf(saveProCardState(card));
    // Header offsets: magic 0-7, version 8-9, model 10, flags 11, mode 12, page entries 13,
    // serial length 14, serial 15-20, total 21-24, PIN count 25, first PIN reference 26,
    // its path length 27.
    struct Case {
        const char* what;
        std::size_t offset;
        std::uint8_t value;
    };
    const Case cases[] = {
        {"magic", 0, 'X'},          {"version", 9, 2},           {"model", 10, 4},         {"flags", 11, 0x02},
        {"page entries 0", 13, 0},  {"page entries 43", 13, 43}, {"serial length", 14, 5}, {"PIN count", 25, 65},
        {"PIN path length", 27, 0}, {"PIN path length", 27, 9},
    };
    for (const Case& c : cases) {
        bytes changed = body;
        changed[c.offset] = c.value;
        EXPECT_THROW(loadProCardState(seal(changed)), StateError) << c.what;
    }

    // The second PIN object gets the first one's reference.
    bytes repeated = body;
    const std::size_t firstPin = 26,
                      firstPinLength = 1 + 1 + 2 * body[27] + 2 + 1 + body[26 + 1 + 1 + 2 * body[27] + 2];
    repeated[firstPin + firstPinLength] = repeated[firstPin];
    EXPECT_THROW(loadProCardState(seal(repeated)), StateError);
}

// Inconsistent trees under a valid digest: built from a card whose tree the test bends.
TEST(ProState, InconsistentTreesAreRefused) {
    auto bent = [](auto&& bend) {
        ProCard card(ProModel::Pro32);
        bend(card);
        return saveProCardState(card);
    };
    EXPECT_NO_THROW(loadProCardState(bent([](ProCard&) {})));
    // Two files with one identifier in a directory.
    EXPECT_THROW(loadProCardState(bent([](ProCard& card) {
                     card.fileSystem().find({0x3F00, 0x6666, 0x1000, 0x0002})->fid = 0x0004;
                 })),
                 StateError);
    // A reserved identifier below the MF.
    EXPECT_THROW(loadProCardState(bent([](ProCard& card) {
                     card.fileSystem().find({0x3F00, 0x6666})->fid = 0x3F00;
                 })),
                 StateError);
    // A tree that does not start at the MF.
    EXPECT_THROW(loadProCardState(bent([](ProCard& card) { card.fileSystem().root().fid = 0x3F01; })), StateError);
    // Security attributes of the wrong length.
    EXPECT_THROW(loadProCardState(bent([](ProCard& card) {
                     card.fileSystem().find({0x3F00, 0x6666, 0x0001})->access.push_back(0x00);
                 })),
                 StateError);
    // A PIN object in a directory that is not there.
    EXPECT_THROW(loadProCardState(bent([](ProCard& card) {
                     card.security().pin(0x01)->directory = {0x3F00, 0x7777};
                 })),
                 StateError);
    // More tries left than the maximum.
    EXPECT_THROW(loadProCardState(bent([](ProCard& card) { card.security().pin(0x05)->triesLeft = 11; })), StateError);
    // A tree deeper than the card allows.
    EXPECT_THROW(loadProCardState(bent([](ProCard& card) {
                     IsoFile* directory = card.fileSystem().find({0x3F00, 0x6666});
                     for (std::uint16_t level = 0; level < 16; ++level)
                         directory =
                             &card.fileSystem().addDf(*directory, static_cast<std::uint16_t>(0x0100 + level), 0);
                 })),
                 StateError);
}

}  // namespace
}  // namespace zvsim::protest
