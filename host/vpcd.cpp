/*
 * Serves a virtual card to a vpcd reader driver over TCP. VpcdConnection resolves the address,
 * connects, and reads and writes messages framed by a two-byte big-endian length. serveVpcd loops
 * through receive, VpcdCard::handle and send until the peer closes between messages or the stop
 * flag is set. handle treats a one-byte message as a reader control (power, reset, ATR request)
 * and anything longer as a command APDU. Only non-empty answers from handle are sent back, so most
 * controls get no reply.
 */
#include "host/vpcd.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace zvhost {

std::optional<bytes> VpcdCard::handle(const bytes& message) {
    // An empty message is the payload of a zero-length frame; it gets no answer.
    if (message.empty()) return std::nullopt;
    if (message.size() == 1) {
        const std::uint8_t control = message[0];
        std::optional<bytes> answer;
        switch (control) {
            // Power off only clears the flag. Power on and reset both reset the card, so either
            // one starts it from a fresh state.
            case vpcd::kPowerOff: powered_ = false; break;
            case vpcd::kPowerOn:
            case vpcd::kReset:
                card_.reset();
                powered_ = true;
                break;
            // The ATR request is the only control that is answered.
            case vpcd::kAtrRequest: answer = card_.atr(); break;
            default:  // a control this card does not know takes no answer
                break;
        }
        // The hook sees every control, unknown ones included, after its effect on the card.
        if (onControl) onControl(control);
        return answer;
    }
    const auto start = std::chrono::steady_clock::now();
    // Whatever the card does with a command, the reader gets an answer that fits one message:
    // 6F 00 where the card failed or its answer would not fit.
    bytes response;
    try {
        response = card_.transmit(message);
        // vpcdFrame would throw on an answer this long, which would end serving. Replacing the
        // answer keeps the connection alive.
        if (response.size() > kVpcdMostPayload) response = {0x6F, 0x00};
    } catch (const std::exception&) {
        response = {0x6F, 0x00};
    }
    // The timing covers only the card's work, and commands_ counts commands but not controls.
    // onExchange sees the answer actually sent, including a substituted 6F 00.
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
    ++commands_;
    if (onExchange) onExchange(message, response, elapsed);
    return response;
}

// Example: payload 90 00 gives frame 00 02 90 00.
bytes vpcdFrame(const bytes& payload) {
    if (payload.size() > kVpcdMostPayload) throw std::length_error("a vpcd message holds at most 65535 bytes");
    bytes frame;
    frame.reserve(payload.size() + 2);
    frame.push_back(static_cast<std::uint8_t>(payload.size() >> 8));
    frame.push_back(static_cast<std::uint8_t>(payload.size()));
    frame.insert(frame.end(), payload.begin(), payload.end());
    return frame;
}

// Accepts "[::1]:35963" (host ::1) or "localhost:35963". Text without a colon leaves the host
// empty and throws. Limiting the port to five digits keeps stoul from overflowing, and "99999"
// then fails the range check.
VpcdAddress parseVpcdAddress(const std::string& text) {
    VpcdAddress address;
    std::string portText = text;
    if (!text.empty() && text[0] == '[') {
        const std::size_t close = text.find(']');
        if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':')
            throw std::invalid_argument("'" + text + "' is not [ADDRESS]:PORT");
        address.host = text.substr(1, close - 1);
        portText = text.substr(close + 2);
    } else if (const std::size_t colon = text.rfind(':'); colon != std::string::npos) {
        // More than one colon without brackets can only be a bare IPv6 address, whose port could
        // not be told apart.
        if (text.find(':') != colon) throw std::invalid_argument("write an IPv6 address as [ADDRESS]:PORT");
        address.host = text.substr(0, colon);
        portText = text.substr(colon + 1);
    }
    if (address.host.empty()) throw std::invalid_argument("'" + text + "' has an empty host");
    if (portText.empty() || portText.size() > 5 || portText.find_first_not_of("0123456789") != std::string::npos)
        throw std::invalid_argument("'" + portText + "' is not a port number");
    const unsigned long port = std::stoul(portText);
    if (port == 0 || port > 65535) throw std::invalid_argument("port " + portText + " is out of range");
    address.port = static_cast<std::uint16_t>(port);
    return address;
}

VpcdConnection::VpcdConnection(const std::string& host, std::uint16_t port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    const std::string where = host + ":" + service;
    if (const int code = getaddrinfo(host.c_str(), service.c_str(), &hints, &found); code != 0)
        throw std::runtime_error("cannot resolve " + where + ": " + gai_strerror(code));
    int lastError = 0;
    // AF_UNSPEC can yield both IPv4 and IPv6 candidates; they are tried in order and the first
    // that connects is kept. lastError reports the last failed attempt.
    for (addrinfo* candidate = found; candidate; candidate = candidate->ai_next) {
        const int fd = ::socket(candidate->ai_family, candidate->ai_socktype | SOCK_CLOEXEC, candidate->ai_protocol);
        if (fd < 0) {
            lastError = errno;
            continue;
        }
        if (::connect(fd, candidate->ai_addr, candidate->ai_addrlen) == 0) {
            socket_ = fd;
            break;
        }
        lastError = errno;
        ::close(fd);
    }
    // The list is freed on both paths, before the possible throw.
    freeaddrinfo(found);
    if (socket_ < 0)
        throw std::runtime_error("cannot connect to the vpcd reader at " + where + ": " + std::strerror(lastError));
    // Small messages both ways: answer each at once.
    const int on = 1;
    ::setsockopt(socket_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

VpcdConnection::~VpcdConnection() {
    if (socket_ >= 0) ::close(socket_);
}

// Returns false when stop is set, or when the peer closes cleanly before a message starts. A close
// in the middle of a message throws.
bool VpcdConnection::readExactly(std::uint8_t* buffer, std::size_t length, bool atMessageStart,
                                 const volatile std::sig_atomic_t* stop) {
    std::size_t done = 0;
    while (done < length) {
        if (stop && *stop) return false;
        pollfd waiting{socket_, POLLIN, 0};
        // The 200 ms timeout only bounds how long a stop request waits to be noticed. Timeouts and
        // EINTR just loop.
        const int ready = ::poll(&waiting, 1, 200);
        if (ready < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error(std::string("vpcd connection: poll: ") + std::strerror(errno));
        }
        if (ready == 0) continue;
        const ssize_t got = ::recv(socket_, buffer + done, length - done, 0);
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            throw std::runtime_error(std::string("vpcd connection: recv: ") + std::strerror(errno));
        }
        if (got == 0) {
            if (atMessageStart && done == 0) return false;
            throw std::runtime_error("the vpcd reader closed the connection inside a message");
        }
        done += static_cast<std::size_t>(got);
        // The reader's driver writes a message's length and its bytes apart, the second only once
        // the first is acknowledged: acknowledge at once instead of after the system's delay of
        // some 40 ms, which would otherwise be paid on every APDU.
        const int on = 1;
        ::setsockopt(socket_, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
    }
    return true;
}

bool VpcdConnection::receive(bytes& message, const volatile std::sig_atomic_t* stop) {
    std::uint8_t header[2];
    if (!readExactly(header, sizeof header, true, stop)) return false;
    // Example: header 00 05 sizes the message to 5 bytes. Header 00 00 yields an empty message and
    // true, which handle answers with nothing.
    message.assign(static_cast<std::size_t>(header[0] << 8 | header[1]), 0);
    if (message.empty()) return true;
    return readExactly(message.data(), message.size(), false, stop);
}

void VpcdConnection::send(const bytes& payload) {
    const bytes frame = vpcdFrame(payload);
    std::size_t done = 0;
    while (done < frame.size()) {
        // send may write only part of the frame, hence the loop. MSG_NOSIGNAL turns a closed peer
        // into an EPIPE error that throws here instead of raising SIGPIPE.
        const ssize_t sent = ::send(socket_, frame.data() + done, frame.size() - done, MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error(std::string("vpcd connection: send: ") + std::strerror(errno));
        }
        done += static_cast<std::size_t>(sent);
    }
}

// The message buffer is reused across iterations. Exceptions from the connection are not caught
// and end serving.
void serveVpcd(VpcdConnection& connection, VpcdCard& card, const volatile std::sig_atomic_t* stop) {
    bytes message;
    while (connection.receive(message, stop)) {
        if (std::optional<bytes> answer = card.handle(message)) connection.send(*answer);
    }
}

}  // namespace zvhost
