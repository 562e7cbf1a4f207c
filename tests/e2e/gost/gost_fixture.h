#pragma once
// What the GOST end-to-end tests share: the applet's commands as the host's APDU record carries
// them, the GOST applet of a virtual token, and the card's objects seen as the files and folders
// the module keeps in them (path attribute 8000F11E, size 00000161, data 00000011, the data
// object of a private file in 8000BADA).
#include <optional>
#include <string>

#include "family_fixture.h"
#include "sim/gost/gost_applet.h"

namespace e2e {

namespace gost {
constexpr std::uint32_t kPathAttribute = 0x8000F11E;
constexpr std::uint32_t kSizeAttribute = 0x00000161;
constexpr std::uint32_t kDataAttribute = 0x00000011;
constexpr std::uint32_t kDataObjectAttribute = 0x8000BADA;

const std::string kSelect = "00 A4 04 00 0A A0 00 00 04 48 01 01 01 06 02";
const std::string kStatus = "80 15 10 00 00";
const std::string kListObjects = "80 12 10 00 00";
const std::string kNewObject = "80 12 20 00 01 04";
const std::string kLogout = "80 15 20 00 02";
// The login command of the user PIN (index 01) with this PIN text.
std::string login(const std::string& pin);
// The change command: index 01, both lengths, the old and the new PIN.
std::string change(const std::string& oldPin, const std::string& newPin);
}  // namespace gost

// The token's GOST applet; throws when it has none.
zvsim::GostApplet& gostOf(const zvsim::Token& token);
// A file is the object whose path attribute names the path; a folder exists while a file lies
// below it (3F00 always). Access: the private flag.
std::optional<FamilyTraits::CardFile> gostCardFile(const zvsim::Token& token, const zvsim::IsoPath& path);
// Adds a public file object with this path and data, as the module writes one (a test's token
// that already holds containers).
void addGostFile(zvsim::GostApplet& applet, const zvsim::IsoPath& path, const bytes& data);

// Hexadecimal text of a string's bytes.
std::string hexOf(const std::string& text);

}  // namespace e2e
