/*
 * Emulates the DataStore applet: a PIN-protected store of numbered data objects driven by
 * proprietary class-80 commands. Three PIN objects live in security_; login and change act on them
 * by index, and userVerified gates writes and private reads. Objects are written in two steps:
 * begin opens a zeroed buffer of a declared size, writeChunk fills it at offsets, and commit
 * either makes it a new object or replaces an existing object's data. Only one transaction exists
 * at a time; a new begin, a commit or reset wipes its buffer. Memory accounting charges
 * kObjectOverhead plus the data size of each object against options_.totalMemory.
 */
#include "sim/datastore/datastore_applet.h"

#include <algorithm>
#include <stdexcept>

#include "sim/iso_applet.h"

namespace zvsim {

namespace {

constexpr std::uint8_t kRootCode = 0x3F;

// A table handler that calls a member function of the applet.
template <class Applet>
CommandTable::Handler member(Applet* applet, bytes (Applet::*handler)(const Apdu&)) {
    // The handler keeps the raw applet pointer, so it is only valid while that applet lives.
    return [applet, handler](const Apdu& command) { return (applet->*handler)(command); };
}

// Big-endian; callers check that at and at + 1 are inside data before calling.
std::uint16_t u16At(const bytes& data, std::size_t at) {
    return static_cast<std::uint16_t>(data[at] << 8 | data[at + 1]);
}

// The card's answer to a command that asks for data: none to a command without data or Le (case 1),
// 6C xx (the low byte of the exact length) when the answer exceeds the Le, else the data.
bytes answerAsked(const Apdu& command, const bytes& data) {
    if (!command.hasLe && command.data.empty()) return zvsim::status(sw::kSuccess);
    // Only the low byte of the length fits the status word: with Le 0x20, a 0x28-byte answer gives
    // xx = 28, and a 300-byte answer gives xx = 2C.
    if (command.hasLe && data.size() > command.le)
        return zvsim::status(static_cast<std::uint16_t>(sw::kWrongLe | (data.size() & 0xFF)));
    return respond(data);
}

}  // namespace

DataStoreApplet::DataStoreApplet(DataStoreCardOptions options) : options_(std::move(options)) {
    // The memory limit is capped at FFFF because the status record reports it in two bytes.
    if (options_.serial.size() != kDataStoreSerialLength) throw std::invalid_argument("a DataStore serial has 8 bytes");
    if (options_.totalMemory > 0xFFFF) throw std::invalid_argument("DataStore memory above FFFF");
    // Each PIN starts at path 3F00 with both its retry limit and its tries left set to retryLimit;
    // the default PINs can only be set afterwards, since setPin looks the object up.
    for (std::uint8_t reference : {kUserPin, kAdminPin, kGlobalPin})
        security_.putPin({{0x3F00}, reference, {}, options_.retryLimit, options_.retryLimit});
    setPin(kUserPin, kDataStoreDefaultUserPin);
    setPin(kAdminPin, kDataStoreDefaultAdminPin);
    setPin(kGlobalPin, kDataStoreDefaultGlobalPin);

    // Class 80 with INS 30 (status and label), 10 (PIN) and 20 (objects); the sub-operation is
    // chosen by P1 inside each handler.
    commands.on(0x80, 0x30, member(this, &DataStoreApplet::status))
        .on(0x80, 0x10, member(this, &DataStoreApplet::pinCommand))
        .on(0x80, 0x20, member(this, &DataStoreApplet::objectCommand));
}

void DataStoreApplet::reset() {
    // Beside the session reset, an open transaction and its buffer are dropped at power cycle.
    security_.resetSession();
    endTransaction();
}

void DataStoreApplet::endTransaction() {
    transaction_ = false;
    wipe(buffer_);
}

void DataStoreApplet::setPin(std::uint8_t reference, const std::string& pin) {
    PinObject* object = security_.pin(reference);
    if (!object) throw std::invalid_argument("no DataStore PIN with this reference");
    // Throws for a reference that the constructor did not create.
    object->replaceKey(bytes(pin.begin(), pin.end()));
}

std::uint32_t DataStoreApplet::memoryUsed() const {
    std::uint32_t used = 0;
    for (const auto& [number, entry] : objects_)
        used += kObjectOverhead + static_cast<std::uint32_t>(entry.data.size());
    return used;
}

std::uint32_t DataStoreApplet::memoryFree() const {
    const std::uint32_t used = memoryUsed();
    // Saturates at 0 instead of wrapping: with a total of 100 and 120 bytes in use, free is 0.
    return options_.totalMemory > used ? options_.totalMemory - used : 0;
}

// 0-2: version; 3-4 total and 5-6 free memory, low byte first; then per PIN index i: 7+i login
// state (FF verified), 10+i failed tries, 13+i retry limit, 16+i and 19+i the shortest and
// longest PIN; 22-29: the token identifier.
bytes DataStoreApplet::statusRecord() const {
    bytes record(kStatusRecordLength, 0x00);
    record[0] = 0x01;
    record[1] = 0x02;
    // Both values are clamped to FFFF and stored low byte first: a total of 0x1234 gives record[3]
    // = 34 and record[4] = 12.
    const std::uint32_t total = std::min<std::uint32_t>(options_.totalMemory, 0xFFFF);
    const std::uint32_t free = std::min<std::uint32_t>(memoryFree(), 0xFFFF);
    record[3] = static_cast<std::uint8_t>(total);
    record[4] = static_cast<std::uint8_t>(total >> 8);
    record[5] = static_cast<std::uint8_t>(free);
    record[6] = static_cast<std::uint8_t>(free >> 8);
    for (std::uint8_t index = 0; index < 3; ++index) {
        // Index i reports the PIN with reference i + 1, the same mapping pinOfIndex uses.
        const PinObject* pin = security_.pin(static_cast<std::uint8_t>(index + 1));
        if (!pin) continue;
        record[7 + index] = security_.verified(pin->reference) ? 0xFF : 0x00;
        // Failed tries are the difference between the limit and the tries left, so a PIN with
        // limit 10 and 7 left reports 3.
        record[10 + index] = static_cast<std::uint8_t>(pin->triesMax - pin->triesLeft);
        record[13 + index] = pin->triesMax;
        record[16 + index] = options_.minLength;
        record[19 + index] = options_.maxLength;
    }
    std::copy(options_.serial.begin(), options_.serial.end(), record.begin() + 22);
    return record;
}

// 80 30 30 00: the status record.
bytes DataStoreApplet::status(const Apdu& command) {
    // INS 30 also carries the label operations, so P1 10 and 20 are routed away before the status
    // checks.
    if (command.p1 == 0x10 || command.p1 == 0x20) return labelCommand(command);
    if (command.p1 != 0x30 || command.p2 != 0x00 || !command.data.empty()) fail(dssw::kWrongParameters);
    return answerAsked(command, statusRecord());
}

// P1 10: the label, padded with spaces to 32 bytes. P1 20: a new label of at most 32 bytes, behind
// the user PIN, followed by the byte 02.
bytes DataStoreApplet::labelCommand(const Apdu& command) {
    if (command.p2 != 0x00) fail(dssw::kWrongParameters);
    if (command.p1 == 0x10) {
        if (!command.data.empty()) fail(dssw::kWrongParameters);
        bytes padded = label_;
        // The label is stored unpadded; spaces are added only on the copy that is read out.
        padded.resize(kLabelLength, 0x20);
        return answerWithin(command, padded);
    }
    // A label write needs Le exactly 02; the length checks come before the PIN check, so a
    // malformed write fails with kWrongLength even when no PIN is verified.
    if (command.data.size() > kLabelLength || !command.hasLe || command.le != 0x02) fail(dssw::kWrongLength);
    if (!userVerified()) fail(dssw::kNotAllowed);
    label_ = command.data;
    return zvsim::status(sw::kSuccess);
}

bytes DataStoreApplet::pinCommand(const Apdu& command) {
    if (command.p2 != 0x00) fail(dssw::kWrongParameters);
    switch (command.p1) {
        case 0x10: return login(command);
        case 0x20: return change(command);
        // P1 30 logs out through the security state and ignores which PIN index the command names.
        case 0x30: security_.logout(); return zvsim::status(sw::kSuccess);
        default: fail(dssw::kWrongParameters);
    }
}

PinObject& DataStoreApplet::pinOfIndex(std::uint8_t index) {
    // Indices 0 to 2 map to references 1 to 3; any larger index fails with kWrongParameters.
    PinObject* pin = index <= 2 ? security_.pin(static_cast<std::uint8_t>(index + 1)) : nullptr;
    if (!pin) fail(dssw::kWrongParameters);
    return *pin;
}

// 80 10 10 00 Lc index n PIN.
bytes DataStoreApplet::login(const Apdu& command) {
    const bytes& data = command.data;
    // The second byte is the PIN length and must account for all the remaining data: 00 04 31 32
    // 33 34 is six bytes, 2 + 4, for index 0.
    if (data.size() < 2 || data.size() != 2u + data[1]) fail(dssw::kWrongLength);
    PinObject& pin = pinOfIndex(data[0]);
    const bool user = pin.reference == kUserPin;
    // A blocked PIN is refused before its length or value is looked at, and the user PIN gets its
    // own status word.
    if (pin.blocked()) fail(user ? dssw::kUserPinBlocked : dssw::kPinBlocked);
    if (data[1] < options_.minLength || data[1] > options_.maxLength) fail(dssw::kWrongLength);
    // The comparison result goes to security_.present, which records the outcome for that PIN.
    if (!security_.present(pin, pin.keyIs(data.data() + 2, data[1])))
        fail(user ? dssw::kWrongUserPin : pin.reference == kAdminPin ? dssw::kWrongAdminPin : dssw::kWrongGlobalPin);
    return zvsim::status(sw::kSuccess);
}

// 80 10 20 00 Lc index n newPIN: a new PIN for a verified object.
bytes DataStoreApplet::change(const Apdu& command) {
    const bytes& data = command.data;
    if (data.size() < 2 || data.size() != 2u + data[1]) fail(dssw::kWrongLength);
    PinObject& pin = pinOfIndex(data[0]);
    // A PIN can be changed only while it is verified itself; knowing another PIN does not allow
    // it.
    if (!security_.verified(pin.reference)) fail(dssw::kNotAllowed);
    if (data[1] < options_.minLength || data[1] > options_.maxLength) fail(dssw::kWrongLength);
    pin.replaceKey(bytes(data.begin() + 2, data.end()));
    return zvsim::status(sw::kSuccess);
}

bytes DataStoreApplet::objectCommand(const Apdu& command) {
    if (command.p2 != 0x00) fail(dssw::kWrongParameters);
    switch (command.p1) {
        case 0x60: return list(command);
        case 0x10: return begin(command);
        case 0x40: return writeChunk(command);
        case 0x50: return commit(command);
        case 0x30: return read(command);
        case 0x20: return remove(command);
        default: fail(dssw::kWrongParameters);
    }
}

DataStoreObject& DataStoreApplet::object(std::uint16_t number) {
    auto found = objects_.find(number);
    if (found == objects_.end()) fail(dssw::kNoObject);
    return found->second;
}

// 80 20 60 00 02 first: 7-byte records (number, parent, code, private flag, size) of the objects
// from that number on, as many as one answer holds.
bytes DataStoreApplet::list(const Apdu& command) {
    if (command.data.size() != 2) fail(dssw::kWrongLength);
    bytes answer;
    std::size_t records = 0;
    // Starts at the first existing number at or above the requested one, so a caller can continue
    // a listing from the last number plus one.
    for (auto it = objects_.lower_bound(u16At(command.data, 0)); it != objects_.end() && records < kMostListRecords;
         ++it, ++records) {
        const DataStoreObject& entry = it->second;
        const std::size_t size = entry.data.size();
        // The size fits in two bytes because begin takes a 16-bit size.
        answer.insert(answer.end(), {static_cast<std::uint8_t>(it->first >> 8), static_cast<std::uint8_t>(it->first),
                                     entry.parent, entry.code, entry.privateFlag, static_cast<std::uint8_t>(size >> 8),
                                     static_cast<std::uint8_t>(size)});
    }
    return answerAsked(command, answer);
}

// 80 20 10 00 02 size: opens a transaction for an object of that size.
bytes DataStoreApplet::begin(const Apdu& command) {
    if (command.data.size() != 2) fail(dssw::kWrongLength);
    const std::uint16_t size = u16At(command.data, 0);
    // Any earlier transaction is dropped first, so even a refused begin leaves no transaction
    // open.
    endTransaction();
    // Only the data size is checked here; the per-object overhead is charged at commit.
    if (size > memoryFree()) fail(dssw::kNoRoomForTransaction);
    buffer_.assign(size, 0x00);
    transaction_ = true;
    return zvsim::status(sw::kSuccess);
}

// 80 20 40 00 Lc offset length data.
bytes DataStoreApplet::writeChunk(const Apdu& command) {
    const bytes& data = command.data;
    if (data.size() < 4 || data.size() != 4u + u16At(data, 2)) fail(dssw::kWrongLength);
    if (!transaction_) fail(dssw::kWrongParameters);
    const std::size_t offset = u16At(data, 0), length = u16At(data, 2);
    // Written as a subtraction so offset + length cannot overflow: offset 10 and length 5 on a
    // 12-byte buffer fail, because 5 > 2.
    if (offset > buffer_.size() || length > buffer_.size() - offset) fail(dssw::kWrongParameters);
    std::copy(data.begin() + 4, data.end(), buffer_.begin() + static_cast<std::ptrdiff_t>(offset));
    return zvsim::status(sw::kSuccess);
}

// 80 20 50 00 04 01 P parent code: the transaction becomes a new object (answer: its number);
// 80 20 50 00 03 00 number: it replaces that object's data.
bytes DataStoreApplet::commit(const Apdu& command) {
    const bytes& data = command.data;
    // Byte 0 chooses the form: 01 needs four bytes (create), 00 needs three (replace), and
    // anything above 1 is refused.
    if (data.empty() || (data[0] == 0x01 && data.size() != 4) || (data[0] == 0x00 && data.size() != 3) || data[0] > 1)
        fail(dssw::kWrongLength);
    if (!transaction_) fail(dssw::kWrongParameters);
    if (data[0] == 0x00) {
        if (!userVerified()) fail(dssw::kNotAllowed);
        DataStoreObject& target = object(u16At(data, 1));
        // The target's old data is credited back: with 50 bytes free, a 30-byte object can take a
        // buffer of up to 80 bytes.
        if (buffer_.size() > memoryFree() + target.data.size()) fail(dssw::kNoMemory);
        wipe(target.data);
        target.data = std::move(buffer_);
        endTransaction();
        return zvsim::status(sw::kSuccess);
    }
    const std::uint8_t privateFlag = data[1], parent = data[2], code = data[3];
    if (privateFlag > 1) fail(dssw::kWrongParameters);
    // Only the pair parent 3F, code 3F may name a parent that is no object; any other parent byte
    // must be an existing object number.
    const bool root = parent == kRootCode && code == kRootCode;
    if (!root && !objects_.count(parent)) fail(dssw::kNoObject);
    // A (parent, code) pair identifies an object, so a second object with the same pair fails with
    // kExists.
    for (const auto& [number, entry] : objects_)
        if (entry.parent == parent && entry.code == code) fail(dssw::kExists);
    if (buffer_.size() + kObjectOverhead > memoryFree()) fail(dssw::kNoMemory);
    std::uint16_t number = 1;
    while (number <= kLastObject && objects_.count(number)) ++number;
    if (number > kLastObject) fail(dssw::kNoMemory);
    DataStoreObject& created = objects_[number];
    created.parent = parent;
    created.code = code;
    created.privateFlag = privateFlag;
    created.data = std::move(buffer_);
    endTransaction();
    // The answer carries the new number in two bytes, high byte first.
    return respond({static_cast<std::uint8_t>(number >> 8), static_cast<std::uint8_t>(number)});
}

// 80 20 30 00 06 number offset length: the bytes there (fewer at the end of the object).
bytes DataStoreApplet::read(const Apdu& command) {
    const bytes& data = command.data;
    if (data.size() != 6) fail(dssw::kWrongLength);
    const DataStoreObject& source = object(u16At(data, 0));
    // Public objects can be read without any PIN; private ones need the user PIN.
    if (source.privateFlag && !userVerified()) fail(dssw::kNotAllowed);
    const std::size_t offset = u16At(data, 2), length = u16At(data, 4);
    if (offset > source.data.size()) fail(dssw::kWrongParameters);
    // Reads are clipped at the end of the object: 20 bytes at offset 90 of a 100-byte object
    // return 10, and offset 100 returns none.
    const std::size_t count = std::min(length, source.data.size() - offset);
    bytes chunk(source.data.begin() + static_cast<std::ptrdiff_t>(offset),
                source.data.begin() + static_cast<std::ptrdiff_t>(offset + count));
    bytes response = respond(chunk);
    wipe(chunk);
    return response;
}

// 80 20 20 00 02 number: an object that is no other object's parent.
bytes DataStoreApplet::remove(const Apdu& command) {
    if (command.data.size() != 2) fail(dssw::kWrongLength);
    const std::uint16_t number = u16At(command.data, 0);
    DataStoreObject& target = object(number);
    if (!userVerified()) fail(dssw::kNotAllowed);
    // Removal is refused while another object's parent byte equals this number, unless that object
    // has parent 3F and code 3F.
    for (const auto& [other, entry] : objects_)
        if (other != number && entry.parent == number && !(entry.parent == kRootCode && entry.code == kRootCode))
            fail(dssw::kNotAllowed);
    wipe(target.data);
    objects_.erase(number);
    return zvsim::status(sw::kSuccess);
}

}  // namespace zvsim
