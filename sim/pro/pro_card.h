#pragma once
// The virtual PRO token: a token whose ATR is a PRO model's reference ATR and whose only applet,
// present by ATR, is the PRO card OS. Tests reach the card's state through the hooks below.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "sim/pro/pro_fs.h"
#include "sim/pro/pro_model.h"
#include "sim/pro/pro_pin.h"
#include "sim/token.h"

namespace zvsim {

constexpr std::size_t kProSerialLength = 6;
// Listing entries that fit in one 256-byte answer.
constexpr std::size_t kProMostListingEntries = 256 / ProFileSystem::kListingEntrySize;

// A fresh card's user PIN: reference 01 (and, on a FIPS card, the user group 11/12/13), 10 of 10 tries.
// The secondary FIPS group 1A/1B/1C starts without keys.
constexpr const char* kProDefaultUserPin = "12345678";

// Reader control: the code the module uses and the request for the PRO configuration record.
constexpr std::uint32_t kProControlCode = 0x9C41264C;
inline const bytes kProReadConfiguration = {0x01, 0x00, 0x00, 0x00, 0xC0, 0xAA, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00};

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

// The PRO card OS: one INS table over the file system and the security state.
class ProApplet : public TableApplet {
 public:
  ProApplet(ProModel model, ProCardOptions options);
  void reset() override;

  ProModel model() const { return model_; }
  const ProCardOptions& options() const { return options_; }
  ProCardOptions& options() { return options_; }
  ProFileSystem& fileSystem() { return fileSystem_; }
  const ProFileSystem& fileSystem() const { return fileSystem_; }
  ProSecurity& security() { return security_; }
  const ProSecurity& security() const { return security_; }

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

 private:
  void personalise();
  bytes select(const Apdu& command);
  bytes readBinary(const Apdu& command);
  bytes updateBinary(const Apdu& command);
  bytes createFile(const Apdu& command);
  bytes deleteFile(const Apdu& command);
  bytes getData(const Apdu& command);
  bytes getChallenge(const Apdu& command);
  bytes listDirectory(const Apdu& command);
  bytes activate(const Apdu& command);
  bytes externalAuthenticate(const Apdu& command);
  bytes changeKey(const Apdu& command);
  bytes protectedChangeKey(const Apdu& command);
  void setKey(std::uint8_t reference, std::uint8_t id, const std::string& pin);
  ProPinObject& pinObject(std::uint8_t reference);
  bytes fipsSalt() const;

  ProModel model_;
  ProCardOptions options_;
  ProSecurity security_;
  ProFileSystem fileSystem_;
};

class ProCard : public Token {
 public:
  explicit ProCard(ProModel model, ProCardOptions options = {});

  // Empty (no status word: a transmission failure for the harness) while the card does not answer.
  bytes transmit(const bytes& apdu) override;

  ProModel model() const { return applet_->model(); }
  ProApplet& applet() { return *applet_; }
  const ProApplet& applet() const { return *applet_; }
  ProFileSystem& fileSystem() { return applet_->fileSystem(); }
  const ProFileSystem& fileSystem() const { return applet_->fileSystem(); }
  ProSecurity& security() { return applet_->security(); }
  const ProSecurity& security() const { return applet_->security(); }

  // Reader control. Code kProControlCode with kProReadConfiguration answers the configuration
  // record; any other request, or a card that does not answer, gives an empty answer.
  bytes control(std::uint32_t code, const bytes& in) const;

  // --- test hooks ---
  void setPin(std::uint8_t reference, const std::string& pin) { applet_->setPin(reference, pin); }
  // Puts the card into the state "PIN <reference> verified" (or not) without a PIN command.
  void setVerified(std::uint8_t pinReference, bool verified) { security().setVerified(pinReference, verified); }
  bool verified(std::uint8_t pinReference) const { return security().verified(pinReference); }
  // Throws std::invalid_argument unless the serial has kProSerialLength bytes.
  void setSerial(const bytes& serial);
  const bytes& serial() const { return applet_->options().serial; }
  void setModeByte(std::uint8_t modeByte) { applet_->options().modeByte = modeByte; }
  void setListingPageEntries(std::size_t entries);
  std::uint32_t memoryTotal() const { return fileSystem().memoryTotal(); }
  std::uint32_t memoryFree() const { return fileSystem().memoryFree(); }
  std::uint32_t memoryUsed() const { return fileSystem().memoryUsed(); }
  void setMemoryTotal(std::uint32_t total) { fileSystem().setMemoryTotal(total); }
  // Makes exactly this much memory free (the total becomes used + free).
  void setMemoryFree(std::uint32_t free);
  // Files by absolute path (beginning with 3F00); nothing or false when there is no such file.
  const ProFile* file(const ProPath& absolutePath) const { return fileSystem().find(absolutePath); }
  std::optional<bytes> fileContent(const ProPath& absolutePath) const;
  // Overwrites EF bytes at offset without access checks; false when not an EF or out of bounds.
  bool setFileContent(const ProPath& absolutePath, std::size_t offset, const bytes& data);
  // A card that stops answering is what a removed token looks like to the host.
  void setAnswering(bool answering) { answering_ = answering; }
  bool answering() const { return answering_; }

 private:
  ProApplet* applet_;
  bool answering_ = true;
};

}  // namespace zvsim
