#pragma once
// What stands behind the host's APDU transmit callback: a card that takes a whole command APDU
// and answers data followed by SW1 SW2.
#include <chrono>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "sim/virtual_card.h"

namespace zvhost {

using zvsim::bytes;
using zvsim::hex;
using zvsim::toHex;

// How the host writes the module's APDU record as a command APDU (transmit_callback.h).
enum class CommandForm {
    // The record's own form, which tests compare: an Le only for a capacity of 1 to 255, or for a
    // command without data (buildCommand).
    Record,
    // Strict ISO/IEC 7816-4 for a real card: an Le on every command that has room for an answer,
    // short or extended as the capacity needs (buildIsoCommand).
    Iso,
};

class ITransport {
public:
    virtual ~ITransport() = default;
    // Throws TransportError (or any exception) when the exchange cannot be made.
    virtual bytes transmit(const bytes& command) = 0;
    // The ATR of the card behind the transport, empty where there is none.
    virtual bytes atr() const { return {}; }
    // The form the card behind the transport takes its commands in.
    virtual CommandForm commandForm() const { return CommandForm::Record; }
};

// A failed exchange. A code of 0 means "the exchange context's failure code".
class TransportError : public std::runtime_error {
public:
    explicit TransportError(const std::string& what, std::uint32_t code = 0) : std::runtime_error(what), code_(code) {}
    std::uint32_t code() const { return code_; }

private:
    std::uint32_t code_;
};

struct Exchange {
    bytes command;
    bytes response;  // empty when the exchange failed
    bool failed = false;
    std::chrono::microseconds elapsed{0};
};

// A card that answers from a list: each step expects one command (exactly, or under a mask)
// and gives a canned answer, an answer computed from the command, or a transmission failure.
// A command that does not match, or one past the end of the list, is recorded as a fault and
// answered with mismatchAnswer (or fails, with failOnMismatch).
class ScriptedCard : public ITransport {
public:
    using Responder = std::function<bytes(const bytes& command)>;

    explicit ScriptedCard(bytes atr = {}) : atr_(std::move(atr)) {}

    ScriptedCard& expect(const bytes& command, const bytes& answer);
    // Hexadecimal shorthand: expect("00 A4 04 00 02 AA BB", "90 00").
    ScriptedCard& expect(const std::string& command, const std::string& answer);
    // Mask bytes select the command bits that must match; the mask is as long as the command.
    ScriptedCard& expectMasked(const bytes& command, const bytes& mask, const bytes& answer);
    ScriptedCard& expectThen(const bytes& command, Responder responder);
    ScriptedCard& expectFailure(const bytes& command, std::uint32_t code = 0);
    // The exchange with this index (0-based, counting every exchange) fails whatever the script says.
    void failAt(std::size_t exchangeIndex, std::uint32_t code = 0);

    bytes transmit(const bytes& command) override;
    bytes atr() const override { return atr_; }
    void setAtr(bytes atr) { atr_ = std::move(atr); }

    bytes mismatchAnswer = {0x6F, 0x00};
    bool failOnMismatch = false;

    const std::vector<Exchange>& exchanges() const { return exchanges_; }
    const std::vector<std::string>& faults() const { return faults_; }
    bool consumed() const { return next_ == steps_.size(); }
    std::size_t remaining() const { return steps_.size() - next_; }
    bool ok() const { return consumed() && faults_.empty(); }
    // The faults, the steps not reached and every exchange, for a test's failure message.
    std::string report() const;

private:
    struct Step {
        bytes command;
        bytes mask;
        bytes answer;
        Responder responder;
        bool fails = false;
        std::uint32_t failCode = 0;
    };
    bool matches(const Step& step, const bytes& command) const;

    bytes atr_;
    std::vector<Step> steps_;
    std::size_t next_ = 0;
    std::vector<Exchange> exchanges_;
    std::vector<std::string> faults_;
    std::vector<std::pair<std::size_t, std::uint32_t>> failures_;
};

// Passes every exchange to another transport and records it with its duration. A failed
// exchange is recorded and the failure passed on.
class RecordingTransport : public ITransport {
public:
    explicit RecordingTransport(ITransport& inner) : inner_(inner) {}
    bytes transmit(const bytes& command) override;
    bytes atr() const override { return inner_.atr(); }
    CommandForm commandForm() const override { return inner_.commandForm(); }

    const std::vector<Exchange>& exchanges() const { return exchanges_; }
    std::size_t apduCount() const { return exchanges_.size(); }
    std::size_t bytesSent() const { return bytesSent_; }
    std::size_t bytesReceived() const { return bytesReceived_; }
    void clear();

private:
    ITransport& inner_;
    std::vector<Exchange> exchanges_;
    std::size_t bytesSent_ = 0;
    std::size_t bytesReceived_ = 0;
};

// The frame a virtual card in process receives for a command in the record's form. The card
// follows ISO/IEC 7816-4 strictly and gives no data to a command without Le, but the record's form
// drops the Le of a command with data whose capacity was 256 or more (or 0): such a command reaches
// the card with the largest Le (extended, 00 00, its Lc extended too), so the card answers
// whatever it has, as the module's response buffer takes it. Every other command passes unchanged.
bytes withCapacityAsLe(const bytes& recordCommand);

// A virtual token in process: the record's form in, withCapacityAsLe to the card.
class VirtualTokenTransport : public ITransport {
public:
    explicit VirtualTokenTransport(zvsim::VirtualCard& card) : card_(card) {}
    bytes transmit(const bytes& command) override { return card_.transmit(withCapacityAsLe(command)); }
    bytes atr() const override { return card_.atr(); }
    zvsim::VirtualCard& card() const { return card_; }

private:
    zvsim::VirtualCard& card_;
};

}  // namespace zvhost
