#pragma once
// A scripted card for token-library unit tests: answers commands from a list, checks that each
// command is the one expected, and records every exchange. Reader control can be overridden.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "token/vuvozez.h"

namespace zvtest {

using vuvozez::bytes;

// "00 A4 00 00" (spaces optional) to bytes.
inline bytes hex(const std::string& text) {
    bytes out;
    int high = -1;
    for (char c : text) {
        if (std::isspace(static_cast<unsigned char>(c))) continue;
        const int digit = std::isdigit(static_cast<unsigned char>(c))
                              ? c - '0'
                              : std::toupper(static_cast<unsigned char>(c)) - 'A' + 10;
        if (high < 0) {
            high = digit;
        } else {
            out.push_back(static_cast<unsigned char>(high * 16 + digit));
            high = -1;
        }
    }
    return out;
}

inline std::string hexOf(const bytes& data) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (std::size_t i = 0; i < data.size(); ++i) {
        if (i) out.push_back(' ');
        out.push_back(digits[data[i] >> 4]);
        out.push_back(digits[data[i] & 0xF]);
    }
    return out;
}

// The code of the library exception that f raises, 0 when it returns.
inline std::uint64_t codeOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const vuvozez::CAException& e) {
        return e.rawCode();
    }
    return 0;
}

class ScriptedSender : public vuvozez::ISender {
public:
    struct Exchange {
        bytes command;
        std::size_t capacity;  // the response buffer size the caller offered
        bytes answer;
    };

    explicit ScriptedSender(bytes atr = {}) : atr_(std::move(atr)) {}

    // Expect exactly this command; answer with data followed by SW1 SW2.
    ScriptedSender& expect(const std::string& command, const std::string& answer) {
        return expect(hex(command), hex(answer));
    }
    ScriptedSender& expect(bytes command, bytes answer) {
        script_.push_back(Step{std::move(command), false, std::move(answer), false, 0});
        return *this;
    }
    // Expect a command that begins with these bytes (random payloads).
    ScriptedSender& expectPrefix(const std::string& prefix, const std::string& answer) {
        script_.push_back(Step{hex(prefix), true, hex(answer), false, 0});
        return *this;
    }
    // Expect this command and fail the transmission with a host code (a plain CAException).
    ScriptedSender& expectTransmitFailure(const std::string& command, std::uint64_t code) {
        script_.push_back(Step{hex(command), false, {}, true, code});
        return *this;
    }

    void send(const bytes& command, bytes& response) override {
        exchanges.push_back(Exchange{command, response.size(), {}});
        bytes answer;
        if (!script_.empty()) {
            const Step step = script_.front();
            script_.pop_front();
            const bool matches = step.prefix ? command.size() >= step.command.size() &&
                                                   std::equal(step.command.begin(), step.command.end(), command.begin())
                                             : command == step.command;
            if (!matches) {
                ADD_FAILURE() << "expected " << hexOf(step.command) << (step.prefix ? " ..." : "") << "\n     got "
                              << hexOf(command);
                vuvozez::RaisePlain(0xDEAD);
            }
            if (step.fail) vuvozez::RaisePlain(step.failCode);
            answer = step.answer;
        } else if (responder) {
            answer = responder(command);
        } else {
            ADD_FAILURE() << "unexpected command " << hexOf(command);
            vuvozez::RaisePlain(0xDEAD);
        }
        exchanges.back().answer = answer;
        // As the module's sender: more data than the buffer holds with the status word is 0x6281.
        if (answer.size() < 2 || response.size() < 2 || answer.size() > response.size()) vuvozez::RaisePlain(0x6281);
        response = answer;
    }

    bytes atr() override { return atr_; }

    void control(unsigned int code, const bytes& in, bytes& out) override {
        controls.push_back({code, in});
        if (onControl) {
            onControl(code, in, out);
            return;
        }
        ISender::control(code, in, out);
    }

    std::vector<bytes> commands() const {
        std::vector<bytes> out;
        for (const Exchange& e : exchanges) out.push_back(e.command);
        return out;
    }
    std::vector<std::string> commandsHex() const {
        std::vector<std::string> out;
        for (const Exchange& e : exchanges) out.push_back(hexOf(e.command));
        return out;
    }
    // Commands of the script not asked for yet.
    std::size_t pending() const { return script_.size(); }

    std::vector<Exchange> exchanges;
    std::vector<std::pair<unsigned int, bytes>> controls;
    // Reader control; when unset the base ISender::control raises 0xFACE.
    std::function<void(unsigned int, const bytes&, bytes&)> onControl;
    // Answers commands once the script is exhausted; when unset such commands fail the test.
    std::function<bytes(const bytes&)> responder;

private:
    struct Step {
        bytes command;
        bool prefix;
        bytes answer;
        bool fail;
        std::uint64_t failCode;
    };
    bytes atr_;
    std::deque<Step> script_;
};

// An applet whose components a test chooses.
class TestApplet : public vuvozez::IApplet {
public:
    explicit TestApplet(vuvozez::ISender* sender) { sender_ = sender; }
    using IApplet::setCrypto;
    using IApplet::setError;
    using IApplet::setFs;
    using IApplet::setInfo;
    using IApplet::setLabel;
    using IApplet::setPack;
    using IApplet::setPin;
};

// An information component with a chosen FIPS answer that counts its calls.
class FixedFipsInfo : public vuvozez::IAppInfo {
public:
    explicit FixedFipsInfo(bool fips) : fips(fips) {}
    bool isFips() override {
        ++calls;
        if (failuresLeft > 0) {
            --failuresLeft;
            vuvozez::ExternalRaise(0x6F00, L"test", __LINE__);
        }
        return fips;
    }
    bool fips;
    int calls = 0;
    int failuresLeft = 0;
};

}  // namespace zvtest
