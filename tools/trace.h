#pragma once
// The APDU trace of -v: every exchange with its command, answer and status word (-vv: and its
// time), with the bytes that carry a PIN or key material replaced by a note of their length, and
// by default also the contents of container files.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

#include "host/transport.h"

namespace zvtool {

using zvhost::bytes;

// Whether the data field of a command carries a PIN or key material: plain PIN commands
// (VERIFY and the families' login commands), PIN and PIN-key changes, authentication
// cryptograms, and every command under secure messaging.
bool commandDataIsSecret(const bytes& command);
// Whether the answer's data is a cryptogram (INTERNAL AUTHENTICATE) or a deciphered plaintext
// (PERFORM SECURITY OPERATION, the Java and Zovev decipher).
bool responseDataIsSecret(const bytes& command);
// Whether the command writes file contents (UPDATE BINARY, WRITE BINARY) or the answer carries
// them (READ BINARY), by its instruction byte.
bool commandCarriesFileData(const bytes& command);
bool responseCarriesFileData(const bytes& command);

// What the trace hides besides PINs and keys: file contents of the ISO read and write commands,
// and while a host read or write runs, every data field but those of SELECT (a family may move
// file contents with commands of its own).
enum class FileDataInTrace { Hidden, Shown };

// The command in hexadecimal, its data field replaced by "[n bytes redacted]" where it is secret,
// or by "[n bytes]" where it is file data to hide (fileData: a host read or write is running).
std::string redactCommand(const bytes& command, FileDataInTrace shown = FileDataInTrace::Shown, bool fileData = false);
// The answer's data in hexadecimal (redacted where secret), without the status word.
std::string redactResponseData(const bytes& command, const bytes& response,
                               FileDataInTrace shown = FileDataInTrace::Shown, bool fileData = false);

// One exchange as the trace prints it:
//   > 00 A4 08 00 02 66 66 00
//   < 6F 1C ... SW 90 00 (312 us)
// The time only when withTime.
std::string formatExchange(const bytes& command, const bytes& response, std::chrono::microseconds elapsed,
                           bool withTime = true, FileDataInTrace shown = FileDataInTrace::Shown, bool fileData = false);

// Passes every exchange to another transport, remembers the last status word and the number of
// exchanges, and prints them to a stream as they happen when out is not null. A write to the
// stream that fails (its reader closed the pipe) stops the trace, not the exchanges.
class TracingTransport : public zvhost::ITransport {
public:
    TracingTransport(zvhost::ITransport& inner, std::FILE* out, bool withTime = false,
                     FileDataInTrace shown = FileDataInTrace::Hidden)
        : inner_(inner), out_(out), withTime_(withTime), shown_(shown) {}
    bytes transmit(const bytes& command) override;
    bytes atr() const override { return inner_.atr(); }
    zvhost::CommandForm commandForm() const override { return inner_.commandForm(); }

    // A line that says which host operation the next exchanges serve.
    void note(const std::string& text);
    // While true, the exchanges serve a host read or write of a container file.
    void setFileData(bool on) { fileData_ = on; }
    // SW1 SW2 of the last answer, 0 before any.
    unsigned lastStatus() const { return lastStatus_; }
    std::size_t exchanges() const { return exchanges_; }
    // Whether the trace stopped early because its stream could not be written.
    bool cut() const { return cut_; }
    // The transport's code of the last exchange when it failed (a PC/SC code), 0 when it was
    // answered.
    std::uint32_t lastFailure() const { return lastFailure_; }

private:
    void write(const std::string& text);

    zvhost::ITransport& inner_;
    std::FILE* out_;
    bool withTime_;
    FileDataInTrace shown_;
    bool fileData_ = false;
    unsigned lastStatus_ = 0;
    std::size_t exchanges_ = 0;
    bool cut_ = false;
    std::uint32_t lastFailure_ = 0;
};

// Whether a transport code says that there is no card to talk to: taken out of the reader,
// unpowered, or the reader itself gone (a virtual token whose serve stopped looks so).
bool cardIsGone(std::uint32_t transportCode);

}  // namespace zvtool
