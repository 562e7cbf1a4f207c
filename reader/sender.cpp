#include "reader/sender.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "reader/trace.h"

using vuvozez::bytes;

namespace {

// An exchange that brought no answer: the command and what went wrong, with a number.
void traceFailure(const bytes& command, const char* what, std::uint64_t number, std::chrono::microseconds elapsed) {
    char text[96];
    std::snprintf(text, sizeof text, "%s 0x%llX", what, static_cast<unsigned long long>(number));
    TraceExchange(command, bytes(), text, elapsed);
}

}  // namespace

void CHelvagardAPDUSender::send(const bytes& command, bytes& response) {
    TSCardInfoAPDU_ record;
    std::memset(&record, 0, sizeof(record));
    const std::uint64_t room = response.size() >= 2 ? response.size() - 2 : 0;
    if (!response.empty()) {
        record.response = response.data();
        record.capacity = room;
    }
    const unsigned char* c = command.data();
    const std::size_t n = command.size();
    // The capacity asked by an Le: 0 means the whole response vector.
    auto capacityFor = [&](std::uint64_t le) { return le == 0 ? response.size() : std::min<std::uint64_t>(room, le); };

    bool valid = false;
    if (n == 5) {
        valid = true;
        record.capacity = capacityFor(c[4]);
    } else {
        valid = (n == 4);
    }
    if (n > 5 && n == std::size_t(c[4]) + 5) {
        valid = true;
        record.lc = c[4];
        record.data = c + 5;
    }
    if (n > 5 && n == std::size_t(c[4]) + 6) {
        valid = true;
        record.lc = c[4];
        record.data = c + 5;
        if (c[n - 1] != 0) record.capacity = std::min<std::uint64_t>(room, c[n - 1]);
    }
    const std::size_t extended = n > 7 ? (std::size_t(c[5]) << 8) | c[6] : 0;
    if (n > 7 && n == extended + 8 && !valid) {
        record.lc = extended + 2;
        record.data = c + 5;
        valid = true;
    }
    // Two forms that carry a two-byte Le, tried only when nothing above matched:
    // a short body (Lc = C[4]) and an extended body (Lc = 0, then a two-byte length).
    if (!valid && n >= 7 && n == std::size_t(c[4]) + 7) {
        record.lc = c[4];
        record.data = c[4] ? c + 5 : nullptr;
        record.capacity = capacityFor((std::uint64_t(c[n - 2]) << 8) | c[n - 1]);
        valid = true;
    }
    if (!valid && n > 7 && c[4] == 0 && n == extended + 9) {
        record.lc = extended + 2;
        record.data = c + 5;
        record.capacity = capacityFor((std::uint64_t(c[n - 2]) << 8) | c[n - 1]);
        valid = true;
    }
    // Off, the trace costs this one load: no clock is read and nothing is formatted.
    const bool traced = vuvozez::TraceLevelNow() >= vuvozez::TraceLevel::Apdu;
    if (!valid) {
        if (traced) TraceExchange(command, response, "not sent: no length rule fits", std::chrono::microseconds(0));
        vuvozez::RaisePlain(0x6B00);
    }

    record.cla = c[0];
    record.ins = c[1];
    record.p1 = c[2];
    record.p2 = c[3];
    const auto start = traced ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point();
    const std::uint32_t result = transmit_ ? transmit_(exchange_, &record) : 0x1005;
    const auto elapsed = [&] {
        return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
    };
    if (result != 0) {
        if (traced) traceFailure(command, "the host's transmit failed with", result, elapsed());
        vuvozez::RaisePlain(result);
    }

    const std::uint64_t received = record.capacity;
    if (response.size() < 2 || received > response.size() - 2) {
        if (traced) traceFailure(command, "more data than asked for:", received, elapsed());
        vuvozez::RaisePlain(0x6281);
    }
    response.resize(received);
    response.push_back(record.sw1);
    response.push_back(record.sw2);
    if (traced) TraceExchange(command, response, nullptr, elapsed());
}
