#pragma once
// The Wardshell applet over the ISO card base: its instruction table (select by path and by DF
// name answering the FCP, the list command, create and delete of the selected file, PIN objects
// with their counters in the FCP, security status, challenge-response verification, key
// authentication, logout, the PIN change inside the secure channel, the key agreement and its
// close, the information commands), answers longer than a chunk handed out through 61 xx and
// GET RESPONSE, and the fresh token's files and PIN objects.
#include <cstdint>
#include <optional>
#include <string>

#include "sim/iso_applet.h"
#include "sim/wardshell/wardshell_file_system.h"
#include "sim/wardshell/wardshell_model.h"
#include "sim/wardshell/wardshell_secure_messaging.h"

namespace zvsim {

inline const bytes kWardshellAid = {0xA0, 0x00, 0x00, 0x01, 0x64, 0x4B, 0x41, 0x5A, 0x45, 0x4E, 0x00, 0x01};
constexpr std::size_t kWardshellSerialLength = 8;
constexpr const char* kWardshellDefaultUserPin = "12345678";
constexpr const char* kWardshellDefaultAdminPin = "87654321";
constexpr std::uint8_t kWardshellAdminPin = 0x10;
constexpr std::uint8_t kWardshellKeyObject = 0x23;  // a triple-DES key, proven by key authentication
constexpr std::uint8_t kWardshellTries = 10;
// The fresh token's key of object 23: 00 11 22 .. FF.
bytes wardshellDefaultKey();

// The base directory of the applet's logical file system and the PIN directory that names the
// user PIN object, as absolute paths.
inline const IsoPath kWardshellBaseDirectory = {0x3F00, 0x3000, 0x3002, 0x5000};
inline const IsoPath kWardshellPinDirectory = {0x3F00, 0x3000, 0x3002};
inline const IsoPath kWardshellRecord = {0x3F00, 0x3000, 0xC000};

struct WardshellCardOptions {
    bytes serial = {0x57, 0x53, 0x48, 0x00, 0x00, 0x01, 0x02, 0x03};  // 80 CB 01 14, 8 bytes
    // A fresh token has the base directory 5000 (creating in it is free); a blank one lacks it.
    bool baseDirectory = true;
    // The content of 3F00/3000/C000; empty: the 98-byte record whose byte 97 is 4.
    bytes record;
    // The user PIN object's reference; 0: the model's.
    std::uint8_t userPin = 0;
    // Most data bytes in one answer of the list and parameter commands (and of GET RESPONSE);
    // the rest waits behind 61 xx. 1 to 256.
    std::size_t answerChunk = 256;
    WardshellChannelOptions channel;
};

class WardshellApplet : public IsoApplet {
public:
    WardshellApplet(WardshellModel model, WardshellCardOptions options);

    WardshellModel model() const { return model_; }
    const WardshellCardOptions& options() const { return options_; }
    WardshellCardOptions& options() { return options_; }
    WardshellFileSystem& fileSystem() { return static_cast<WardshellFileSystem&>(IsoApplet::fileSystem()); }
    const WardshellFileSystem& fileSystem() const {
        return static_cast<const WardshellFileSystem&>(IsoApplet::fileSystem());
    }
    WardshellSecureMessaging& channel() { return *channel_; }
    std::uint8_t userPin() const;

    // Stores the key the PIN text derives for a PIN object and refills its tries.
    void setPin(std::uint8_t reference, const std::string& pin);

    // Lays an RSA key pair (or a certificate alone) in 3F00/3000/3002 and 3F00/3000/3001
    // (wardshell_keys.cpp).
    PlacedKeyPair addKeyPair(const KeyPairRequest& request);

    bytes select(const Apdu& command) override;
    void reset() override;
    bytes process(const Apdu& command) override;

protected:
    bytes fci(const IsoFile& file) const override { return fileSystem().fcp(file); }
    FileSpec parseTemplate(const bytes& fileTemplate) const override {
        return fileSystem().parseTemplate(0x01, fileTemplate).file;
    }

private:
    void personalise();
    PinObject& pinObject(std::uint8_t reference);
    bytes chained(const Apdu& command, const bytes& data);
    bytes pinFcp(const PinObject& pin) const;

    bytes selectCard(const Apdu& command);
    bytes getResponse(const Apdu& command);
    bytes list(const Apdu& command);
    bytes create(const Apdu& command);
    bytes deleteSelected(const Apdu& command);
    bytes information(const Apdu& command);
    bytes version(const Apdu& command);
    bytes securityStatus(const Apdu& command);
    bytes verify(const Apdu& command);
    bytes keyAuthentication(const Apdu& command);
    bytes logout(const Apdu& command);
    bytes plainChange(const Apdu& command);
    bytes protectedChange(const Apdu& command);
    bytes parameters(const Apdu& command);
    bytes keyAgreement(const Apdu& command);
    bytes performSecurityOperation(const Apdu& command);

    WardshellModel model_;
    WardshellCardOptions options_;
    WardshellSecureMessaging* channel_ = nullptr;
    bytes pending_;  // answer data behind 61 xx
    std::optional<std::uint8_t> selectedPin_;
};

}  // namespace zvsim
