#include "tools/trace.h"

#include <optional>

#include "sim/apdu.h"

namespace zvtool {

namespace {

std::string hexOf(bytes::const_iterator begin, bytes::const_iterator end) { return zvsim::toHex(bytes(begin, end)); }

std::string join(const std::string& left, const std::string& right) {
    if (left.empty()) return right;
    if (right.empty()) return left;
    return left + " " + right;
}

std::string redacted(std::size_t length) { return "[" + std::to_string(length) + " bytes redacted]"; }

std::string formatTime(std::chrono::microseconds elapsed) {
    const long long us = elapsed.count();
    if (us < 1000) return std::to_string(us) + " us";
    char text[32];
    std::snprintf(text, sizeof text, "%.3f ms", static_cast<double>(us) / 1000.0);
    return text;
}

}  // namespace

bool commandDataIsSecret(const bytes& command) {
    if (command.size() < 4) return false;
    const std::uint8_t cla = command[0], ins = command[1], p1 = command[2];
    // Secure messaging (the SM bits of the first interindustry class and of proprietary classes):
    // the cryptograms of protected PIN-key changes.
    if ((cla < 0x40 || cla >= 0x80) && (cla & 0x0C) != 0) return true;
    switch (ins) {
        case 0x20:  // VERIFY: a plain PIN (R2), a challenge response (Wardshell)
        case 0x21:  // VERIFY, BER-TLV form
        case 0x24:  // CHANGE REFERENCE DATA: new PIN or PIN key
        case 0x2C:  // RESET RETRY COUNTER: unblocking code and new PIN
        case 0x82:  // EXTERNAL AUTHENTICATE: the cryptogram made with the PIN key
        case 0x86:  // GENERAL AUTHENTICATE
        case 0x87:
        case 0x88:  // INTERNAL AUTHENTICATE
            return true;
        case 0x22:  // key authentication with a cryptogram (P1 03); other P1 values are plain MSE
            return p1 == 0x03;
        case 0xD4:  // R2 PIN change: the new PIN in plain
            return cla == 0x00;
        default: break;
    }
    if (cla & 0x80) {
        switch (ins) {
            case 0x0F:  // set PIN key (Java)
            case 0x10:  // login and PIN change with plain PINs (GOST, DataStore); challenge response (Zovev)
            case 0x11:  // challenge response (Java)
            case 0x18:  // set PIN key (Zovev)
                return true;
            default: break;
        }
    }
    return false;
}

bool responseDataIsSecret(const bytes& command) {
    if (command.size() < 4) return false;
    const std::uint8_t cla = command[0], ins = command[1], p1 = command[2], p2 = command[3];
    if (ins == 0x86 || ins == 0x87 || ins == 0x88) return true;
    // PERFORM SECURITY OPERATION (the deciphered plaintext), and the Java and Zovev decipher.
    if (ins == 0x2A) return true;
    return (cla & 0x80) && (ins == 0x0C || ins == 0x19) && p1 == 0x03 && p2 == 0x31;
}

bool commandCarriesFileData(const bytes& command) {
    if (command.size() < 4) return false;
    const std::uint8_t ins = command[1];
    return ins == 0xD0 || ins == 0xD1 || ins == 0xD6 || ins == 0xD7;
}

bool responseCarriesFileData(const bytes& command) {
    if (command.size() < 4) return false;
    const std::uint8_t ins = command[1];
    return ins == 0xB0 || ins == 0xB1;
}

namespace {

bool isSelect(const bytes& command) { return command.size() >= 4 && command[1] == 0xA4; }

bool hideCommandData(const bytes& command, FileDataInTrace shown, bool fileData) {
    if (shown == FileDataInTrace::Shown) return false;
    return commandCarriesFileData(command) || (fileData && !isSelect(command));
}

bool hideResponseData(const bytes& command, FileDataInTrace shown, bool fileData) {
    if (shown == FileDataInTrace::Shown) return false;
    return responseCarriesFileData(command) || (fileData && !isSelect(command));
}

}  // namespace

std::string redactCommand(const bytes& command, FileDataInTrace shown, bool fileData) {
    const bool secret = commandDataIsSecret(command);
    if (command.size() <= 5 || (!secret && !hideCommandData(command, shown, fileData))) return zvsim::toHex(command);
    const auto redacted = [secret](std::size_t length) {
        return secret ? "[" + std::to_string(length) + " bytes redacted]" : "[" + std::to_string(length) + " bytes]";
    };
    const std::optional<zvsim::Apdu> apdu = zvsim::Apdu::parse(command);
    if (!apdu || apdu->data.empty())  // not a frame we can split: keep only the header
        return join(hexOf(command.begin(), command.begin() + 4), redacted(command.size() - 4));
    const std::size_t dataStart = apdu->extended ? 7 : 5;
    const std::size_t dataEnd = dataStart + apdu->data.size();
    return join(join(hexOf(command.begin(), command.begin() + dataStart), redacted(apdu->data.size())),
                hexOf(command.begin() + dataEnd, command.end()));
}

std::string redactResponseData(const bytes& command, const bytes& response, FileDataInTrace shown, bool fileData) {
    if (response.size() <= 2) return {};
    const std::size_t dataLength = response.size() - 2;
    if (responseDataIsSecret(command)) return redacted(dataLength);
    if (hideResponseData(command, shown, fileData)) return "[" + std::to_string(dataLength) + " bytes]";
    return hexOf(response.begin(), response.begin() + static_cast<long>(dataLength));
}

std::string formatExchange(const bytes& command, const bytes& response, std::chrono::microseconds elapsed,
                           bool withTime, FileDataInTrace shown, bool fileData) {
    std::string text = "> " + redactCommand(command, shown, fileData) + "\n< ";
    if (response.size() < 2) {
        text += "no answer (" + std::to_string(response.size()) + " bytes)";
    } else {
        text += join(redactResponseData(command, response, shown, fileData),
                     "SW " + hexOf(response.end() - 2, response.end()));
    }
    return withTime ? text + " (" + formatTime(elapsed) + ")" : text;
}

bytes TracingTransport::transmit(const bytes& command) {
    const auto start = std::chrono::steady_clock::now();
    bytes response;
    ++exchanges_;
    lastFailure_ = 0;
    try {
        response = inner_.transmit(command);
    } catch (const std::exception& error) {
        lastStatus_ = 0;
        const auto* transportError = dynamic_cast<const zvhost::TransportError*>(&error);
        lastFailure_ = transportError && transportError->code() ? transportError->code() : 0xFFFFFFFFu;
        if (!out_) throw;
        const auto elapsed =
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
        write("> " + redactCommand(command, shown_, fileData_) + "\n< transmission failed: " + error.what() +
              (withTime_ ? " (" + formatTime(elapsed) + ")" : "") + "\n");
        throw;
    }
    lastStatus_ =
        response.size() >= 2 ? static_cast<unsigned>(response[response.size() - 2] << 8 | response.back()) : 0;
    if (!out_) return response;
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
    write(formatExchange(command, response, elapsed, withTime_, shown_, fileData_) + "\n");
    return response;
}

bool cardIsGone(std::uint32_t transportCode) {
    switch (transportCode) {
        case 0x8010000C:  // SCARD_E_NO_SMARTCARD
        case 0x80100017:  // SCARD_E_READER_UNAVAILABLE
        case 0x80100067:  // SCARD_W_UNPOWERED_CARD
        case 0x80100069:  // SCARD_W_REMOVED_CARD
            return true;
        default: return false;
    }
}

void TracingTransport::note(const std::string& text) {
    if (out_) write("# " + text + "\n");
}

void TracingTransport::write(const std::string& text) {
    std::fputs(text.c_str(), out_);
    if (std::fflush(out_) == 0 && !std::ferror(out_)) return;
    // The trace's reader went away (a closed pipe) or its file cannot grow: the trace stops here,
    // the exchanges go on.
    std::clearerr(out_);
    out_ = nullptr;
    cut_ = true;
}

}  // namespace zvtool
