#pragma once
// The virtual Java and Zovev applets: one card OS over the ISO card base, in the instruction bytes
// and status dialect of either applet. Its file system takes TLV items in the command data
// (create, list pages, offset reads and writes) and answers a select with a flat item list; its
// PIN objects are proven by challenge-response under keys that the PIN and the salt file 000F
// derive; a FIPS card (second byte of 000A not zero) has two banks of five PIN objects and takes
// new PIN keys only in the protected command format, under the keys of the bank verified last.
#include <cstdint>
#include <memory>
#include <string>

#include "sim/iso_applet.h"
#include "sim/java/java_dialect.h"
#include "sim/java/java_templates.h"

namespace zvsim {

class JavaSecureMessaging;

constexpr std::size_t kJavaSerialLength = 8;
constexpr std::size_t kJavaChangeMarkerLength = 16;
constexpr std::size_t kJavaListPage = 100;  // identifiers in one list answer
constexpr std::uint8_t kJavaPinTries = 10;

// A fresh card's user PIN: reference 11 (a FIPS card: the bank 11 to 15; the second bank 1A to
// 1E starts on keys no PIN derives). The administrator PIN 21 has its own.
constexpr const char* kJavaDefaultUserPin = "12345678";
constexpr const char* kJavaDefaultAdminPin = "87654321";
constexpr std::uint8_t kJavaUserPin = 0x11;
constexpr std::uint8_t kJavaUserPin2 = 0x1A;
constexpr std::uint8_t kJavaAdminPin = 0x21;
constexpr std::size_t kJavaBankSize = 5;
// The reference of the key chosen last, in the key information and decipher commands.
constexpr std::uint8_t kJavaKeyReference = 0x31;

struct JavaAppletOptions {
    bytes serial = {0x4A, 0x56, 0x00, 0x00, 0x10, 0x20, 0x30, 0x40};  // sub-item 01 of item 07
    bool fips = false;
    std::uint8_t color = 0x00;
    bytes manufacturingDate = {0x20, 0x24, 0x06, 0x01};
    bytes version = {0x01, 0x00};
    std::uint32_t totalMemory = 72 * 1024;
};

class JavaApplet : public IsoApplet {
public:
    JavaApplet(JavaAppletKind kind, JavaAppletOptions options);
    ~JavaApplet() override;

    const JavaDialect& dialect() const { return dialect_; }
    JavaAppletOptions& options() { return options_; }
    const JavaAppletOptions& options() const { return options_; }
    JavaFileSystem& fileSystem() { return static_cast<JavaFileSystem&>(IsoApplet::fileSystem()); }
    const JavaFileSystem& fileSystem() const { return static_cast<const JavaFileSystem&>(IsoApplet::fileSystem()); }

    // Errors answer in the applet's dialect.
    bytes process(const Apdu& command) override;
    bytes select(const Apdu& command) override;
    // Leaving for another applet ends the session.
    void deselect() override { reset(); }
    void reset() override;

    // The salt of file 6666/5000/000F (java_personalise.cpp, with the PIN objects' keys).
    bytes salt() const;
    // The key a PIN derives for an object: a bank object gets the key of its place in its bank
    // (0 to 4), the non-FIPS user object and the administrator the key of id 3.
    bytes keyOf(std::uint8_t reference, const std::string& pin) const;
    // Sets the PIN of an object (a FIPS user object: its whole bank) and refills its tries.
    // Throws std::invalid_argument for an unknown reference.
    void setPin(std::uint8_t reference, const std::string& pin);
    // The last change marker the card took (zeros on a fresh card).
    const bytes& changeMarker() const { return changeMarker_; }
    void setChangeMarker(const bytes& marker) { changeMarker_ = marker; }
    // Test hook: the protected format's answers carry a response MAC with one bit flipped.
    void corruptResponseMac(bool corrupt);

    // Lays an RSA key pair and its certificate (or the certificate alone) below the key base
    // directory 3F00/6666/5000/0220 (java_keys.cpp).
    PlacedKeyPair addKeyPair(const KeyPairRequest& request);

protected:
    bytes fci(const IsoFile& file) const override { return fileSystem().fci(file); }
    FileSpec parseTemplate(const bytes& items) const override { return fileSystem().parseTemplate(items); }
    // Selecting the master file is the logout.
    void selected(const IsoFile& file) override;

private:
    // The fresh token's files and PIN objects (java_personalise.cpp).
    void personalise();
    PinObject& pinObject(std::uint8_t reference);
    bool isBankObject(std::uint8_t reference) const;

    bytes selectByPath(const Apdu& command);
    bytes createObject(const Apdu& command);
    bytes list(const Apdu& command);
    bytes read(const Apdu& command);
    bytes write(const Apdu& command);
    bytes mark(const Apdu& command);
    bytes setSize(const Apdu& command);
    bytes getData(const Apdu& command);
    // The PIN commands (java_pin.cpp).
    bytes challenge(const Apdu& command);
    bytes properties(const Apdu& command);
    bytes verify(const Apdu& command);
    bytes setKey(const Apdu& command);
    bytes protectedSetKey(const Apdu& command);
    bytes keyInformation(const Apdu& command);
    bytes decipher(const Apdu& command);

    const JavaDialect& dialect_;
    JavaAppletOptions options_;
    bytes changeMarker_;
    JavaSecureMessaging* secureMessaging_ = nullptr;  // owned by the base
};

}  // namespace zvsim
