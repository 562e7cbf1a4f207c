#include "host/transmit_callback.h"

#include <algorithm>
#include <cstring>

#include "host/record.h"

namespace zvhost {

ExchangeContext* nullExchangeFallback = nullptr;

bytes buildCommand(const std::uint8_t header[4], std::uint64_t lc, const std::uint8_t* data, std::uint64_t capacity) {
    bytes command(header, header + 4);
    if (lc == 0) {
        if (capacity >= 256)
            command.push_back(0x00);
        else if (capacity > 0)
            command.push_back(static_cast<std::uint8_t>(capacity));
        return command;
    }
    command.push_back(lc <= 255 ? static_cast<std::uint8_t>(lc) : 0x00);
    command.insert(command.end(), data, data + lc);
    // The record does not say whether a capacity came from the command's Le or from the size of
    // the response buffer, so this host follows one rule: a capacity of 1 to 255 goes out as the
    // command's Le (a read of n bytes after its offset item needs it), a capacity of 0 (no answer
    // data) or of 256 and more (the whole buffer) goes out without one. A command whose module Le
    // was 00 but whose buffer is short therefore shows its buffer's room as Le. A short body carries
    // the Le as one byte, an extended one as two.
    if (capacity > 0 && capacity < 256) {
        if (lc > 255) command.push_back(0x00);
        command.push_back(static_cast<std::uint8_t>(capacity));
    }
    return command;
}

namespace {

// Header, body and Ne in the short form where both fit it and extended is not asked for, else in
// the extended form for both.
bytes encodeIso(const std::uint8_t header[4], const std::uint8_t* body, std::uint64_t length, std::uint64_t expected,
                bool extendedWanted) {
    const bool extended = extendedWanted || length > 255 || expected > 256;
    bytes command(header, header + 4);
    if (length > 0) {
        if (extended)
            command.insert(command.end(),
                           {0x00, static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)});
        else
            command.push_back(static_cast<std::uint8_t>(length));
        command.insert(command.end(), body, body + length);
    }
    if (expected > 0) {
        if (!extended) {
            command.push_back(static_cast<std::uint8_t>(expected & 0xFF));
        } else {
            if (length == 0) command.push_back(0x00);
            command.push_back(static_cast<std::uint8_t>((expected >> 8) & 0xFF));
            command.push_back(static_cast<std::uint8_t>(expected & 0xFF));
        }
    }
    return command;
}

// Ne for a record's capacity. A command without data whose Le was 00 carries the whole response
// buffer, status word included, as its capacity: 258 for the usual buffer asks for 256.
std::uint64_t expectedOf(std::uint64_t bodyLength, std::uint64_t capacity) {
    if (bodyLength == 0 && (capacity == 257 || capacity == 258)) return 256;
    return std::min<std::uint64_t>(capacity, 65536);
}

}  // namespace

bytes buildIsoCommand(const std::uint8_t header[4], std::uint64_t lc, const std::uint8_t* data,
                      std::uint64_t capacity) {
    const std::uint8_t* body = data;
    std::uint64_t length = lc;
    if (lc > 255 && (static_cast<std::uint64_t>(data[0]) << 8 | data[1]) == lc - 2) {
        body = data + 2;
        length = lc - 2;
    }
    return encodeIso(header, body, length, expectedOf(length, capacity), false);
}

bytes isoCommandOfModuleCommand(const bytes& command, std::size_t responseSize) {
    // The record the module's sender fills for the command (its length rules, tried in its
    // order), then the record's strict form; the module's extended bodies stay extended.
    const std::size_t n = command.size();
    const std::uint8_t* c = command.data();
    const std::uint64_t room = responseSize >= 2 ? responseSize - 2 : 0;
    auto capacityFor = [&](std::uint64_t le) { return le == 0 ? responseSize : std::min<std::uint64_t>(room, le); };
    const std::uint8_t* body = nullptr;
    std::uint64_t length = 0;
    std::uint64_t capacity = room;
    bool extendedBody = false;
    bool valid = n == 4;
    if (n == 5) {
        valid = true;
        capacity = capacityFor(c[4]);
    }
    if (n > 5 && (n == std::size_t(c[4]) + 5 || n == std::size_t(c[4]) + 6)) {
        valid = true;
        length = c[4];
        body = c + 5;
        // A short Le the command carries stays as written (the GOST and DataStore label writes end in
        // a byte 02 with a response buffer for the status word alone): a strict card reads it.
        if (n == length + 6 && c[n - 1] != 0) capacity = c[n - 1];
    }
    const std::size_t extended = n > 7 ? (std::size_t(c[5]) << 8 | c[6]) : 0;
    if (!valid && n > 7 && n == extended + 8) {
        valid = extendedBody = true;
        length = extended;
        body = c + 7;
    }
    if (!valid && n >= 7 && n == std::size_t(c[4]) + 7) {
        valid = true;
        length = c[4];
        body = c + 5;
        capacity = capacityFor(std::uint64_t(c[n - 2]) << 8 | c[n - 1]);
    }
    if (!valid && n > 7 && c[4] == 0 && n == extended + 9) {
        valid = extendedBody = true;
        length = extended;
        body = c + 7;
        capacity = capacityFor(std::uint64_t(c[n - 2]) << 8 | c[n - 1]);
    }
    if (!valid) return command;
    if (responseSize == 0) capacity = 0;
    return encodeIso(c, body, length, expectedOf(length, capacity), extendedBody);
}

std::uint32_t ExchangeContext::exchange(void* record) noexcept {
    ++calls;
    try {
        if (!record) {
            lastError = "null APDU record";
            return failureCode;
        }
        std::uint8_t header[4];
        std::memcpy(header, record, 4);
        const std::uint64_t lc = peekU64(record, apduRecord::kLc);
        const auto* data = static_cast<const std::uint8_t*>(peekPtr(record, apduRecord::kData));
        const std::uint64_t capacity = peekU64(record, apduRecord::kCapacity);
        auto* response = static_cast<std::uint8_t*>(const_cast<void*>(peekPtr(record, apduRecord::kResponse)));
        if (lc > kMostCommandData || (lc > 0 && !data)) {
            lastError = "command data length " + std::to_string(lc) + (data ? " too large" : " with no data");
            return failureCode;
        }
        if (!transport) {
            lastError = "no transport";
            return failureCode;
        }
        lastCommand = transport->commandForm() == CommandForm::Iso ? buildIsoCommand(header, lc, data, capacity)
                                                                   : buildCommand(header, lc, data, capacity);

        bytes answer;
        try {
            answer = transport->transmit(lastCommand);
        } catch (const TransportError& error) {
            lastError = error.what();
            return error.code() ? error.code() : failureCode;
        }
        if (answer.size() < 2) {
            lastError = "answer of " + std::to_string(answer.size()) + " bytes has no status word";
            return failureCode;
        }
        const std::uint64_t dataLength = answer.size() - 2;
        const std::uint64_t copied = response ? std::min(dataLength, capacity) : 0;
        if (copied) std::memcpy(response, answer.data(), static_cast<std::size_t>(copied));
        const std::uint64_t stored = dataLength;  // the full length, even when it exceeds the capacity
        std::memcpy(static_cast<char*>(record) + apduRecord::kCapacity, &stored, sizeof stored);
        static_cast<std::uint8_t*>(record)[apduRecord::kSw1] = answer[answer.size() - 2];
        static_cast<std::uint8_t*>(record)[apduRecord::kSw2] = answer.back();
        return 0;
    } catch (const std::exception& error) {
        lastError = error.what();
        return failureCode;
    } catch (...) {
        lastError = "unknown exception";
        return failureCode;
    }
}

}  // namespace zvhost

extern "C" std::uint32_t zvhost_transmit(void* exchangeContext, void* apduRecord) {
    auto* context = static_cast<zvhost::ExchangeContext*>(exchangeContext);
    if (!context) context = zvhost::nullExchangeFallback;
    if (!context) return zvhost::kDefaultTransmitFailure;
    return context->exchange(apduRecord);
}
