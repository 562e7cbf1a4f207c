// The vpcd bridge: the card side of the protocol message by message, its framing, its address
// form, and the whole exchange over a loopback socket with this test playing the vpcd reader.
#include <gtest/gtest.h>

#include <atomic>
#include <exception>
#include <thread>

#include "host/vpcd.h"
#include "tests/tools/fake_vpcd_reader.h"

namespace zvhost {
namespace {

using zvsim::hex;

// Answers each command with its bytes reversed and 90 00; counts resets.
class MirrorCard : public zvsim::VirtualCard {
public:
    void reset() override { ++resets; }
    bytes atr() const override { return hex("3B F2 98 00 FF C1 10 31 FE 55 C8 03 15"); }
    bytes transmit(const bytes& apdu) override {
        bytes answer(apdu.rbegin(), apdu.rend());
        answer.push_back(0x90);
        answer.push_back(0x00);
        return answer;
    }
    int resets = 0;
};

TEST(VpcdCard, ControlsAndCommands) {
    MirrorCard mirror;
    VpcdCard card(mirror);
    std::vector<std::uint8_t> controls;
    std::vector<bytes> commands;
    card.onControl = [&](std::uint8_t control) { controls.push_back(control); };
    card.onExchange = [&](const bytes& command, const bytes&, std::chrono::microseconds) {
        commands.push_back(command);
    };

    struct Step {
        const char* message;
        const char* answer;  // nullptr: no answer
        bool powered;
        int resets;
    };
    const Step steps[] = {
        {"01", nullptr, true, 1},                                   // power on resets the card
        {"04", "3B F2 98 00 FF C1 10 31 FE 55 C8 03 15", true, 1},  // the ATR request is answered with the ATR
        {"00 A4 00 00 00", "00 00 00 A4 00 90 00", true, 1},        // a command APDU gets the card's answer
        {"02", nullptr, true, 2},                                   // reset
        {"00", nullptr, false, 2},                                  // power off
        {"07", nullptr, false, 2},                                  // a control it does not know: no answer
        {"", nullptr, false, 2},                                    // an empty message: nothing
        {"80 16", "16 80 90 00", false, 2},                         // two bytes are a command, not a control
    };
    for (const Step& step : steps) {
        const std::optional<bytes> answer = card.handle(hex(step.message));
        if (step.answer)
            EXPECT_EQ(answer, std::optional<bytes>(hex(step.answer))) << step.message;
        else
            EXPECT_FALSE(answer.has_value()) << step.message;
        EXPECT_EQ(card.powered(), step.powered) << step.message;
        EXPECT_EQ(mirror.resets, step.resets) << step.message;
    }
    EXPECT_EQ(controls, (std::vector<std::uint8_t>{1, 4, 2, 0, 7}));
    EXPECT_EQ(commands, (std::vector<bytes>{hex("00 A4 00 00 00"), hex("80 16")}));
    EXPECT_EQ(card.commands(), 2u);
}

// A card whose answers a message cannot carry, or that throws: the reader still gets an answer.
class UnrulyCard : public zvsim::VirtualCard {
public:
    void reset() override {}
    bytes atr() const override { return hex("3B 00"); }
    bytes transmit(const bytes& apdu) override {
        if (apdu[1] == 0x03) throw std::length_error("too long");
        if (apdu[1] == 0x04) return {};  // a token that does not answer
        bytes answer(apdu[1] == 0x01 ? 65534 : 65533, apdu[1] == 0x01 ? 0x11 : 0x22);
        answer.push_back(0x90);
        answer.push_back(0x00);
        return answer;
    }
};

TEST(VpcdCard, AnAnswerThatDoesNotFitOrAThrowingCardIsAnswered6F00) {
    UnrulyCard unruly;
    VpcdCard card(unruly);
    struct Case {
        const char* command;
        std::size_t size;
        std::uint8_t first;
    };
    const Case cases[] = {
        {"00 01 00 00 00", 2, 0x6F},      // 65536 bytes: one more than a message holds
        {"00 02 00 00 00", 65535, 0x22},  // the longest answer that fits goes through
        {"00 03 00 00 00", 2, 0x6F},      // the card threw
        {"00 04 00 00 00", 0, 0},         // no answer at all stays no answer
    };
    for (const Case& c : cases) {
        const std::optional<bytes> answer = card.handle(hex(c.command));
        ASSERT_TRUE(answer.has_value()) << c.command;
        EXPECT_EQ(answer->size(), c.size) << c.command;
        EXPECT_TRUE(c.size != 2 || *answer == hex("6F 00")) << c.command;
        EXPECT_TRUE(c.size <= 2 || answer->front() == c.first) << c.command;
        EXPECT_NO_THROW(vpcdFrame(*answer)) << c.command;
    }
    EXPECT_EQ(card.commands(), 4u);
}

TEST(VpcdFrame, TwoByteBigEndianLengthInFront) {
    EXPECT_EQ(vpcdFrame({}), hex("00 00"));
    EXPECT_EQ(vpcdFrame(hex("90 00")), hex("00 02 90 00"));
    const bytes frame = vpcdFrame(bytes(300, 0x5A));
    EXPECT_EQ(bytes(frame.begin(), frame.begin() + 2), hex("01 2C"));
    EXPECT_EQ(frame.size(), 302u);
    EXPECT_EQ(vpcdFrame(bytes(65535, 0)).size(), 65537u);
    EXPECT_THROW(vpcdFrame(bytes(65536, 0)), std::length_error);
}

TEST(VpcdAddress, PortWithOptionalHost) {
    struct Case {
        const char* text;
        const char* host;
        std::uint16_t port;
    };
    const Case cases[] = {
        {"35963", "127.0.0.1", 35963},
        {"localhost:35964", "localhost", 35964},
        {"10.0.0.5:1", "10.0.0.5", 1},
        {"[::1]:35963", "::1", 35963},
    };
    for (const Case& c : cases) {
        const VpcdAddress address = parseVpcdAddress(c.text);
        EXPECT_EQ(address.host, c.host) << c.text;
        EXPECT_EQ(address.port, c.port) << c.text;
    }
    for (const char* bad :
         {"", "0", "65536", "host:", ":35963", "host:port", "::1:35963", "[::1]", "[::1]35963", "123456"})
        EXPECT_THROW(parseVpcdAddress(bad), std::invalid_argument) << bad;
}

// Runs the bridge in a thread; join() gives the exception it ended with, if any.
struct Bridge {
    Bridge(std::uint16_t port, zvsim::VirtualCard& card) : card(card) {
        thread = std::thread([this, port] {
            try {
                VpcdConnection connection("127.0.0.1", port);
                VpcdCard side(this->card);
                serveVpcd(connection, side, &stop);
                served = side.commands();
            } catch (...) {
                failure = std::current_exception();
            }
        });
    }
    ~Bridge() {
        if (thread.joinable()) {
            stop = 1;
            thread.join();
        }
    }
    std::exception_ptr join() {
        thread.join();
        return failure;
    }
    zvsim::VirtualCard& card;
    std::thread thread;
    volatile std::sig_atomic_t stop = 0;
    std::size_t served = 0;
    std::exception_ptr failure;
};

TEST(VpcdBridge, ServesTheReaderUntilItClosesTheConnection) {
    FakeVpcdReader reader;
    MirrorCard card;
    Bridge bridge(reader.port, card);
    ASSERT_TRUE(reader.accept());
    EXPECT_TRUE(reader.send(hex("01")));
    EXPECT_TRUE(reader.send(hex("04")));
    EXPECT_EQ(reader.receive(), card.atr());
    EXPECT_TRUE(reader.send(hex("00 B0 00 00 02")));
    EXPECT_EQ(reader.receive(), hex("02 00 00 B0 00 90 00"));
    // A message that arrives in pieces is still one message.
    const bytes frame = vpcdFrame(hex("00 A4 08 00 02 66 66 00"));
    EXPECT_TRUE(reader.sendRaw(bytes(frame.begin(), frame.begin() + 1)));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(reader.sendRaw(bytes(frame.begin() + 1, frame.begin() + 6)));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(reader.sendRaw(bytes(frame.begin() + 6, frame.end())));
    EXPECT_EQ(reader.receive(), hex("00 66 66 02 00 08 A4 00 90 00"));
    reader.closeConnection();
    EXPECT_EQ(bridge.join(), nullptr);
    EXPECT_EQ(bridge.served, 2u);
    EXPECT_EQ(card.resets, 1);
}

TEST(VpcdBridge, StopsWhenAskedWhileTheReaderIsSilent) {
    FakeVpcdReader reader;
    MirrorCard card;
    Bridge bridge(reader.port, card);
    ASSERT_TRUE(reader.accept());
    EXPECT_TRUE(reader.send(hex("04")));
    EXPECT_EQ(reader.receive(), card.atr());
    bridge.stop = 1;
    EXPECT_EQ(bridge.join(), nullptr);
}

TEST(VpcdBridge, AConnectionThatEndsInsideAMessageIsAnError) {
    FakeVpcdReader reader;
    MirrorCard card;
    Bridge bridge(reader.port, card);
    ASSERT_TRUE(reader.accept());
    EXPECT_TRUE(reader.sendRaw(hex("00 05 00 A4")));
    reader.closeConnection();
    const std::exception_ptr failure = bridge.join();
    ASSERT_NE(failure, nullptr);
    EXPECT_THROW(std::rethrow_exception(failure), std::runtime_error);
}

TEST(VpcdBridge, NoReaderListeningIsAnErrorNamingTheAddress) {
    std::uint16_t port;
    {
        FakeVpcdReader closed;  // a port that was free a moment ago and is closed again
        port = closed.port;
    }
    try {
        VpcdConnection connection("127.0.0.1", port);
        FAIL() << "connected to a closed port";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("127.0.0.1:" + std::to_string(port)), std::string::npos) << e.what();
    }
}

}  // namespace
}  // namespace zvhost
