#pragma once
// The PRO card OS as an applet over the ISO card base: its instruction table, its own
// instructions (GET DATA objects, directory listing, start-of-session command, PIN-key
// authentication and change), its templates and its fresh-token set-up.
#include <cstdint>
#include <string>

#include "sim/iso_applet.h"
#include "sim/pro/pro_model.h"
#include "sim/pro/pro_templates.h"

namespace zvsim {

constexpr std::size_t kProSerialLength = 6;
// Listing entries that fit in one 256-byte answer.
constexpr std::size_t kProMostListingEntries = 256 / ProFileSystem::kListingEntrySize;

// A fresh card's user PIN: reference 01 (and, on a FIPS card, the user group 11/12/13), 10 of 10 tries.
// The secondary FIPS group 1A/1B/1C starts without keys.
constexpr const char* kProDefaultUserPin = "12345678";

struct ProCardOptions {
    bytes serial = {0x00, 0x00, 0x10, 0x20, 0x30, 0x40};  // the token identifier, 6 bytes
    // A card in FIPS mode also has the directory 6666/5000 with its PIN information file 000F,
    // its label 0002 and the six FIPS PIN objects; the module's relative paths then live there.
    bool fips = false;
    // First byte of GET DATA 01 83; 0x10 asks the module for the command 80 10 00 00 at start.
    std::uint8_t modeByte = 0x00;
    // Entries of one 80 16 answer (1 to kProMostListingEntries); the 256-byte answer bounds it too.
    std::size_t listingPageEntries = kProMostListingEntries;
    // Body colour in the PRO configuration record (reader control).
    std::uint8_t color = 0x00;
};

class ProApplet : public IsoApplet {
public:
    ProApplet(ProModel model, ProCardOptions options);

    ProModel model() const { return model_; }
    const ProCardOptions& options() const { return options_; }
    ProCardOptions& options() { return options_; }
    ProFileSystem& fileSystem() { return static_cast<ProFileSystem&>(IsoApplet::fileSystem()); }
    const ProFileSystem& fileSystem() const { return static_cast<const ProFileSystem&>(IsoApplet::fileSystem()); }

    // GET DATA 01 81: bytes 0-9 identify the product, bytes 10-15 are the serial.
    bytes serialAnswer() const;

    // Stores the key that the PIN text derives for the object, as the module derives it, and
    // refills its tries. Plain card: the MD5-based key. FIPS card: PKCS #12 keys with the salt of
    // 6666/5000/000F; for a user object (11 or 1A) the whole group is set: the user object and the
    // signature object (+2) get key id 1, the encryption object (+1) key id 3; an encryption object
    // alone gets id 3, any other object id 1. Throws std::invalid_argument for an unknown reference.
    void setPin(std::uint8_t reference, const std::string& pin);
    // The 8-byte PRO configuration record: flags (01 = FIPS), body colour, six zero bytes.
    bytes configuration() const;

    // Lays an RSA key pair and its certificate (or the certificate alone) below the key base
    // directory: 3F00/6666/0220, or 3F00/6666/5000/0220 on a FIPS card (pro_keys.cpp).
    PlacedKeyPair addKeyPair(const KeyPairRequest& request);
    IsoPath keyBaseDirectory() const;

protected:
    bytes fci(const IsoFile& file) const override { return fileSystem().fci(file); }
    FileSpec parseTemplate(const bytes& fileTemplate) const override {
        return fileSystem().parseTemplate(fileTemplate);
    }
    // Selecting the MF is the logout.
    void selected(const IsoFile& file) override;

private:
    // The fresh token's files and PIN objects (pro_personalise.cpp).
    void personalise();
    void setKey(std::uint8_t reference, std::uint8_t id, const std::string& pin);
    PinObject& pinObject(std::uint8_t reference);
    bytes fipsSalt() const;

    bytes getData(const Apdu& command);
    bytes listDirectory(const Apdu& command);
    bytes activate(const Apdu& command);
    bytes externalAuthenticate(const Apdu& command);
    bytes changeKey(const Apdu& command);
    bytes protectedChangeKey(const Apdu& command);
    bytes performSecurityOperation(const Apdu& command);

    ProModel model_;
    ProCardOptions options_;
};

}  // namespace zvsim
