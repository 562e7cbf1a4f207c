#pragma once
// The DataStore applet of a virtual token, selected by its AID. It keeps numbered objects, each
// with a parent object number, a one-byte code, a private flag and its data; data is written as
// a transaction (begin with the new size, chunks, commit as a new object or into an existing
// one). Three PINs (user index 0, administrator 1, global 2) with their own counters and length
// limits, a 30-byte status record, and its own dialect of 67 xx status words. Creating objects
// is free; committing into an object or deleting one needs the user PIN, and so does reading a
// private object.
#include <cstdint>
#include <map>
#include <string>

#include "sim/security_state.h"
#include "sim/token.h"

namespace zvsim {

inline const bytes kDataStoreAid = {0xA0, 0x00, 0x00, 0x04, 0x48, 0x00, 0x03, 0x01};
constexpr std::size_t kDataStoreSerialLength = 8;
// A fresh applet's PINs, each with 10 of 10 tries.
constexpr const char* kDataStoreDefaultUserPin = "12345678";
constexpr const char* kDataStoreDefaultAdminPin = "87654321";
constexpr const char* kDataStoreDefaultGlobalPin = "11223344";

// The applet's status words.
namespace dssw {
constexpr std::uint16_t kNoObject = 0x6701;
constexpr std::uint16_t kNoMemory = 0x6702;
constexpr std::uint16_t kWrongUserPin = 0x6703;
constexpr std::uint16_t kUserPinBlocked = 0x6704;
constexpr std::uint16_t kWrongAdminPin = 0x6705;
constexpr std::uint16_t kPinBlocked = 0x6706;  // administrator or global PIN
constexpr std::uint16_t kWrongGlobalPin = 0x6707;
constexpr std::uint16_t kExists = 0x6708;
constexpr std::uint16_t kNotAllowed = 0x6709;
constexpr std::uint16_t kWrongParameters = 0x670A;
constexpr std::uint16_t kWrongLength = 0x670B;
// Begin: no room for the transaction beside the objects (the writer may delete the old object).
constexpr std::uint16_t kNoRoomForTransaction = 0x6F00;
}  // namespace dssw

struct DataStoreObject {
    std::uint8_t parent = 0;
    std::uint8_t code = 0;
    std::uint8_t privateFlag = 0;
    bytes data;
};

struct DataStoreCardOptions {
    bytes serial = {0x44, 0x53, 0x00, 0x00, 0x10, 0x20, 0x30, 0x40};  // the token identifier
    std::uint32_t totalMemory = 0x8000;  // at most FFFF: the status record gives it in two bytes
    std::uint8_t retryLimit = 10;
    std::uint8_t minLength = 4;
    std::uint8_t maxLength = 16;
};

class DataStoreApplet : public TableApplet {
public:
    static constexpr std::uint8_t kUserPin = 1;  // PIN references: the index plus one
    static constexpr std::uint8_t kAdminPin = 2;
    static constexpr std::uint8_t kGlobalPin = 3;
    static constexpr std::size_t kStatusRecordLength = 30;
    static constexpr std::size_t kLabelLength = 32;
    static constexpr std::size_t kListRecordLength = 7;
    static constexpr std::size_t kMostListRecords = 36;  // in one 256-byte answer
    static constexpr std::uint32_t kObjectOverhead = 16;
    static constexpr std::uint16_t kLastObject = 0xFFFE;

    explicit DataStoreApplet(DataStoreCardOptions options = {});

    void reset() override;
    // Switching to another applet ends this applet's session and any open transaction.
    void deselect() override { reset(); }

    DataStoreCardOptions& options() { return options_; }
    const DataStoreCardOptions& options() const { return options_; }
    SecurityState& security() { return security_; }
    const SecurityState& security() const { return security_; }
    std::map<std::uint16_t, DataStoreObject>& objects() { return objects_; }
    // The token's label (80 30 10 00 reads it, padded with spaces; 80 30 20 00 writes it).
    bytes& label() { return label_; }
    const bytes& label() const { return label_; }
    const std::map<std::uint16_t, DataStoreObject>& objects() const { return objects_; }

    std::uint32_t memoryUsed() const;
    std::uint32_t memoryFree() const;
    bytes statusRecord() const;
    // Sets a PIN's text and refills its tries; throws std::invalid_argument for another reference.
    void setPin(std::uint8_t reference, const std::string& pin);

private:
    bytes status(const Apdu& command);
    bytes labelCommand(const Apdu& command);
    bytes pinCommand(const Apdu& command);
    bytes objectCommand(const Apdu& command);

    bytes login(const Apdu& command);
    bytes change(const Apdu& command);
    bytes list(const Apdu& command);
    bytes begin(const Apdu& command);
    bytes writeChunk(const Apdu& command);
    bytes commit(const Apdu& command);
    bytes read(const Apdu& command);
    bytes remove(const Apdu& command);

    PinObject& pinOfIndex(std::uint8_t index);
    DataStoreObject& object(std::uint16_t number);
    bool userVerified() const { return security_.verified(kUserPin); }
    void endTransaction();

    DataStoreCardOptions options_;
    SecurityState security_;
    std::map<std::uint16_t, DataStoreObject> objects_;
    bytes label_;
    bool transaction_ = false;
    bytes buffer_;
};

}  // namespace zvsim
