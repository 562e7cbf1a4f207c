// The GOST and DataStore labels in the token state: kept by a save and a load, and a state written
// before the labels were kept (version 1, no label fields) still loads, with empty labels.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <algorithm>

#include "sim/datastore/applet_tokens.h"
#include "sim/state_file.h"

namespace {

using namespace zvsim;

constexpr std::size_t kDigestLength = 32;
constexpr std::size_t kVersionAt = 8;  // after the magic

// The state with its digest made again over the changed body.
bytes resealed(bytes body) {
    bytes digest(EVP_MAX_MD_SIZE);
    unsigned int length = 0;
    EVP_Digest(body.data(), body.size(), digest.data(), &length, EVP_sha256(), nullptr);
    body.insert(body.end(), digest.begin(), digest.begin() + length);
    return body;
}

TEST(AppletTokenLabels, KeptByTheStateAndAbsentFromVersionOne) {
    const std::uint8_t both = kGostApplet | kDataStoreApplet;
    std::unique_ptr<Token> card = freshAppletToken(0, both, {});
    const bytes unlabelled = saveAppletToken(*card);
    gostApplet(*card)->label() = {0x47};
    dataStoreApplet(*card)->label() = {0x44, 0x53};
    const bytes labelled = saveAppletToken(*card);

    const std::unique_ptr<Token> back = loadAppletToken(labelled);
    EXPECT_EQ(gostApplet(*back)->label(), (bytes{0x47}));
    EXPECT_EQ(dataStoreApplet(*back)->label(), (bytes{0x44, 0x53}));

    // A version 1 state: the unlabelled one without its two empty label fields, each found where the
    // labelled state first differs from it.
    bytes body(unlabelled.begin(), unlabelled.end() - kDigestLength);
    bytes other(labelled.begin(), labelled.end() - kDigestLength);
    const std::size_t gostLabel =
        static_cast<std::size_t>(std::mismatch(body.begin(), body.end(), other.begin()).first - body.begin());
    ASSERT_EQ(body[gostLabel], 0x00);
    body.erase(body.begin() + static_cast<std::ptrdiff_t>(gostLabel));
    other.erase(other.begin() + static_cast<std::ptrdiff_t>(gostLabel),
                other.begin() + static_cast<std::ptrdiff_t>(gostLabel + 2));
    const std::size_t dataStoreLabel =
        static_cast<std::size_t>(std::mismatch(body.begin(), body.end(), other.begin()).first - body.begin());
    ASSERT_EQ(body[dataStoreLabel], 0x00);
    body.erase(body.begin() + static_cast<std::ptrdiff_t>(dataStoreLabel));
    body[kVersionAt] = 0x00;
    body[kVersionAt + 1] = 0x01;

    const std::unique_ptr<Token> old = loadAppletToken(resealed(body));
    EXPECT_TRUE(gostApplet(*old)->label().empty());
    EXPECT_TRUE(dataStoreApplet(*old)->label().empty());
    // Read as version 2 the same fields are out of place.
    body[kVersionAt + 1] = 0x02;
    EXPECT_THROW(loadAppletToken(resealed(body)), StateError);
}

}  // namespace
