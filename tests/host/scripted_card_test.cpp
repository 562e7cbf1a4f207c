// The scripted card answers from its list and reports every way a module strays from it.
#include <gtest/gtest.h>

#include "host/transport.h"

using namespace zvhost;

namespace {

// Three kinds of entry are scripted: an exact command, a command compared under a mask, and one
// whose answer is computed from the command. Each transmit takes the next entry in order.
TEST(ScriptedCard, AnswersInOrderAndRecordsEveryExchange) {
    ScriptedCard card(hex("3B 00"));
    card.expect("00 A4 04 00 02 AA BB", "90 00")
        .expectMasked(hex("80 84 00 00 08"), hex("FF FF FF FF FF"), hex("01 02 03 04 05 06 07 08 90 00"))
        .expectThen(hex("00 B0 00 00 02"), [](const bytes& command) {
            // The computed answer echoes byte 4 of the command, its Le of 02 here, so the third
            // exchange answers 02 90 00.
            return bytes{command[4], 0x90, 0x00};
        });
    EXPECT_EQ(card.atr(), hex("3B 00"));
    EXPECT_EQ(card.transmit(hex("00 A4 04 00 02 AA BB")), hex("90 00"));
    // With two of the three entries still unanswered, the script is not yet consumed.
    EXPECT_FALSE(card.consumed());
    EXPECT_EQ(card.transmit(hex("80 84 00 00 08")), hex("01 02 03 04 05 06 07 08 90 00"));
    EXPECT_EQ(card.transmit(hex("00 B0 00 00 02")), hex("02 90 00"));
    EXPECT_TRUE(card.ok()) << card.report();
    ASSERT_EQ(card.exchanges().size(), 3u);
    EXPECT_EQ(card.exchanges()[2].command, hex("00 B0 00 00 02"));
    EXPECT_EQ(card.exchanges()[2].response, hex("02 90 00"));
}

// The mask is FF over the header and Lc and 00 over the data. Any data bytes match, but P1 and P2
// must match exactly.
TEST(ScriptedCard, MaskLeavesOnlyTheMaskedBitsFree) {
    ScriptedCard card;
    card.expectMasked(hex("0C 82 00 00 04 00 00 00 00"), hex("FF FF FF FF FF 00 00 00 00"), hex("90 00"));
    card.expectMasked(hex("0C 82 00 00 04 00 00 00 00"), hex("FF FF FF FF FF 00 00 00 00"), hex("90 00"));
    EXPECT_EQ(card.transmit(hex("0C 82 00 00 04 DE AD BE EF")), hex("90 00"));
    // P2 of 01 differs under the mask from the second entry. With no mismatchAnswer set, the card
    // answers 6F 00 and logs one fault.
    EXPECT_EQ(card.transmit(hex("0C 82 00 01 04 DE AD BE EF")), hex("6F 00"));
    ASSERT_EQ(card.faults().size(), 1u);
}

TEST(ScriptedCard, MismatchAndOverrunAreFaults) {
    ScriptedCard card;
    card.expect("00 A4 00 00 02 3F 00", "90 00");
    card.mismatchAnswer = hex("69 85");
    // The data byte 3F 01 differs from the scripted 3F 00, so the card answers mismatchAnswer and
    // logs a fault naming both commands.
    EXPECT_EQ(card.transmit(hex("00 A4 00 00 02 3F 01")), hex("69 85"));
    // A command past the end of the one-entry script is a second fault, and it is also answered
    // with 69 85.
    EXPECT_EQ(card.transmit(hex("00 B0 00 00 00")), hex("69 85"));
    ASSERT_EQ(card.faults().size(), 2u);
    EXPECT_NE(card.faults()[0].find("expected 00 A4 00 00 02 3F 00, got 00 A4 00 00 02 3F 01"), std::string::npos);
    EXPECT_NE(card.faults()[1].find("past the end"), std::string::npos);
    EXPECT_TRUE(card.consumed());
    EXPECT_FALSE(card.ok());

    ScriptedCard strict;
    // With failOnMismatch set, a stray command throws instead of answering, and it is still
    // recorded, marked failed.
    strict.failOnMismatch = true;
    EXPECT_THROW(strict.transmit(hex("00 B0 00 00 00")), TransportError);
    EXPECT_TRUE(strict.exchanges()[0].failed);
}

TEST(ScriptedCard, FailsTransmissionWhereToldTo) {
    ScriptedCard card;
    card.expect("00 A4 00 00", "90 00").expect("00 B0 00 00 00", "90 00").expectFailure(hex("00 B0 00 00 00"), 0x1234);
    // failAt counts exchanges from zero, so the second transmit throws with 0x77. It still uses up
    // the second entry, which is why the third transmit meets the scripted failure.
    card.failAt(1, 0x77);
    EXPECT_EQ(card.transmit(hex("00 A4 00 00")), hex("90 00"));
    try {
        card.transmit(hex("00 B0 00 00 00"));
        FAIL() << "exchange 1 should fail";
    } catch (const TransportError& error) {
        EXPECT_EQ(error.code(), 0x77u);
    }
    try {
        card.transmit(hex("00 B0 00 00 00"));
        FAIL() << "the scripted failure should fail";
    } catch (const TransportError& error) {
        EXPECT_EQ(error.code(), 0x1234u);
    }
    // Failures the card was told to produce are not faults, so ok() holds.
    EXPECT_TRUE(card.ok()) << card.report();
    EXPECT_TRUE(card.exchanges()[1].failed);
    EXPECT_TRUE(card.exchanges()[2].failed);
}

TEST(RecordingTransport, RecordsTimingAndPassesFailuresOn) {
    ScriptedCard card(hex("3B 01 02"));
    card.expect("00 A4 00 00", "90 00").expectFailure(hex("00 B0 00 00 00"));
    RecordingTransport recorder(card);
    EXPECT_EQ(recorder.atr(), hex("3B 01 02"));
    EXPECT_EQ(recorder.transmit(hex("00 A4 00 00")), hex("90 00"));
    EXPECT_THROW(recorder.transmit(hex("00 B0 00 00 00")), TransportError);
    ASSERT_EQ(recorder.apduCount(), 2u);
    EXPECT_FALSE(recorder.exchanges()[0].failed);
    EXPECT_TRUE(recorder.exchanges()[1].failed);
    EXPECT_GE(recorder.exchanges()[0].elapsed.count(), 0);
    // Both commands count as sent, 4 + 5 = 9 bytes, but only the first answer, 90 00, counts as
    // received.
    EXPECT_EQ(recorder.bytesSent(), 9u);
    EXPECT_EQ(recorder.bytesReceived(), 2u);
    // clear drops the recorded exchanges, so the count starts again from zero.
    recorder.clear();
    EXPECT_EQ(recorder.apduCount(), 0u);
}

}  // namespace
