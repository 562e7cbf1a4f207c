/*
 * Provides the transports that stand in for a card in tests. ScriptedCard checks each command
 * against an ordered list of steps, taking one step per exchange whether or not it matches, and
 * logs every exchange and fault so that report() can explain a failed test. RecordingTransport
 * passes exchanges to another transport, timing each one and counting bytes both ways.
 * withCapacityAsLe rewrites a record-form command that has data and no Le into the extended form
 * with Le 00 00 before a virtual card sees it.
 */
#include "host/transport.h"

#include <optional>
#include <sstream>

namespace zvhost {

ScriptedCard& ScriptedCard::expect(const bytes& command, const bytes& answer) {
    steps_.push_back({command, {}, answer, nullptr, false, 0});
    return *this;
}

ScriptedCard& ScriptedCard::expect(const std::string& command, const std::string& answer) {
    return expect(hex(command), hex(answer));
}

ScriptedCard& ScriptedCard::expectMasked(const bytes& command, const bytes& mask, const bytes& answer) {
    // The check comes before the push, so a mask of the wrong length adds no step.
    if (mask.size() != command.size()) throw std::invalid_argument("mask and command differ in length");
    steps_.push_back({command, mask, answer, nullptr, false, 0});
    return *this;
}

ScriptedCard& ScriptedCard::expectThen(const bytes& command, Responder responder) {
    steps_.push_back({command, {}, {}, std::move(responder), false, 0});
    return *this;
}

ScriptedCard& ScriptedCard::expectFailure(const bytes& command, std::uint32_t code) {
    steps_.push_back({command, {}, {}, nullptr, true, code});
    return *this;
}

// These failures are checked by exchange index after the step has been taken. A failure here still
// uses up its step, and it wins over whatever that step would answer.
void ScriptedCard::failAt(std::size_t exchangeIndex, std::uint32_t code) {
    failures_.emplace_back(exchangeIndex, code);
}

// Lengths must match even under a mask. An empty mask means an exact compare; a mask byte of 00
// lets that command byte be anything.
bool ScriptedCard::matches(const Step& step, const bytes& command) const {
    if (command.size() != step.command.size()) return false;
    if (step.mask.empty()) return command == step.command;
    for (std::size_t i = 0; i < command.size(); ++i)
        if ((command[i] & step.mask[i]) != (step.command[i] & step.mask[i])) return false;
    return true;
}

bytes ScriptedCard::transmit(const bytes& command) {
    const std::size_t index = exchanges_.size();
    // The exchange is logged before anything can throw, so failed and mismatched exchanges still
    // appear in report().
    exchanges_.push_back({command, {}, false, {}});
    Exchange& exchange = exchanges_.back();

    // A copy: a responder may add steps to the script while it runs.
    std::optional<Step> step;
    if (next_ < steps_.size()) {
        // next_ advances even on a mismatch, so one wrong command does not shift the rest of the
        // script onto later commands.
        const Step& expected = steps_[next_++];
        if (matches(expected, command))
            step = expected;
        else
            faults_.push_back("exchange " + std::to_string(index) + ": expected " + toHex(expected.command) + ", got " +
                              toHex(command));
    } else {
        faults_.push_back("exchange " + std::to_string(index) + ": past the end of the script: " + toHex(command));
    }

    for (const auto& failure : failures_) {
        if (failure.first == index) {
            exchange.failed = true;
            throw TransportError("scripted failure at exchange " + std::to_string(index), failure.second);
        }
    }
    if (!step) {
        // A mismatch or a command past the end of the script has already been logged as a fault;
        // this only decides whether it also fails.
        if (failOnMismatch) {
            exchange.failed = true;
            throw TransportError("command does not match the script");
        }
        exchange.response = mismatchAnswer;
    } else if (step->fails) {
        exchange.failed = true;
        throw TransportError("scripted failure at exchange " + std::to_string(index), step->failCode);
    } else {
        bytes response = step->responder ? step->responder(command) : step->answer;
        // The entry is written through its index rather than the earlier reference, which stays
        // correct even if exchanges_ grew while the responder ran.
        exchanges_[index].response = response;
        return response;
    }
    return exchange.response;
}

std::string ScriptedCard::report() const {
    std::ostringstream out;
    for (const std::string& fault : faults_) out << "fault: " << fault << '\n';
    // Steps from next_ onward were never offered a command.
    for (std::size_t i = next_; i < steps_.size(); ++i) out << "not reached: " << toHex(steps_[i].command) << '\n';
    for (std::size_t i = 0; i < exchanges_.size(); ++i)
        out << i << ": > " << toHex(exchanges_[i].command) << "\n   < "
            << (exchanges_[i].failed ? std::string("(failed)") : toHex(exchanges_[i].response)) << '\n';
    return out.str();
}

bytes RecordingTransport::transmit(const bytes& command) {
    // The exchange and its sent bytes are counted before the inner call, so a command whose
    // exchange throws is still recorded.
    exchanges_.push_back({command, {}, false, {}});
    bytesSent_ += command.size();
    const auto start = std::chrono::steady_clock::now();
    try {
        bytes response = inner_.transmit(command);
        Exchange& exchange = exchanges_.back();
        exchange.elapsed =
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
        exchange.response = response;
        bytesReceived_ += response.size();
        return response;
    } catch (...) {
        Exchange& exchange = exchanges_.back();
        exchange.elapsed =
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
        exchange.failed = true;
        throw;
    }
}

namespace {

// Where the data of a command with data and without Le (ISO/IEC 7816-3 case 3, short or extended)
// begins; nothing for any other case or a frame of no valid length form.
std::optional<std::size_t> caseThreeDataAt(const bytes& frame) {
    // Example: 00 D6 00 00 03 AA BB CC has size 8 = 5 + 3, so data starts at 5. A frame with a
    // trailing Le, such as size 5 + Lc + 1, matches neither form and gives nothing. A Lc byte of
    // 00 means a three-byte extended length, and an extended length of 0 is rejected.
    const std::size_t size = frame.size();
    if (size < 6) return std::nullopt;
    if (frame[4] != 0) return size == 5u + frame[4] ? std::optional<std::size_t>(5) : std::nullopt;
    if (size < 8) return std::nullopt;
    const std::size_t length = static_cast<std::size_t>(frame[5]) << 8 | frame[6];
    return length != 0 && size == 7 + length ? std::optional<std::size_t>(7) : std::nullopt;
}

}  // namespace

// Example: 00 D6 00 00 03 AA BB CC becomes 00 D6 00 00 00 00 03 AA BB CC 00 00. The short Lc is
// widened to extended because an extended Le requires an extended Lc.
bytes withCapacityAsLe(const bytes& recordCommand) {
    const std::optional<std::size_t> dataAt = caseThreeDataAt(recordCommand);
    if (!dataAt) return recordCommand;
    bytes frame(recordCommand.begin(), recordCommand.begin() + 4);
    const std::size_t length = recordCommand.size() - *dataAt;
    frame.insert(frame.end(), {0x00, static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)});
    frame.insert(frame.end(), recordCommand.begin() + static_cast<std::ptrdiff_t>(*dataAt), recordCommand.end());
    frame.insert(frame.end(), {0x00, 0x00});
    return frame;
}

// Only the log and the counters are reset; the inner transport is not touched.
void RecordingTransport::clear() {
    exchanges_.clear();
    bytesSent_ = bytesReceived_ = 0;
}

}  // namespace zvhost
