/*
 * Answers the GOST applet's commands: status and logout, the label, random bytes, PIN login and
 * change, and numbered objects carrying attributes with 32-bit ids. The constructor registers one
 * handler per INS in the command table; the object and attribute dispatchers branch on P1 to
 * workers that share objects_, label_ and security_. Memory is recounted from the objects on each
 * call, and attribute values are wiped before they are dropped or replaced. Replacing an
 * attribute, deleting an object and writing the label need the user PIN, and so does reading a
 * private object's attributes.
 */
#include "sim/gost/gost_applet.h"

#include <openssl/rand.h>

#include <algorithm>
#include <stdexcept>

namespace zvsim {

namespace {

constexpr std::uint8_t kKindFile = 0x04;
constexpr std::size_t kMostRandom = 256;

// A table handler that calls a member function of the applet.
template <class Applet>
CommandTable::Handler member(Applet* applet, bytes (Applet::*handler)(const Apdu&)) {
    // The handler captures the raw applet pointer, so the table must not outlive the applet.
    return [applet, handler](const Apdu& command) { return (applet->*handler)(command); };
}

std::uint16_t u16At(const bytes& data, std::size_t at) {
    // High byte first: bytes 12 34 give 1234.
    return static_cast<std::uint16_t>(data[at] << 8 | data[at + 1]);
}

// Attribute ids travel least significant byte first in the object commands.
std::uint32_t idAt(const bytes& data, std::size_t at) {
    std::uint32_t id = 0;
    // Builds from the last byte down: bytes 01 02 03 04 give 04030201.
    for (std::size_t i = 4; i-- > 0;) id = id << 8 | data[at + i];
    return id;
}

// The card's answer to a command that asks for data. A command without data or Le (case 1) gets none;
// an Le of 00 takes the whole answer however long, as the attribute reads do; a shorter Le than the
// answer is refused with 6C xx (the low byte of the exact length).
bytes answerAsked(const Apdu& command, const bytes& data) {
    // A case 1 command gets only the success status, whatever data exists.
    if (!command.hasLe && command.data.empty()) return zvsim::status(sw::kSuccess);
    // Only a short Le of 00, parsed as 256, means the whole answer; an extended Le does not count.
    const bool everything = command.hasLe && !command.extended && command.le == 256;
    // E.g. a 30-byte answer asked with Le 10 gets 6C 1E; an Le larger than the answer is accepted
    // and the full answer sent.
    if (command.hasLe && !everything && data.size() > command.le)
        return zvsim::status(static_cast<std::uint16_t>(sw::kWrongLe | (data.size() & 0xFF)));
    return respond(data);
}

}  // namespace

const GostAttribute* GostObject::attribute(std::uint32_t id) const {
    for (const GostAttribute& entry : attributes)
        if (entry.id == id) return &entry;
    return nullptr;
}

bool GostObject::isPrivate() const {
    const GostAttribute* marker = attribute(GostApplet::kPrivateMarker);
    // Private only when the marker holds exactly the single byte 01; any other value, or no
    // marker, leaves the object readable.
    return marker && marker->value == bytes{0x01};
}

GostApplet::GostApplet(GostCardOptions options) : options_(std::move(options)) {
    if (options_.serial.size() != kGostSerialLength) throw std::invalid_argument("a GOST serial has 8 bytes");
    if (options_.totalMemory > 0xFFFF) throw std::invalid_argument("GOST memory above FFFF");
    // The PINs must exist before setPin, which throws for a reference it cannot find.
    security_.putPin({{0x3F00}, kAdminPin, {}, options_.retryLimit, options_.retryLimit});
    security_.putPin({{0x3F00}, kUserPin, {}, options_.retryLimit, options_.retryLimit});
    setPin(kAdminPin, kGostDefaultAdminPin);
    setPin(kUserPin, kGostDefaultUserPin);

    // Each entry binds CLA 80 and one INS to a member handler; P1 picks the operation inside it.
    commands.on(0x80, 0x15, member(this, &GostApplet::status))
        .on(0x80, 0x14, member(this, &GostApplet::random))
        .on(0x80, 0x17, member(this, &GostApplet::labelCommand))
        .on(0x80, 0x10, member(this, &GostApplet::verify))
        .on(0x80, 0x12, member(this, &GostApplet::objectCommand))
        .on(0x80, 0x13, member(this, &GostApplet::attributeCommand));
}

void GostApplet::setPin(std::uint8_t reference, const std::string& pin) {
    PinObject* object = security_.pin(reference);
    if (!object) throw std::invalid_argument("no GOST PIN with this reference");
    object->replaceKey(bytes(pin.begin(), pin.end()));
}

std::uint32_t GostApplet::memoryUsed() const {
    std::uint32_t used = 0;
    // Recounted on every call, so no running total has to be kept in step with objects_.
    for (const auto& [number, entry] : objects_) {
        used += kObjectOverhead;
        for (const GostAttribute& attribute : entry.attributes)
            used += kAttributeOverhead + static_cast<std::uint32_t>(attribute.value.size());
    }
    return used;
}

std::uint32_t GostApplet::memoryFree() const {
    const std::uint32_t used = memoryUsed();
    return options_.totalMemory > used ? options_.totalMemory - used : 0;
}

// 0: a PIN is verified; 1-4: version; 9-10: free memory, low byte first; 11: retry limit;
// 12, 13: failed tries of the user and of the administrator PIN; 15: flags (08 initialised);
// 16-23: the token identifier.
bytes GostApplet::statusRecord() const {
    bytes record(kStatusRecordLength, 0x00);
    record[0] = security_.verifiedReferences().empty() ? 0x00 : 0x01;
    record[1] = 0x02;
    record[2] = 0x01;
    // Capped to fit the two record bytes; the constructor already refuses a total above FFFF.
    const std::uint32_t free = std::min<std::uint32_t>(memoryFree(), 0xFFFF);
    record[9] = static_cast<std::uint8_t>(free);
    record[10] = static_cast<std::uint8_t>(free >> 8);
    record[11] = options_.retryLimit;
    const PinObject* user = security_.pin(kUserPin);
    const PinObject* admin = security_.pin(kAdminPin);
    // Failed tries are maximum minus left; e.g. 10 allowed with 7 left gives 3.
    record[12] = user ? static_cast<std::uint8_t>(user->triesMax - user->triesLeft) : 0;
    record[13] = admin ? static_cast<std::uint8_t>(admin->triesMax - admin->triesLeft) : 0;
    record[15] = options_.initialised ? 0x08 : 0x00;
    std::copy(options_.serial.begin(), options_.serial.end(), record.begin() + 16);
    return record;
}

// 80 15 10 00: the status record; 80 15 20 00: logout.
bytes GostApplet::status(const Apdu& command) {
    if (command.p2 != 0x00 || !command.data.empty()) fail(gostsw::kWrongParameters);
    if (command.p1 == 0x10) return answerAsked(command, statusRecord());
    if (command.p1 != 0x20) fail(gostsw::kWrongParameters);
    // Logout with no PIN verified answers kNotLoggedIn rather than success.
    if (security_.verifiedReferences().empty()) return zvsim::status(gostsw::kNotLoggedIn);
    security_.logout();
    return zvsim::status(sw::kSuccess);
}

// P1 10: a byte 00, then the label padded with spaces to 32 bytes. P1 20: a new label of at most 32
// bytes, behind the user PIN, followed by the byte 02.
bytes GostApplet::labelCommand(const Apdu& command) {
    if (command.p2 != 0x00) fail(gostsw::kWrongParameters);
    if (command.p1 == 0x10) {
        if (!command.data.empty()) fail(gostsw::kWrongParameters);
        // Starting from spaces pads a short label; e.g. a 5-byte label gives 00, the 5 bytes, then
        // 27 spaces.
        bytes answer(1 + kLabelLength, 0x20);
        answer[0] = 0x00;
        std::copy(label_.begin(), label_.end(), answer.begin() + 1);
        return respond(answer);
    }
    if (command.p1 != 0x20 || command.data.size() > kLabelLength || !command.hasLe || command.le != 0x02)
        fail(gostsw::kWrongParameters);
    // The format is checked before the PIN, so a malformed write answers kWrongParameters even
    // when not logged in.
    if (!userVerified()) return zvsim::status(gostsw::kNotAllowed);
    label_ = command.data;
    return zvsim::status(sw::kSuccess);
}

// 80 14 40 00 02 nH nL: n random bytes.
bytes GostApplet::random(const Apdu& command) {
    if (command.p1 != 0x40 || command.p2 != 0x00 || command.data.size() != 2) fail(gostsw::kWrongParameters);
    const std::size_t count = u16At(command.data, 0);
    // The count must be 1 to 256, i.e. data 00 01 to 01 00.
    if (count == 0 || count > kMostRandom) fail(gostsw::kWrongParameters);
    bytes data(count);
    // A failing generator answers kGeneral instead of data.
    if (RAND_bytes(data.data(), static_cast<int>(data.size())) != 1) fail(gostsw::kGeneral);
    return respond(data);
}

PinObject& GostApplet::pinOfIndex(std::uint8_t index) {
    // Index n maps to reference n + 1; only indexes 0 and 1 are taken, and anything else or a
    // missing PIN answers kWrongParameters.
    PinObject* pin = index <= 1 ? security_.pin(static_cast<std::uint8_t>(index + 1)) : nullptr;
    if (!pin) fail(gostsw::kWrongParameters);
    return *pin;
}

bytes GostApplet::verify(const Apdu& command) {
    if (command.p2 != 0x00) fail(gostsw::kWrongParameters);
    if (command.p1 == 0x20) return login(command);
    if (command.p1 == 0x10) return change(command);
    fail(gostsw::kWrongParameters);
}

// 80 10 20 00 Lc index n PIN.
bytes GostApplet::login(const Apdu& command) {
    const bytes& data = command.data;
    // The length byte must match the rest exactly; e.g. index 01, length 04 and four PIN bytes
    // make 6 bytes.
    if (data.size() < 2 || data.size() != 2u + data[1]) fail(gostsw::kWrongParameters);
    PinObject& pin = pinOfIndex(data[0]);
    // A blocked PIN is refused before the length check and the comparison are reached.
    if (pin.blocked()) fail(gostsw::kPinBlocked);
    if (data[1] > kMaxPinLength) fail(gostsw::kWrongPinLength);
    if (!security_.present(pin, pin.keyIs(data.data() + 2, data[1]))) fail(gostsw::kWrongPin);
    return zvsim::status(sw::kSuccess);
}

// 80 10 10 00 Lc index a b old new: the old PIN proves the right to set the new one.
bytes GostApplet::change(const Apdu& command) {
    const bytes& data = command.data;
    // Two length bytes follow the index; e.g. old length 4 and new length 6 need 3 + 4 + 6 = 13
    // bytes.
    if (data.size() < 3 || data.size() != 3u + data[1] + data[2]) fail(gostsw::kWrongParameters);
    PinObject& pin = pinOfIndex(data[0]);
    if (pin.blocked()) fail(gostsw::kPinBlocked);
    const std::size_t oldLength = data[1], newLength = data[2];
    // Only the new PIN's length is bounded; the old one just has to match.
    if (newLength == 0 || newLength > kMaxPinLength) fail(gostsw::kWrongPinLength);
    // A wrong old PIN takes one try off directly here, not through security_.present, and the new
    // PIN is not stored.
    if (!pin.keyIs(data.data() + 3, oldLength)) {
        --pin.triesLeft;
        fail(gostsw::kWrongPin);
    }
    // The new PIN is everything after the old one, its length fixed by the total check above.
    pin.replaceKey(bytes(data.begin() + 3 + static_cast<std::ptrdiff_t>(oldLength), data.end()));
    return zvsim::status(sw::kSuccess);
}

bytes GostApplet::objectCommand(const Apdu& command) {
    if (command.p2 != 0x00) fail(gostsw::kWrongParameters);
    switch (command.p1) {
        case 0x20: return newObject(command);
        case 0x30: return removeObject(command);
        case 0x10: return listObjects(command);
        default: fail(gostsw::kWrongParameters);
    }
}

bytes GostApplet::attributeCommand(const Apdu& command) {
    if (command.p2 != 0x00) fail(gostsw::kWrongParameters);
    switch (command.p1) {
        case 0x30: return setAttribute(command);
        case 0x20: return getAttribute(command);
        case 0x40: return listAttributes(command);
        default: fail(gostsw::kWrongParameters);
    }
}

GostObject& GostApplet::object(const bytes& data, std::size_t at) {
    // Two bytes at at are needed for the number; an unknown number answers kNoObject.
    if (data.size() < at + 2) fail(gostsw::kWrongParameters);
    auto found = objects_.find(u16At(data, at));
    if (found == objects_.end()) fail(gostsw::kNoObject);
    return found->second;
}

// 80 12 20 00 01 kind: a new object; the answer is its number, high byte first.
bytes GostApplet::newObject(const Apdu& command) {
    if (command.data.size() != 1 || command.data[0] != kKindFile) fail(gostsw::kWrongParameters);
    // Only the object header is reserved here; attributes are charged when set.
    if (memoryFree() < kObjectOverhead) fail(gostsw::kNoMemory);
    std::uint16_t number = 1;
    while (objects_.count(number)) ++number;
    objects_[number].kind = command.data[0];
    return respond({static_cast<std::uint8_t>(number >> 8), static_cast<std::uint8_t>(number)});
}

// 80 12 30 00 02 number.
bytes GostApplet::removeObject(const Apdu& command) {
    if (command.data.size() != 2) fail(gostsw::kWrongParameters);
    // The lookup comes first, so an unknown number answers kNoObject even without the user PIN.
    object(command.data, 0);
    if (!userVerified()) fail(gostsw::kNotAllowed);
    auto found = objects_.find(u16At(command.data, 0));
    // Values are wiped before erase so their bytes do not linger in freed memory.
    for (GostAttribute& attribute : found->second.attributes) wipe(attribute.value);
    objects_.erase(found);
    return zvsim::status(sw::kSuccess);
}

// 80 12 10 00: a leading byte, the count, then number and kind of each object, in one answer however
// many objects there are.
bytes GostApplet::listObjects(const Apdu& command) {
    if (!command.data.empty()) fail(gostsw::kWrongParameters);
    // The count takes two bytes after a leading 00; e.g. two objects give 00 00 02, then 3 bytes
    // each.
    bytes answer = {0x00, static_cast<std::uint8_t>(objects_.size() >> 8), static_cast<std::uint8_t>(objects_.size())};
    for (const auto& [number, entry] : objects_)
        answer.insert(answer.end(),
                      {static_cast<std::uint8_t>(number >> 8), static_cast<std::uint8_t>(number), entry.kind});
    return answerAsked(command, answer);
}

// 80 13 30 00 Lc number id(4, least significant first) length(2) value.
bytes GostApplet::setAttribute(const Apdu& command) {
    const bytes& data = command.data;
    // The value length in bytes 6 and 7 must match the rest; e.g. length 00 05 needs 13 data
    // bytes.
    if (data.size() < 8 || data.size() != 8u + u16At(data, 6)) fail(gostsw::kWrongParameters);
    GostObject& target = object(data, 0);
    const std::uint32_t id = idAt(data, 2);
    bytes value(data.begin() + 8, data.end());
    GostAttribute* existing = nullptr;
    for (GostAttribute& attribute : target.attributes)
        if (attribute.id == id) existing = &attribute;
    // Adding a new attribute needs no PIN; only replacing an existing one does.
    if (existing && !userVerified()) fail(gostsw::kNotAllowed);
    // Replacing reuses the old value's room while adding also pays kAttributeOverhead; e.g.
    // replacing 10 bytes with 30 needs 20 free.
    const std::size_t needed = value.size() + (existing ? 0 : kAttributeOverhead);
    const std::size_t available = memoryFree() + (existing ? existing->value.size() : 0);
    if (needed > available) fail(gostsw::kNoMemory);
    if (existing) {
        wipe(existing->value);
        existing->value = std::move(value);
    } else {
        target.attributes.push_back({id, std::move(value)});
    }
    return zvsim::status(sw::kSuccess);
}

// 80 13 20 00 06 number id: an 8-byte header (number, id as sent, length) and the value.
bytes GostApplet::getAttribute(const Apdu& command) {
    const bytes& data = command.data;
    if (data.size() != 6) fail(gostsw::kWrongParameters);
    const GostObject& target = object(data, 0);
    const std::uint32_t id = idAt(data, 2);
    const GostAttribute* attribute = target.attribute(id);
    if (!attribute) fail(gostsw::kNoAttribute);
    // The marker itself stays readable, so a caller can learn an object is private without the
    // PIN.
    if (target.isPrivate() && id != kPrivateMarker && !userVerified()) fail(gostsw::kNotAllowed);
    // The header copies the six request bytes, so here the id stays least significant first,
    // unlike listAttributes.
    bytes answer(data.begin(), data.end());
    answer.push_back(static_cast<std::uint8_t>(attribute->value.size() >> 8));
    answer.push_back(static_cast<std::uint8_t>(attribute->value.size()));
    answer.insert(answer.end(), attribute->value.begin(), attribute->value.end());
    bytes response = respond(answer);
    // The working copy holding the value is wiped once the response is built.
    wipe(answer);
    return response;
}

// 80 13 40 00 02 number: id (most significant first), length and value of each attribute; a
// private object shows only its marker while the user PIN is not verified.
bytes GostApplet::listAttributes(const Apdu& command) {
    if (command.data.size() != 2) fail(gostsw::kWrongParameters);
    const GostObject& target = object(command.data, 0);
    const bool hidden = target.isPrivate() && !userVerified();
    bytes answer;
    for (const GostAttribute& attribute : target.attributes) {
        if (hidden && attribute.id != kPrivateMarker) continue;
        // Here the id goes most significant byte first: id 04030201 is sent as 04 03 02 01.
        for (int shift = 24; shift >= 0; shift -= 8) answer.push_back(static_cast<std::uint8_t>(attribute.id >> shift));
        answer.push_back(static_cast<std::uint8_t>(attribute.value.size() >> 8));
        answer.push_back(static_cast<std::uint8_t>(attribute.value.size()));
        answer.insert(answer.end(), attribute.value.begin(), attribute.value.end());
    }
    bytes response = respond(answer);
    wipe(answer);
    return response;
}

}  // namespace zvsim
