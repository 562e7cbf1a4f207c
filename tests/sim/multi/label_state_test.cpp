// The GOST and DataStore labels in the token state: kept by a save and a load, and a state written
// before the labels were kept (version 1, no label fields) still loads, with empty labels.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <algorithm>
#include <string>

#include "sim/multi/applet_tokens.h"
#include "sim/registry.h"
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

// Removes from a state's body the empty label field (its zero length byte) found where the
// labelled state first differs from it; returns where it was, or npos where that byte is not an
// empty label.
std::size_t dropEmptyLabel(bytes& body, const bytes& labelled) {
    const auto at =
        static_cast<std::size_t>(std::mismatch(body.begin(), body.end(), labelled.begin()).first - body.begin());
    if (at >= body.size() || body[at] != 0x00) return std::string::npos;
    body.erase(body.begin() + static_cast<std::ptrdiff_t>(at));
    return at;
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
    const std::size_t gostLabel = dropEmptyLabel(body, other);
    ASSERT_NE(gostLabel, std::string::npos);
    other.erase(other.begin() + static_cast<std::ptrdiff_t>(gostLabel),
                other.begin() + static_cast<std::ptrdiff_t>(gostLabel + 2));
    ASSERT_NE(dropEmptyLabel(body, other), std::string::npos);
    body[kVersionAt] = 0x00;
    body[kVersionAt + 1] = 0x01;

    const std::unique_ptr<Token> old = loadAppletToken(resealed(body));
    EXPECT_TRUE(gostApplet(*old)->label().empty());
    EXPECT_TRUE(dataStoreApplet(*old)->label().empty());
    // Read as version 2 the same fields are out of place.
    body[kVersionAt + 1] = 0x02;
    EXPECT_THROW(loadAppletToken(resealed(body)), StateError);
}

// The rows of a token with one applet read its version 1 states too, as the whole format does.
TEST(AppletTokenLabels, OneAppletRowsReadVersionOne) {
    for (const char* applets : {"gost", "datastore"}) {
        SCOPED_TRACE(applets);
        const VirtualCardRow* row = nullptr;
        for (const VirtualCardRow& each : virtualCards())
            if (std::string(each.applets) == applets) row = &each;
        ASSERT_NE(row, nullptr);
        std::unique_ptr<Token> card = row->fresh({});
        const bytes unlabelled = row->save(*card);
        if (GostApplet* gost = gostApplet(*card)) gost->label() = {0x47};
        if (DataStoreApplet* dataStore = dataStoreApplet(*card)) dataStore->label() = {0x47};
        const bytes labelled = row->save(*card);
        EXPECT_EQ(row->save(*row->load(labelled)), labelled);

        bytes body(unlabelled.begin(), unlabelled.end() - kDigestLength);
        ASSERT_NE(dropEmptyLabel(body, labelled), std::string::npos);
        body[kVersionAt] = 0x00;
        body[kVersionAt + 1] = 0x01;
        const std::unique_ptr<Token> old = row->load(resealed(body));
        EXPECT_EQ(row->save(*old), unlabelled);
        EXPECT_EQ(saveAppletToken(*loadAppletToken(resealed(body))), unlabelled);
    }
}

}  // namespace
