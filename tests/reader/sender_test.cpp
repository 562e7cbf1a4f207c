/*
 * Drives the APDU sender against a fake host transmit callback. The callback records the
 * structured APDU it receives and writes back a scripted answer. Each test passes a Host record
 * through the opaque exchange pointer, and `transmit` casts it back. The tests then check how the
 * sender splits a raw command into header, Lc, data and response capacity, how it builds the
 * response from answer bytes and status word, and which codes it throws when a command fits no
 * length rule, when the answer overflows, and when transmit fails.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "reader/sender.h"

using vuvozez::bytes;
using vuvozez::CAException;

namespace {

// What the host saw of one exchange, and how it answers.
struct Host {
    bool called = false;
    // A copy of the whole APDU structure as passed, so its fields can be checked after the call
    // returns.
    TSCardInfoAPDU_ seen{};
    // The `lc` data bytes, copied during the call so they can be compared afterwards.
    bytes data;
    bool hadData = false;
    bytes answer = {};
    // `~0ULL` is a sentinel: `transmit` then reports the answer's real size. Any other value lets
    // a test claim more data than was written.
    std::uint64_t reported = ~0ULL;  // data length to report; default: answer size
    std::uint8_t sw1 = 0x90, sw2 = 0x00;
    // When nonzero, `transmit` returns this code at once, without writing any answer or status
    // bytes.
    std::uint32_t result = 0;
};

std::uint32_t transmit(TSupSysEContext_* exchange, TSCardInfoAPDU_* apdu) {
    // This cast is valid only because every sender in this file is built with the address of a
    // Host as its exchange pointer.
    Host& host = *reinterpret_cast<Host*>(exchange);
    host.called = true;
    host.seen = *apdu;
    host.hadData = apdu->data != nullptr;
    if (apdu->data) host.data.assign(apdu->data, apdu->data + apdu->lc);
    if (host.result) return host.result;
    // The copy is clamped to the capacity the sender offered, so the response buffer is never
    // overrun. The reported length set below may still exceed it.
    const std::size_t n = std::min<std::size_t>(host.answer.size(), apdu->capacity);
    if (n) std::memcpy(apdu->response, host.answer.data(), n);
    apdu->capacity = host.reported == ~0ULL ? host.answer.size() : host.reported;
    apdu->sw1 = host.sw1;
    apdu->sw2 = host.sw2;
    return 0;
}

// Returns the raw code of a thrown `CAException`, or 0 when `f` returns normally. Other exception
// types propagate and fail the test.
std::uint64_t failureCode(const std::function<void()>& f) {
    try {
        f();
    } catch (const CAException& e) {
        return e.rawCode();
    }
    return 0;
}

}  // namespace

TEST(Sender, LengthRules) {
    bytes longBody(300, 0x5A);
    // Extended form: the 0x00 after P2 marks it, and 01 2C is the two-byte Lc, 0x012C = 300,
    // matching `longBody`.
    const unsigned char extendedHeader[] = {0x00, 0xD6, 0x00, 0x00, 0x00, 0x01, 0x2C};
    bytes extended(sizeof extendedHeader + longBody.size());
    std::copy(extendedHeader, extendedHeader + sizeof extendedHeader, extended.begin());
    std::copy(longBody.begin(), longBody.end(), extended.begin() + sizeof extendedHeader);
    bytes extendedLe = extended;
    extended.push_back(0x00);                           // one trailing Le byte
    extendedLe.insert(extendedLe.end(), {0x00, 0x40});  // a two-byte Le
    struct Case {
        const char* name;
        bytes command;
        std::size_t responseSize;
        bool valid;
        std::uint64_t lc;
        std::size_t dataOffset;  // where the data starts in the command (0: none)
        std::uint64_t capacity;
    };
    // With a 258-byte response vector, a missing Le gives capacity 256, while a case-2 Le of 0
    // asks for the whole vector, 258. Every invalid command must be refused with 0x6B00 before the
    // host is called.
    const Case cases[] = {
        {"header only", {0x00, 0xA4, 0x00, 0x00}, 258, true, 0, 0, 256},
        {"le 16", {0x00, 0xB0, 0x00, 0x00, 0x10}, 258, true, 0, 0, 16},
        {"le 0 is the whole vector", {0x00, 0xB0, 0x00, 0x00, 0x00}, 258, true, 0, 0, 258},
        {"lc and data", {0x00, 0xD6, 0x00, 0x00, 0x03, 0xAA, 0xBB, 0xCC}, 258, true, 3, 5, 256},
        {"lc, data, le 0", {0x00, 0xD6, 0x00, 0x00, 0x03, 0xAA, 0xBB, 0xCC, 0x00}, 258, true, 3, 5, 256},
        {"lc, data, le 8", {0x00, 0xD6, 0x00, 0x00, 0x03, 0xAA, 0xBB, 0xCC, 0x08}, 258, true, 3, 5, 8},
        {"short body, two-byte le", {0x80, 0x12, 0x00, 0x00, 0x02, 0xAA, 0xBB, 0x00, 0x20}, 258, true, 2, 5, 0x20},
        {"short body, two-byte le 0", {0x80, 0x12, 0x00, 0x00, 0x02, 0xAA, 0xBB, 0x00, 0x00}, 258, true, 2, 5, 258},
        {"extended body", extended, 258, true, 302, 5, 256},
        {"extended body, two-byte le", extendedLe, 258, true, 302, 5, 0x40},
        {"lc longer than the data", {0x00, 0xD6, 0x00, 0x00, 0x05, 0xAA}, 258, false, 0, 0, 0},
        {"three bytes", {0x00, 0xD6, 0x00}, 258, false, 0, 0, 0},
        {"empty", {}, 258, false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        Host host;
        // The ATR plays no part in these length rules. Any single byte serves.
        CHelvagardAPDUSender sender(transmit, reinterpret_cast<TSupSysEContext_*>(&host), {0x3B});
        bytes response(c.responseSize);
        const std::uint64_t code = failureCode([&] { sender.send(c.command, response); });
        if (!c.valid) {
            EXPECT_EQ(code, 0x6B00u) << c.name;
            EXPECT_FALSE(host.called) << c.name;
            continue;
        }
        ASSERT_EQ(code, 0u) << c.name;
        EXPECT_EQ(host.seen.cla, c.command[0]) << c.name;
        EXPECT_EQ(host.seen.ins, c.command[1]) << c.name;
        EXPECT_EQ(host.seen.p1, c.command[2]) << c.name;
        EXPECT_EQ(host.seen.p2, c.command[3]) << c.name;
        EXPECT_EQ(host.seen.lc, c.lc) << c.name;
        EXPECT_EQ(host.seen.capacity, c.capacity) << c.name;
        EXPECT_EQ(host.hadData, c.dataOffset != 0) << c.name;
        if (c.dataOffset) {
            EXPECT_EQ(host.data, bytes(c.command.begin() + c.dataOffset, c.command.begin() + c.dataOffset + c.lc))
                << c.name;
        }
        // The host answers no data with 90 00, so the response vector is shrunk from 258 bytes to
        // just the two status bytes.
        EXPECT_EQ(response, (bytes{0x90, 0x00})) << c.name;
    }
}

TEST(Sender, AnswersAndFailures) {
    Host host;
    CHelvagardAPDUSender sender(transmit, reinterpret_cast<TSupSysEContext_*>(&host), {0x3B, 0x02});
    EXPECT_EQ(sender.atr(), (bytes{0x3B, 0x02}));

    host.answer = {1, 2, 3};
    host.sw1 = 0x62;
    host.sw2 = 0x82;
    bytes response(258);
    // The response becomes the answer bytes followed by SW1 and SW2, and the vector is resized to
    // exactly five bytes.
    sender.send({0x00, 0xB0, 0x00, 0x00, 0x00}, response);
    EXPECT_EQ(response, (bytes{1, 2, 3, 0x62, 0x82}));

    // The host claims more data than the buffer holds.
    host.answer = bytes(256, 7);
    // A header-only command is offered 256 bytes of capacity. Reporting 257 exceeds that, and the
    // sender rejects it with 0x6281 instead of trusting the length.
    host.reported = 257;
    response.assign(258, 0);
    EXPECT_EQ(failureCode([&] { sender.send({0x00, 0xB0, 0x00, 0x00}, response); }), 0x6281u);

    // A transmit failure is the host's own code.
    host.result = 0x8010002F;
    response.assign(258, 0);
    EXPECT_EQ(failureCode([&] { sender.send({0x00, 0xB0, 0x00, 0x00}, response); }), 0x8010002Fu);

    // No response vector: no buffer, no room.
    Host quiet;
    quiet.answer = {9};
    // With an empty response vector, the sender passes a null response pointer and zero capacity.
    // `transmit` copies nothing (min(1, 0) = 0) but reports 1 byte. Since 1 > 0, the sender throws
    // 0x6281.
    CHelvagardAPDUSender second(transmit, reinterpret_cast<TSupSysEContext_*>(&quiet), {});
    bytes none;
    EXPECT_EQ(failureCode([&] { second.send({0x00, 0xA4, 0x00, 0x00}, none); }), 0x6281u);
    EXPECT_EQ(quiet.seen.response, nullptr);
    EXPECT_EQ(quiet.seen.capacity, 0u);
}
