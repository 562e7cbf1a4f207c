#include "tools/pin_entry.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <termios.h>
#include <unistd.h>

#include <stdexcept>

namespace zvtool {

namespace {

// The longest PIN line accepted; a PIN has at most 64 characters.
constexpr std::size_t kMostLine = 256;

}  // namespace

Secret::Secret(Secret&& other) noexcept : value_(std::move(other.value_)) { other.wipe(); }

Secret& Secret::operator=(Secret&& other) noexcept {
  if (this != &other) {
    wipe();
    value_ = std::move(other.value_);
    other.wipe();
  }
  return *this;
}

void Secret::wipe() {
  if (!value_.empty()) OPENSSL_cleanse(value_.data(), value_.size());
  value_.clear();
}

Secret PinSource::readLine(std::FILE* from) {
  std::string buffer;
  buffer.reserve(kMostLine);  // no reallocation, so no copy of the PIN is left behind
  int c;
  bool any = false;
  while ((c = std::fgetc(from)) != EOF) {
    any = true;
    if (c == '\n') break;
    if (buffer.size() == kMostLine) {
      OPENSSL_cleanse(buffer.data(), buffer.size());
      throw std::runtime_error("the PIN line is too long");
    }
    buffer.push_back(static_cast<char>(c));
  }
  if (!buffer.empty() && buffer.back() == '\r') buffer.pop_back();
  Secret line(std::move(buffer));
  if (!any) throw std::runtime_error("no PIN: the input ended");
  if (line.empty()) throw std::runtime_error("no PIN: the line is empty");
  return line;
}

Secret PinSource::readTerminal(const std::string& prompt) {
  const int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("no terminal to read the PIN from; give it on standard input with --pin-stdin");
  std::FILE* terminal = ::fdopen(fd, "r+");
  if (!terminal) {
    ::close(fd);
    throw std::runtime_error("cannot open the terminal");
  }
  termios saved{};
  const bool haveTermios = ::tcgetattr(fd, &saved) == 0;
  if (haveTermios) {
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);
    quiet.c_lflag |= ICANON;
    ::tcsetattr(fd, TCSAFLUSH, &quiet);
  }
  std::fprintf(terminal, "%s", prompt.c_str());
  std::fflush(terminal);
  Secret pin;
  try {
    pin = readLine(terminal);
  } catch (...) {
    if (haveTermios) ::tcsetattr(fd, TCSAFLUSH, &saved);
    std::fprintf(terminal, "\n");
    std::fclose(terminal);
    throw;
  }
  if (haveTermios) ::tcsetattr(fd, TCSAFLUSH, &saved);
  std::fprintf(terminal, "\n");
  std::fclose(terminal);
  return pin;
}

Secret PinSource::read(const std::string& prompt) { return fromStream_ ? readLine(in_) : readTerminal(prompt); }

Secret PinSource::readNew(const std::string& prompt) {
  if (fromStream_) return readLine(in_);
  Secret first = readTerminal(prompt);
  Secret again = readTerminal("Repeat the new PIN: ");
  if (first.value() != again.value()) throw std::runtime_error("the two new PINs differ");
  return first;
}

}  // namespace zvtool
