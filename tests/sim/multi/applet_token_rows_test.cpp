// The tokens with the GOST and DataStore applets are saved by two writers of one format: the rows
// of a token with one applet (sim/gost, sim/datastore) and the tokens with any set (sim/multi).
// Each reads what the other writes, byte for byte, and a row refuses a sound state of another set.
#include <gtest/gtest.h>

#include "sim/java/java_card.h"
#include "sim/multi/applet_tokens.h"
#include "sim/pro/pro_model.h"
#include "sim/registry.h"

namespace {

using namespace zvsim;

const VirtualCardRow& rowOf(const char* applets) {
    for (const VirtualCardRow& row : virtualCards())
        if (std::string(row.applets) == applets) return row;
    throw std::invalid_argument(std::string("no row with the applets ") + applets);
}

struct OneApplet {
    const char* applets;
    std::size_t model;
    std::uint8_t set;
};

const OneApplet kOneApplet[] = {
    {"gost", 0, kGostApplet},
    {"datastore", 1, kDataStoreApplet},
};

void label(Token& card) {
    if (GostApplet* gost = gostApplet(card)) gost->label() = {0x47};
    if (DataStoreApplet* dataStore = dataStoreApplet(card)) dataStore->label() = {0x44, 0x53};
}

TEST(AppletTokenRows, OneAppletRowsAndTheWholeFormatWriteTheSameState) {
    const bytes serial = hex("01 02 03 04 05 06 07 08");
    for (const OneApplet& c : kOneApplet) {
        SCOPED_TRACE(c.applets);
        const VirtualCardRow& row = rowOf(c.applets);
        std::unique_ptr<Token> card = row.fresh(serial);
        ASSERT_EQ(appletSetOf(*card), c.set);
        label(*card);
        const bytes byRow = row.save(*card);
        EXPECT_EQ(toHex(byRow), toHex(saveAppletToken(*card)));

        std::unique_ptr<Token> same = freshAppletToken(c.model, c.set, serial);
        label(*same);
        EXPECT_EQ(toHex(row.save(*same)), toHex(byRow));

        std::unique_ptr<Token> back = row.load(saveAppletToken(*card));
        EXPECT_EQ(toHex(saveAppletToken(*back)), toHex(byRow));
        EXPECT_EQ(toHex(back->atr()), toHex(appletTokenModels()[c.model].atr));
        EXPECT_STREQ(row.modelOf(*back), row.handleFunction);
        EXPECT_EQ(toHex(saveAppletToken(*loadAppletToken(byRow))), toHex(byRow));
    }
}

TEST(AppletTokenRows, ARowRefusesASoundStateOfAnotherAppletSet) {
    const char* const rows[] = {"gost", "datastore", "gost+datastore", "pro+datastore"};
    for (const char* maker : rows) {
        const bytes state = rowOf(maker).save(*rowOf(maker).fresh({}));
        for (const char* reader : rows) {
            SCOPED_TRACE(std::string(maker) + " read by " + reader);
            if (std::string(maker) == reader)
                EXPECT_NO_THROW(rowOf(reader).load(state));
            else
                EXPECT_THROW(rowOf(reader).load(state), StateError);
        }
    }
}

TEST(AppletTokenRows, ARowRefusesACardOfAnotherFamilyAndAnotherSerialLength) {
    for (const OneApplet& c : kOneApplet) {
        SCOPED_TRACE(c.applets);
        const VirtualCardRow& row = rowOf(c.applets);
        EXPECT_THROW(row.save(*rowOf("pro").fresh({})), StateError);
        // A token with this applet and another: its state would lose the other.
        EXPECT_THROW(row.save(*freshAppletToken(0, kGostApplet | kDataStoreApplet, {})), StateError);
        EXPECT_EQ(row.modelOf(*rowOf("pro").fresh({})), nullptr);
        EXPECT_THROW(row.fresh(hex("01 02 03 04")), std::invalid_argument);
        EXPECT_EQ(row.addKeyPair, nullptr);
    }
}

// The models' ATRs are the ATRs of the Java models and of the PRO32.
TEST(AppletTokenRows, ModelsHaveTheAtrsOfTheirCards) {
    const std::vector<AppletTokenModel>& models = appletTokenModels();
    ASSERT_EQ(models.size(), 3u);
    EXPECT_EQ(toHex(models[0].atr), toHex(javaProfile(JavaModel::Java10).atr));
    EXPECT_EQ(toHex(models[1].atr), toHex(javaProfile(JavaModel::Java10b).atr));
    EXPECT_EQ(toHex(models[2].atr), toHex(proProfile(ProModel::Pro32).atr));
    EXPECT_STREQ(models[2].handleFunction, proProfile(ProModel::Pro32).handleFunction);
}

}  // namespace
