#include "host/exchange.h"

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
        lastCommand = buildCommand(header, lc, data, capacity);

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
