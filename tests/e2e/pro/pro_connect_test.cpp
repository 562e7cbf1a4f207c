// Connecting a PRO model to a virtual PRO token: the applet the module binds (seen through the
// commands it sends), the unique identifier, the same-media check, restore, duplicate, another
// token in the reader, a card that knows no applet and a transmit callback that fails.
#include <gtest/gtest.h>

#include <functional>

#include "pro_fixture.h"

using namespace zvhost;
using namespace e2e;
using zvsim::ProModel;

namespace {

TEST(ProConnect, ModeByte10AddsTheActivationCommandToEachProDialogue) {
    zvsim::ProCardOptions options;
    options.modeByte = 0x10;
    ProRig rig(ProModel::Pro42b, options);
    ASSERT_EQ(rig.session.registerContext(), SUPERR_SUCCESS);
    ASSERT_EQ(describeCode(rig.session.connect(rig.recorder)), describeCode(SUPERR_SUCCESS));
    EXPECT_TRUE(commandsMatch(rig.commands(), proConnectCommands(true)));
}

TEST(ProConnect, ACardThatKnowsNoAppletIsUnusable) {
    for (const ProModelCase& c : proModels()) {
        SCOPED_TRACE(c.model.uiName);
        ScriptedCard card(c.model.atr());
        card.mismatchAnswer = {0x6A, 0x82};  // every command: file or application not found
        Session session(handleOf(c.model));
        ASSERT_EQ(session.registerContext(), SUPERR_SUCCESS);
        EXPECT_EQ(describeCode(session.connect(card)), describeCode(SUPERR_TOKEN_UNUSABLE));
        // Each family's probe, the PRO dialogue ending at its first select.
        EXPECT_TRUE(
            commandsMatch(commandsOf(card.exchanges()), {
                                                            "00 A4 04 00 08 A0 00 00 04 48 00 03 01",
                                                            "00 A4 08 00 02 66 66",
                                                            "00 A4 04 00 07 A0 00 00 03 12 02 02",
                                                            "00 A4 04 00 08 A0 00 00 04 48 00 04 01",
                                                            "00 A4 04 00 0C A0 00 00 01 64 4B 41 5A 45 4E 00 01",
                                                            "00 A4 04 00 0A A0 00 00 04 48 01 01 01 06 02",
                                                        }));
    }
}

TEST(ProSameMedia, AConnectWithoutExchangeContextLeavesTheContextUnbound) {
    ProRig rig;
    ASSERT_EQ(describeCode(rig.connect(false)), describeCode(SUPERR_SUCCESS));
    std::string id;
    EXPECT_EQ(rig.session.uniqueId(id), SUPERR_SUCCESS);
    EXPECT_EQ(id, "ZORVIK_PRO32_000010203040");

    EXPECT_EQ(describeCode(rig.session.sameMedia()), describeCode(SUPERR_UNEXPECTED));
    std::unique_ptr<Session> copy;
    ASSERT_EQ(describeCode(rig.session.dup(copy)), describeCode(SUPERR_SUCCESS));
    // The copy of an unbound context has no token.
    EXPECT_EQ(describeCode(copy->openFolder("A1B2", true)), describeCode(SUPERR_UNEXPECTED));
    EXPECT_EQ(describeCode(copy->sameMedia()), describeCode(SUPERR_UNEXPECTED));
    EXPECT_TRUE(rig.commands().empty());
}

TEST(ProReconnect, AnotherTokenInTheReaderDropsTheOpenFolderAndFile) {
    ProRig rig;
    ASSERT_EQ(rig.connect(), SUPERR_SUCCESS);
    ASSERT_EQ(rig.openNewFile("A1B2", 3), SUPERR_SUCCESS);
    std::uint64_t size = 0;

    // The same token again: the folder and the file stay open.
    ASSERT_EQ(rig.session.connect(rig.recorder), SUPERR_SUCCESS);
    EXPECT_EQ(describeCode(rig.session.length(size)), describeCode(SUPERR_SUCCESS));
    EXPECT_EQ(size, 4096u);

    rig.card.setSerial({0x99, 0x88, 0x77, 0x66, 0x55, 0x44});
    ASSERT_EQ(rig.session.connect(rig.recorder), SUPERR_SUCCESS);
    rig.recorder.clear();
    EXPECT_EQ(describeCode(rig.session.length(size)), describeCode(SUPERR_FILE_NOT_FOUND));
    EXPECT_EQ(describeCode(rig.session.unlink(3)), describeCode(SUPERR_NO_FOLDER));
    EXPECT_TRUE(rig.commands().empty());
    std::string id;
    EXPECT_EQ(rig.session.uniqueId(id), SUPERR_SUCCESS);
    EXPECT_EQ(id, "ZORVIK_PRO32_998877665544");
    EXPECT_EQ(describeCode(rig.session.sameMedia()), describeCode(SUPERR_SUCCESS));
}

// Every operation that talks to the token, on a token that stopped answering: the host's
// transmit failure code never comes back as success, even when its low 16 bits are zero.
TEST(ProTransmitFailure, AFailedTransmissionIsNeverAnsweredZero) {
    for (std::uint32_t failureCode : {0x8010002Fu, 0x00010000u, 0x00009000u}) {
        for (const HostOperation& operation : hostOperations("A1B2", zvsim::kProDefaultUserPin)) {
            SCOPED_TRACE(std::string(operation.name) + ", transmit code " + describeCode(failureCode));
            ProRig rig;
            ASSERT_EQ(rig.connect(), SUPERR_SUCCESS);
            ASSERT_EQ(rig.openNewFile("A1B2", 3), SUPERR_SUCCESS);
            rig.session.exchange().failureCode = failureCode;
            rig.card.setAnswering(false);
            EXPECT_EQ(describeCode(operation.run(rig.session)), describeCode(operation.failedCode));
        }
    }
}

// A transfer that fails part-way is not reported as done.
TEST(ProTransmitFailure, ATransferThatFailsPartWayIsNotReportedDone) {
    for (const char* ins : {"00 D6", "00 B0"}) {
        SCOPED_TRACE(ins);
        ProRig rig;
        ASSERT_EQ(rig.connect(), SUPERR_SUCCESS);
        ASSERT_EQ(rig.openNewFile("A1B2", 3), SUPERR_SUCCESS);
        rig.interceptor.fail(startsWith(ins), 0, 1, 1);  // the second chunk
        std::uint64_t notTransferred = 0;
        std::uint32_t code;
        if (std::string(ins) == "00 D6") {
            code = rig.session.write(0, testPattern(600), &notTransferred);
        } else {
            bytes data;
            code = rig.session.read(0, 600, data, &notTransferred);
        }
        EXPECT_EQ(describeCode(code), describeCode(SUPERR_FAILURE));
        EXPECT_NE(notTransferred, 0u);
        EXPECT_EQ(rig.interceptor.claimed(), 1u);
    }
}

}  // namespace
