#pragma once
// Buffers that hold PINs, keys and values derived from them: overwritten when released.

#include <string>
#include <utility>

#include "token/vuvozez.h"

namespace vuvozez {

// Overwrites a secret and empties it.
void wipe(bytes& secret);
void wipe(std::string& secret);

// Bytes wiped when they go out of scope.
struct SecretBytes : bytes {
    SecretBytes() = default;
    SecretBytes(const bytes& value) : bytes(value) {}
    // Takes the buffer over, so no unwiped copy is left behind.
    SecretBytes(bytes&& value) : bytes(std::move(value)) {}
    SecretBytes(std::size_t size, unsigned char fill) : bytes(size, fill) {}
    SecretBytes(const SecretBytes&) = default;
    SecretBytes& operator=(const SecretBytes&) = default;
    ~SecretBytes() { wipe(*this); }
};

// Text wiped when it goes out of scope.
struct SecretString : std::string {
    SecretString() = default;
    SecretString(const std::string& value) : std::string(value) {}
    SecretString(const char* text) : std::string(text) {}
    SecretString(const SecretString&) = default;
    SecretString& operator=(const SecretString&) = default;
    ~SecretString() { wipe(*this); }
};

}  // namespace vuvozez
