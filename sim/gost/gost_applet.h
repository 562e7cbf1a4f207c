#pragma once
// The GOST applet of a virtual token, selected by its AID. It keeps numbered objects, each a list
// of numbered attributes, instead of files; two PINs (administrator index 0, user index 1) under
// one retry limit; a 24-byte status record; and answers in its own dialect: an error is 6E xx
// with the applet's error number in xx. Anyone may define an object's attributes; changing one
// that is set, or deleting an object, needs the user PIN, and so does reading any attribute of a
// private object (one whose attribute 00000002 is 01) other than that marker.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "sim/security_state.h"
#include "sim/token.h"

namespace zvsim {

inline const bytes kGostAid = {0xA0, 0x00, 0x00, 0x04, 0x48, 0x01, 0x01, 0x01, 0x06, 0x02};
constexpr std::size_t kGostSerialLength = 8;
// A fresh applet's user PIN, 10 of 10 tries; the administrator PIN is "87654321".
constexpr const char* kGostDefaultUserPin = "12345678";
constexpr const char* kGostDefaultAdminPin = "87654321";

// The applet's error numbers, as it answers them.
namespace gostsw {
constexpr std::uint16_t kNotLoggedIn = 0x6E01;  // logout while no PIN is verified
constexpr std::uint16_t kGeneral = 0x6E05;
constexpr std::uint16_t kNotAllowed = 0x6E10;  // the user PIN is needed
constexpr std::uint16_t kNoObject = 0x6E12;
constexpr std::uint16_t kWrongParameters = 0x6E13;
constexpr std::uint16_t kNoMemory = 0x6E31;
constexpr std::uint16_t kNoAttribute = 0x6E60;
constexpr std::uint16_t kWrongPin = 0x6EA0;
constexpr std::uint16_t kWrongPinLength = 0x6EA2;
constexpr std::uint16_t kPinBlocked = 0x6EA4;
}  // namespace gostsw

struct GostAttribute {
    std::uint32_t id = 0;
    bytes value;
};

struct GostObject {
    std::uint8_t kind = 0x04;
    std::vector<GostAttribute> attributes;  // in the order they were first set

    const GostAttribute* attribute(std::uint32_t id) const;
    bool isPrivate() const;
};

struct GostCardOptions {
    bytes serial = {0x47, 0x00, 0x00, 0x00, 0x10, 0x20, 0x30, 0x40};  // the token identifier
    std::uint32_t totalMemory = 0xF000;  // at most FFFF: the status record gives it in two bytes
    bool initialised = true;             // bit 08 of status byte 15
    std::uint8_t retryLimit = 10;
};

class GostApplet : public TableApplet {
public:
    static constexpr std::uint8_t kAdminPin = 1;  // PIN references: the index plus one
    static constexpr std::uint8_t kUserPin = 2;
    static constexpr std::uint32_t kPrivateMarker = 0x00000002;
    static constexpr std::size_t kMaxPinLength = 32;
    static constexpr std::size_t kStatusRecordLength = 24;
    static constexpr std::size_t kLabelLength = 32;
    // Memory an object and an attribute take besides their values.
    static constexpr std::uint32_t kObjectOverhead = 32;
    // The most objects the largest memory holds; the list answers them all at once.
    static constexpr std::size_t kMostObjects = 0xFFFF / kObjectOverhead;
    static constexpr std::uint32_t kAttributeOverhead = 8;

    explicit GostApplet(GostCardOptions options = {});

    void reset() override { security_.resetSession(); }
    // Switching to another applet ends this applet's session.
    void deselect() override { security_.logout(); }

    GostCardOptions& options() { return options_; }
    const GostCardOptions& options() const { return options_; }
    SecurityState& security() { return security_; }
    const SecurityState& security() const { return security_; }
    std::map<std::uint16_t, GostObject>& objects() { return objects_; }
    // The token's label (80 17 10 00 reads it after one byte 00, padded with spaces; 80 17 20 00 writes it).
    bytes& label() { return label_; }
    const bytes& label() const { return label_; }
    const std::map<std::uint16_t, GostObject>& objects() const { return objects_; }

    std::uint32_t memoryUsed() const;
    std::uint32_t memoryFree() const;
    // The 24-byte record of 80 15 10 00.
    bytes statusRecord() const;
    // Sets a PIN's text and refills its tries; throws std::invalid_argument for another reference.
    void setPin(std::uint8_t reference, const std::string& pin);

private:
    bytes status(const Apdu& command);
    bytes labelCommand(const Apdu& command);
    bytes random(const Apdu& command);
    bytes verify(const Apdu& command);
    bytes objectCommand(const Apdu& command);
    bytes attributeCommand(const Apdu& command);

    bytes login(const Apdu& command);
    bytes change(const Apdu& command);
    bytes newObject(const Apdu& command);
    bytes removeObject(const Apdu& command);
    bytes listObjects(const Apdu& command);
    bytes setAttribute(const Apdu& command);
    bytes getAttribute(const Apdu& command);
    bytes listAttributes(const Apdu& command);

    GostObject& object(const bytes& data, std::size_t at);
    PinObject& pinOfIndex(std::uint8_t index);
    bool userVerified() const { return security_.verified(kUserPin); }

    GostCardOptions options_;
    SecurityState security_;
    std::map<std::uint16_t, GostObject> objects_;
    bytes label_;
};

}  // namespace zvsim
