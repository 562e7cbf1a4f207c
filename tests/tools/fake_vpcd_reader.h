#pragma once
// The reader's side of the vpcd protocol for tests: a listening socket on the loopback and the
// one connection a card opens to it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

#include "host/vpcd.h"

namespace zvhost {

class FakeVpcdReader {
public:
    // Listens on the port; 0: a free one.
    explicit FakeVpcdReader(std::uint16_t wanted = 0) {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        const int reuse = 1;
        ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(wanted);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 1) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("no loopback listener");
        port = ntohs(address.sin_port);
    }
    ~FakeVpcdReader() {
        closeConnection();
        ::close(listener_);
    }
    // Waits for the card to connect; false when it has not within the limit.
    bool accept(int milliseconds = 20000) {
        pollfd waiting{listener_, POLLIN, 0};
        if (::poll(&waiting, 1, milliseconds) != 1) return false;
        connection_ = ::accept(listener_, nullptr, nullptr);
        if (connection_ < 0) return false;
        timeval limit{20, 0};  // an answer that never comes ends the wait
        ::setsockopt(connection_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        return true;
    }
    bool sendRaw(const bytes& data) {
        return ::send(connection_, data.data(), data.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(data.size());
    }
    bool send(const bytes& message) { return sendRaw(vpcdFrame(message)); }
    // One message; DE AD when the connection ended first.
    bytes receive() {
        std::uint8_t header[2];
        if (!readAll(header, 2)) return {0xDE, 0xAD};
        bytes message(static_cast<std::size_t>(header[0] << 8 | header[1]));
        if (!message.empty() && !readAll(message.data(), message.size())) return {0xDE, 0xAD};
        return message;
    }
    void closeConnection() {
        if (connection_ >= 0) ::close(connection_);
        connection_ = -1;
    }
    std::uint16_t port = 0;

private:
    bool readAll(std::uint8_t* buffer, std::size_t length) {
        std::size_t done = 0;
        while (done < length) {
            const ssize_t got = ::recv(connection_, buffer + done, length - done, 0);
            if (got <= 0) return false;
            done += static_cast<std::size_t>(got);
        }
        return true;
    }
    int listener_ = -1;
    int connection_ = -1;
};

}  // namespace zvhost
