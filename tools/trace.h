#pragma once
// The APDU trace of -v: every exchange with its command, answer, status word and time, with the
// bytes that carry a PIN or key material replaced by a note of their length.
#include <chrono>
#include <cstdio>
#include <string>

#include "host/transport.h"

namespace zvtool {

using zvhost::bytes;

// Whether the data field of a command carries a PIN or key material: plain PIN commands
// (VERIFY and the families' login commands), PIN and PIN-key changes, authentication
// cryptograms, and every command under secure messaging.
bool commandDataIsSecret(const bytes& command);
// Whether the answer's data is a cryptogram (INTERNAL AUTHENTICATE).
bool responseDataIsSecret(const bytes& command);

// The command in hexadecimal, its data field replaced by "[n bytes redacted]" where it is secret.
std::string redactCommand(const bytes& command);
// The answer's data in hexadecimal (redacted where secret), without the status word.
std::string redactResponseData(const bytes& command, const bytes& response);

// One exchange as the trace prints it:
//   > 00 A4 08 00 02 66 66 00
//   < 6F 1C ... SW 90 00 (312 us)
std::string formatExchange(const bytes& command, const bytes& response, std::chrono::microseconds elapsed);

// Passes every exchange to another transport and prints it to a stream as it happens.
class TracingTransport : public zvhost::ITransport {
 public:
  TracingTransport(zvhost::ITransport& inner, std::FILE* out) : inner_(inner), out_(out) {}
  bytes transmit(const bytes& command) override;
  bytes atr() const override { return inner_.atr(); }

  // A line that says which host operation the next exchanges serve.
  void note(const std::string& text);

 private:
  zvhost::ITransport& inner_;
  std::FILE* out_;
};

}  // namespace zvtool
