#pragma once
// The virtual PRO token: a token whose ATR is a PRO model's reference ATR and whose only applet,
// present by ATR, is the PRO card OS. Tests reach the card's state through the hooks below.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "sim/pro/pro_applet.h"
#include "sim/token.h"

namespace zvsim {

// Reader control: the code the module uses and the request for the PRO configuration record.
constexpr std::uint32_t kProControlCode = 0x9C41264C;
inline const bytes kProReadConfiguration = {0x01, 0x00, 0x00, 0x00, 0xC0, 0xAA, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00};

class ProCard : public Token {
public:
    explicit ProCard(ProModel model, ProCardOptions options = {});

    ProModel model() const { return applet_->model(); }
    ProApplet& applet() { return *applet_; }
    const ProApplet& applet() const { return *applet_; }
    ProFileSystem& fileSystem() { return applet_->fileSystem(); }
    const ProFileSystem& fileSystem() const { return applet_->fileSystem(); }
    SecurityState& security() { return applet_->security(); }
    const SecurityState& security() const { return applet_->security(); }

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
    const IsoFile* file(const IsoPath& absolutePath) const { return fileSystem().find(absolutePath); }
    std::optional<bytes> fileContent(const IsoPath& absolutePath) const;
    // Overwrites EF bytes at offset without access checks; false when not an EF or out of bounds.
    bool setFileContent(const IsoPath& absolutePath, std::size_t offset, const bytes& data);

protected:
    // A PRO card may host applets selected by AID: a command the selected applet has no instruction
    // for, or a file selection in the card OS's own form (P2 00), belongs to the PRO card OS, which
    // becomes current again.
    bytes route(const Apdu& command) override;

private:
    ProApplet* applet_;
};

}  // namespace zvsim
