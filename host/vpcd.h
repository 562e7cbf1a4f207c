#pragma once
// The virtual reader bridge: a virtual card served to a vsmartcard vpcd reader of pcscd, so that
// any PC/SC application sees it as a card in the 'Virtual PCD' reader.
//
// The card side connects over TCP to the port the vpcd driver listens on (35963 by default).
// Every message either way is a 2-byte big-endian length followed by that many bytes. A 1-byte
// message from the reader is a control: 0 power off, 1 power on, 2 reset, 4 ATR request (the card
// answers with its ATR); the others take no answer. A longer message is a command APDU, answered
// with the response APDU.
#include <chrono>
#include <csignal>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "sim/virtual_card.h"

namespace zvhost {

using zvsim::bytes;

constexpr std::uint16_t kVpcdDefaultPort = 35963;
// The longest message either way: its length travels in two bytes.
constexpr std::size_t kVpcdMostPayload = 0xFFFF;

namespace vpcd {
constexpr std::uint8_t kPowerOff = 0;
constexpr std::uint8_t kPowerOn = 1;
constexpr std::uint8_t kReset = 2;
constexpr std::uint8_t kAtrRequest = 4;
}  // namespace vpcd

// The card side of the protocol without the socket: what one message from the reader does.
class VpcdCard {
public:
    using ExchangeObserver =
        std::function<void(const bytes& command, const bytes& response, std::chrono::microseconds elapsed)>;
    using ControlObserver = std::function<void(std::uint8_t control)>;

    explicit VpcdCard(zvsim::VirtualCard& card) : card_(card) {}

    // The answer to send back, or nothing (controls other than the ATR request, empty messages).
    // Power on and reset reset the card. A command's answer always fits one message: 6F 00 when the card
    // throws or answers more than a message holds.
    std::optional<bytes> handle(const bytes& message);

    bool powered() const { return powered_; }
    std::size_t commands() const { return commands_; }

    ExchangeObserver onExchange;  // after every command APDU
    ControlObserver onControl;    // after every control

private:
    zvsim::VirtualCard& card_;
    bool powered_ = false;
    std::size_t commands_ = 0;
};

// A message with its 2-byte length in front. Throws std::length_error above 65535 bytes.
bytes vpcdFrame(const bytes& payload);

struct VpcdAddress {
    std::string host = "127.0.0.1";
    std::uint16_t port = kVpcdDefaultPort;
};
// "PORT", "HOST:PORT" or "[IPv6]:PORT". Throws std::invalid_argument for anything else.
VpcdAddress parseVpcdAddress(const std::string& text);

// One TCP connection to a vpcd reader.
class VpcdConnection {
public:
    // Connects to the first address of host that accepts. Throws std::runtime_error naming the
    // address and the system's reason.
    VpcdConnection(const std::string& host, std::uint16_t port);
    ~VpcdConnection();
    VpcdConnection(const VpcdConnection&) = delete;
    VpcdConnection& operator=(const VpcdConnection&) = delete;

    // Waits for one whole message. False when the reader closed the connection, or when *stop
    // became non-zero (it is looked at every 200 ms while waiting). Throws std::runtime_error on a
    // socket failure or a connection that closes inside a message.
    bool receive(bytes& message, const volatile std::sig_atomic_t* stop = nullptr);
    void send(const bytes& payload);

private:
    bool readExactly(std::uint8_t* buffer, std::size_t length, bool atMessageStart,
                     const volatile std::sig_atomic_t* stop);
    int socket_ = -1;
};

// Answers the reader until it closes the connection or *stop becomes non-zero.
void serveVpcd(VpcdConnection& connection, VpcdCard& card, const volatile std::sig_atomic_t* stop = nullptr);

}  // namespace zvhost
