#pragma once
// The R2 card OS over the ISO card base: a file tree under 3F00 reached by its own commands,
// whose 16-bit fields (identifiers, sizes, offsets) travel low byte first. Files carry a read
// byte (0 or the user PIN) and the write byte 01; directories are free to create in. One user
// PIN (reference 01) that travels in plain. The card answers ISO status words plus its own
// 64 06 (directory not empty), 64 07 (no such file), 64 08 (file exists) and 64 16 (wrong PIN);
// the R2 token reverses the two bytes on the wire (r2_card.h). An answer longer than a short Le
// is refused with 6C xx, as the PRO card does.
#include <cstdint>
#include <string>

#include "sim/iso_applet.h"

namespace zvsim {

constexpr std::size_t kR2SerialLength = 4;
constexpr const char* kR2DefaultUserPin = "12345678";

namespace r2sw {
constexpr std::uint16_t kDirectoryNotEmpty = 0x6406;
constexpr std::uint16_t kNoSuchFile = 0x6407;
constexpr std::uint16_t kFileExists = 0x6408;
constexpr std::uint16_t kWrongPin = 0x6416;
}  // namespace r2sw

struct R2CardOptions {
    bytes serial = {0x52, 0x32, 0x10, 0x20};  // the token identifier
    std::uint32_t totalMemory = 0x8000;       // at most FFFF: the configuration gives it in two bytes
    std::uint8_t color = 0x02;
};

class R2Applet : public IsoApplet {
public:
    static constexpr std::uint8_t kUserPin = 0x01;
    static constexpr std::size_t kMinPinLength = 4;
    static constexpr std::size_t kMaxPinLength = 16;
    static constexpr std::size_t kConfigurationLength = 19;

    explicit R2Applet(R2CardOptions options = {});

    R2CardOptions& options() { return options_; }
    const R2CardOptions& options() const { return options_; }
    // Sets the user PIN's text and refills its tries.
    void setPin(const std::string& pin);
    // 0-3 identifier, 4-5 version, 6-7 total and 16-17 free memory (low byte first), 18 colour.
    bytes configuration() const;

protected:
    // The 8-byte select answer: identifier, kind (01 file, 02 directory), private flag, size.
    bytes fci(const IsoFile& file) const override;
    // The create data: kind, read byte, size, identifier.
    FileSpec parseTemplate(const bytes& fileTemplate) const override;

private:
    bytes selectPath(const Apdu& command);
    bytes create(const Apdu& command);
    bytes remove(const Apdu& command);
    bytes list(const Apdu& command);
    bytes read(const Apdu& command);
    bytes write(const Apdu& command);
    bytes login(const Apdu& command);
    bytes change(const Apdu& command);
    bytes logout(const Apdu& command);
    bytes readConfiguration(const Apdu& command);

    R2CardOptions options_;
};

}  // namespace zvsim
