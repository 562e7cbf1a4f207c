#include "sim/java/java_applet.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <map>
#include <stdexcept>

#include "sim/java/java_crypto.h"
#include "sim/java/java_secure_messaging.h"

namespace zvsim {

namespace {

constexpr std::uint16_t kApplicationDf = 0x6666;
constexpr std::uint16_t kApplicationSubDf = 0x5000;
constexpr std::uint16_t kModeFile = 0x000A;
constexpr std::uint16_t kSaltFile = 0x000F;
constexpr std::uint16_t kModeFileSize = 2;
constexpr std::uint16_t kLabelFile = 0x0002;

constexpr std::uint8_t kKindDirectory = 0x01;
constexpr std::uint8_t kKindFile = 0x02;

// The GET DATA items: 07 the token (01 serial, 04 manufacturing date, 05 colour), 11 version,
// 13 total memory, 14 free memory.
constexpr std::uint8_t kTokenItem = 0x07;
constexpr std::uint8_t kVersionItem = 0x11;
constexpr std::uint8_t kTotalMemoryItem = 0x13;
constexpr std::uint8_t kFreeMemoryItem = 0x14;

// PIN properties: 23 tries left, 06 retry limit (low four bits), 20 verified.
constexpr std::uint8_t kTriesLeftProperty = 0x23;
constexpr std::uint8_t kRetryLimitProperty = 0x06;
constexpr std::uint8_t kVerifiedProperty = 0x20;

std::uint16_t u16At(const bytes& value) { return static_cast<std::uint16_t>(value[0] << 8 | value[1]); }

void appendItem(bytes& out, std::uint8_t tag, const bytes& value) {
    out.push_back(tag);
    if (value.size() < 0xFF) {
        out.push_back(static_cast<std::uint8_t>(value.size()));
    } else {
        out.insert(out.end(),
                   {0xFF, static_cast<std::uint8_t>(value.size() >> 8), static_cast<std::uint8_t>(value.size())});
    }
    out.insert(out.end(), value.begin(), value.end());
}

bytes u16Bytes(std::uint16_t value) {
    return {static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
}
bytes u32Bytes(std::uint32_t value) {
    return {static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
            static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
}

// The items of command data: tag, length (FF and two bytes for a long one), value; a repeated tag
// or a length past the data is malformed.
std::map<std::uint8_t, bytes> itemsOf(const bytes& data) {
    std::map<std::uint8_t, bytes> items;
    std::size_t position = 0;
    while (position < data.size()) {
        if (data.size() - position < 2) fail(sw::kWrongData);
        const std::uint8_t tag = data[position];
        std::size_t length = data[position + 1];
        std::size_t header = 2;
        if (length == 0xFF) {
            if (data.size() - position < 4) fail(sw::kWrongData);
            length = static_cast<std::size_t>(data[position + 2]) << 8 | data[position + 3];
            header = 4;
        }
        if (data.size() - position - header < length || items.count(tag)) fail(sw::kWrongData);
        const auto first = data.begin() + static_cast<std::ptrdiff_t>(position + header);
        items[tag] = bytes(first, first + static_cast<std::ptrdiff_t>(length));
        position += header + length;
    }
    return items;
}

const bytes& item(const std::map<std::uint8_t, bytes>& items, std::uint8_t tag, std::size_t length) {
    auto found = items.find(tag);
    if (found == items.end() || found->second.size() != length) fail(sw::kWrongData);
    return found->second;
}

}  // namespace

bytes JavaFileSystem::fci(const IsoFile& file) const {
    bytes answer;
    appendItem(answer, 0x01, {file.isDf() ? kKindDirectory : kKindFile});
    appendItem(answer, 0x02, u16Bytes(file.fid));
    appendItem(answer, 0x03, u16Bytes(file.isDf() ? 0 : static_cast<std::uint16_t>(file.data.size())));
    appendItem(answer, 0x04, file.access);
    return answer;
}

FileSpec JavaFileSystem::parseTemplate(const bytes& data) const {
    const std::map<std::uint8_t, bytes> items = itemsOf(data);
    if (items.size() != 4) fail(sw::kWrongData);
    FileSpec wanted;
    const std::uint8_t kind = item(items, 0x01, 1)[0];
    if (kind != kKindDirectory && kind != kKindFile) fail(sw::kWrongData);
    wanted.type = kind == kKindDirectory ? FileType::Df : FileType::Ef;
    wanted.fid = u16At(item(items, 0x02, 2));
    wanted.size = u16At(item(items, 0x03, 2));
    if (wanted.type == FileType::Df && wanted.size != 0) fail(sw::kWrongData);
    wanted.access = item(items, 0x04, kJavaAccessLength);
    return wanted;
}

JavaApplet::JavaApplet(JavaAppletKind kind, JavaAppletOptions options)
    : dialect_(javaDialect(kind)), options_(std::move(options)), changeMarker_(kJavaChangeMarkerLength, 0x00) {
    if (options_.serial.empty() || options_.serial.size() > 0xFF) throw std::invalid_argument("a Java serial length");
    setFileSystem(std::make_unique<JavaFileSystem>(options_.totalMemory, security()));
    auto layer = std::make_unique<JavaSecureMessaging>(security());
    secureMessaging_ = layer.get();
    setSecureMessaging(std::move(layer));
    personalise();

    const JavaDialect& d = dialect_;
    commands.on(d.selectClass, d.selectInstruction, bind(&JavaApplet::selectByPath))
        .on(0x80, d.createInstruction, bind(&JavaApplet::createObject))
        .on(d.deleteClass, d.deleteInstruction, bind(&JavaApplet::deleteFile))
        .on(0x80, d.listInstruction, bind(&JavaApplet::list))
        .on(0x80, d.readInstruction, bind(&JavaApplet::read))
        .on(0x80, d.writeInstruction, bind(&JavaApplet::write))
        .on(0x80, d.markerInstruction, bind(&JavaApplet::mark))
        .on(0x80, d.setSizeInstruction, bind(&JavaApplet::setSize))
        .on(d.getDataClass, d.getDataInstruction, bind(&JavaApplet::getData))
        .on(0x80, d.challengeInstruction, bind(&JavaApplet::challenge))
        .on(0x80, d.propertiesInstruction, bind(&JavaApplet::properties))
        .on(0x80, d.verifyInstruction, bind(&JavaApplet::verify))
        .on(0x80, d.setKeyInstruction, bind(&JavaApplet::setKey))
        .on(0x84, d.setKeyInstruction, bind(&JavaApplet::protectedSetKey))
        .on({0x80, 0x84}, d.decipherInstruction, bind(&JavaApplet::decipher));
}

JavaApplet::~JavaApplet() = default;

bytes JavaApplet::process(const Apdu& command) {
    bytes answer;
    try {
        answer = IsoApplet::process(command);
    } catch (const SwException& error) {
        return status(javaStatusOf(error.statusWord()));
    }
    const std::uint16_t statusWord = statusOf(answer);
    const std::uint16_t dialectStatus = javaStatusOf(statusWord);
    if (dialectStatus != statusWord) {
        answer[answer.size() - 2] = static_cast<std::uint8_t>(dialectStatus >> 8);
        answer[answer.size() - 1] = static_cast<std::uint8_t>(dialectStatus);
    }
    return answer;
}

bytes JavaApplet::select(const Apdu&) {
    fileSystem().resetSelection();
    return status(sw::kSuccess);
}

void JavaApplet::reset() {
    IsoApplet::reset();
    secureMessaging_->clear();
}

void JavaApplet::selected(const IsoFile& file) {
    if (&file == &fileSystem().root()) {
        security().logout();
        secureMessaging_->clear();
    }
}

void JavaApplet::corruptResponseMac(bool corrupt) { secureMessaging_->corruptResponseMac = corrupt; }

// The layout of a fresh token: 3F00 and the application directory 6666/5000 (free to create
// in, so a blank token gets its container root), with the mode file 000A and the salt file 000F.
void JavaApplet::personalise() {
    JavaFileSystem& files = fileSystem();
    IsoFile& master = files.root();
    master.access.assign(kJavaAccessLength, kJavaAdminPin);
    IsoFile& application = files.addDf(master, kApplicationDf, kJavaAdminPin);
    IsoFile& directory = files.addDf(application, kApplicationSubDf, 0x00);
    IsoFile& mode = files.addEf(directory, kModeFile, kModeFileSize, 0x00, kJavaAdminPin);
    mode.data[1] = options_.fips ? 0x01 : 0x00;
    IsoFile& salt = files.addEf(directory, kSaltFile, javacrypto::kSaltSize, 0x00, kJavaAdminPin);
    // The label: empty until the user sets its size and writes it.
    files.addEf(directory, kLabelFile, 0, 0x00, kJavaUserPin);
    // The salt is fixed by the serial, so that a fresh token of a serial always derives the same keys.
    bytes digest(EVP_MAX_MD_SIZE);
    unsigned int digestLength = 0;
    const bytes input = [&] {
        bytes text = hex("4A 61 76 61 20 73 61 6C 74");  // "Java salt"
        text.insert(text.end(), options_.serial.begin(), options_.serial.end());
        return text;
    }();
    if (EVP_Digest(input.data(), input.size(), digest.data(), &digestLength, EVP_sha1(), nullptr) != 1 ||
        digestLength != javacrypto::kSaltSize)
        throw std::runtime_error("no salt digest");
    std::copy_n(digest.begin(), javacrypto::kSaltSize, salt.data.begin());

    const IsoPath path = directory.path();
    if (options_.fips) {
        for (std::size_t i = 0; i < kJavaBankSize; ++i) {
            security().putPin({path, static_cast<std::uint8_t>(kJavaUserPin + i), {}, kJavaPinTries, kJavaPinTries});
            security().putPin({path, static_cast<std::uint8_t>(kJavaUserPin2 + i),
                               javacrypto::randomBytes(javacrypto::kKeySize), kJavaPinTries, kJavaPinTries});
        }
    } else {
        security().putPin({path, kJavaUserPin, {}, kJavaPinTries, kJavaPinTries});
    }
    security().putPin({path, kJavaAdminPin, {}, kJavaPinTries, kJavaPinTries});
    setPin(kJavaUserPin, kJavaDefaultUserPin);
    setPin(kJavaAdminPin, kJavaDefaultAdminPin);
}

bytes JavaApplet::salt() const {
    const IsoFile* file = fileSystem().find({kMasterFile, kApplicationDf, kApplicationSubDf, kSaltFile});
    if (!file || file->isDf() || file->data.size() < javacrypto::kSaltSize) throw std::logic_error("no salt file");
    return bytes(file->data.begin(), file->data.begin() + javacrypto::kSaltSize);
}

bool JavaApplet::isBankObject(std::uint8_t reference) const {
    if (!options_.fips) return false;
    return (reference >= kJavaUserPin && reference < kJavaUserPin + kJavaBankSize) ||
           (reference >= kJavaUserPin2 && reference < kJavaUserPin2 + kJavaBankSize);
}

bytes JavaApplet::keyOf(std::uint8_t reference, const std::string& pin) const {
    if (!isBankObject(reference)) return javacrypto::pinKey(3, pin, salt());
    const std::uint8_t first = reference >= kJavaUserPin2 ? kJavaUserPin2 : kJavaUserPin;
    return javacrypto::pinKey(static_cast<std::uint8_t>(reference - first), pin, salt());
}

PinObject& JavaApplet::pinObject(std::uint8_t reference) {
    PinObject* pin = security().pin(reference);
    if (!pin) throw std::invalid_argument("no PIN object with this reference");
    return *pin;
}

void JavaApplet::setPin(std::uint8_t reference, const std::string& pin) {
    const bool bank = isBankObject(reference) && (reference == kJavaUserPin || reference == kJavaUserPin2);
    const std::size_t count = bank ? kJavaBankSize : 1;
    for (std::size_t i = 0; i < count; ++i) pinObject(static_cast<std::uint8_t>(reference + i));
    for (std::size_t i = 0; i < count; ++i) {
        PinObject& object = pinObject(static_cast<std::uint8_t>(reference + i));
        object.replaceKey(keyOf(object.reference, pin));
    }
}

// Select: P1 08 a path from the MF (two bytes per identifier), P1 00 without data the MF; P2 04.
bytes JavaApplet::selectByPath(const Apdu& command) {
    if (command.p2 != 0x04) fail(sw::kWrongP1P2);
    JavaFileSystem& files = fileSystem();
    const IsoFile* chosen = nullptr;
    if (command.p1 == 0x00 && command.data.empty()) {
        chosen = &files.selectFromMaster({});
    } else if (command.p1 == 0x08) {
        if (command.data.empty() || command.data.size() % 2 != 0) fail(sw::kLcInconsistentWithP1P2);
        IsoPath path;
        for (std::size_t i = 0; i < command.data.size(); i += 2)
            path.push_back(static_cast<std::uint16_t>(command.data[i] << 8 | command.data[i + 1]));
        chosen = &files.selectFromMaster(path);
    } else {
        fail(sw::kWrongP1P2);
    }
    selected(*chosen);
    keys().selected(*chosen);
    return answerWithin(command, fci(*chosen));
}

// Create: P1 01 P2 00, the items 01 kind, 02 fid, 03 size, 04 access. The object is made in the
// current directory, which stays current.
bytes JavaApplet::createObject(const Apdu& command) {
    if (command.p1 != 0x01 || command.p2 != 0x00) fail(sw::kWrongP1P2);
    JavaFileSystem& files = fileSystem();
    if (!files.mayWrite(*files.currentDf())) fail(sw::kSecurityNotSatisfied);
    const FileSpec wanted = parseTemplate(command.data);
    const IsoFile* before = files.currentEf() ? files.currentEf() : files.currentDf();
    const IsoPath keep = before->path();
    files.create(wanted);
    files.selectFromMaster(IsoPath(keep.begin() + 1, keep.end()));
    return status(sw::kSuccess);
}

// List: P1 01 directories, 02 files of the current directory; item 09 the start index. The answer
// is 0A with up to 100 identifiers and 0B 01 (more follow) or 0B 00.
bytes JavaApplet::list(const Apdu& command) {
    FileType kind;
    if (command.p1 == 0x01)
        kind = FileType::Df;
    else if (command.p1 == 0x02)
        kind = FileType::Ef;
    else
        fail(sw::kWrongP1P2);
    if (command.p2 != 0x00) fail(sw::kWrongP1P2);
    const std::size_t start = u16At(item(itemsOf(command.data), 0x09, 2));
    const std::vector<std::uint16_t> ids = fileSystem().list(kind);
    bytes page;
    std::size_t index = start;
    for (; index < ids.size() && index < start + kJavaListPage; ++index) {
        page.push_back(static_cast<std::uint8_t>(ids[index] >> 8));
        page.push_back(static_cast<std::uint8_t>(ids[index]));
    }
    bytes answer;
    appendItem(answer, 0x0A, page);
    appendItem(answer, 0x0B, {static_cast<std::uint8_t>(index < ids.size() ? 0x01 : 0x00)});
    return answerWithin(command, answer);
}

// Read: P1 P2 00, item 0E the offset, Le the length.
bytes JavaApplet::read(const Apdu& command) {
    requireP1P2Zero(command);
    if (!command.hasLe) fail(sw::kWrongLength);
    const std::uint16_t offset = u16At(item(itemsOf(command.data), 0x0E, 2));
    bool endOfFile = false;
    const bytes data = fileSystem().read(offset, command.le, endOfFile);
    return respond(data, endOfFile ? sw::kEndOfFile : sw::kSuccess);
}

// Write: P1 P2 00, item 0E the offset, item 10 the data.
bytes JavaApplet::write(const Apdu& command) {
    requireP1P2Zero(command);
    std::map<std::uint8_t, bytes> items = itemsOf(command.data);
    const std::uint16_t offset = u16At(item(items, 0x0E, 2));
    auto data = items.find(0x10);
    if (data == items.end() || data->second.empty() || items.size() != 2) fail(sw::kWrongData);
    fileSystem().update(offset, data->second);
    wipe(data->second);
    return status(sw::kSuccess);
}

// Change marker: P1 P2 00, item 10 with 16 bytes.
bytes JavaApplet::mark(const Apdu& command) {
    requireP1P2Zero(command);
    changeMarker_ = item(itemsOf(command.data), 0x10, kJavaChangeMarkerLength);
    return status(sw::kSuccess);
}

// Set size: P1 P2 00, item 03 the new size of the current file.
bytes JavaApplet::setSize(const Apdu& command) {
    requireP1P2Zero(command);
    std::map<std::uint8_t, bytes> items = itemsOf(command.data);
    if (items.size() != 1) fail(sw::kWrongData);
    fileSystem().resize(u16At(item(items, 0x03, 2)));
    return status(sw::kSuccess);
}

bytes JavaApplet::getData(const Apdu& command) {
    if (command.p1 != 0x01) fail(sw::kWrongP1P2);
    bytes value;
    switch (command.p2) {
        case kTokenItem:
            appendItem(value, 0x01, options_.serial);
            appendItem(value, 0x04, options_.manufacturingDate);
            appendItem(value, 0x05, {options_.color});
            break;
        case kVersionItem: value = options_.version; break;
        case kTotalMemoryItem: value = u32Bytes(fileSystem().memoryTotal()); break;
        case kFreeMemoryItem: value = u32Bytes(fileSystem().memoryFree()); break;
        default: fail(sw::kDataNotFound);
    }
    bytes answer;
    appendItem(answer, command.p2, value);
    return answerWithin(command, answer);
}

// P1 00: Le random bytes (at most kMostChallengeLength), kept as the challenge of the next verify;
// P1 01: the 8-byte challenge of the next protected command.
bytes JavaApplet::challenge(const Apdu& command) {
    if (command.p2 != 0x00 || (command.p1 != 0x00 && command.p1 != 0x01)) fail(sw::kWrongP1P2);
    if (!command.hasLe || !command.data.empty()) fail(sw::kWrongLength);
    if (command.p1 == 0x01 && command.le != 8) fail(sw::kWrongLength);
    bytes challenge = javacrypto::randomBytes(std::min<std::size_t>(command.le, kMostChallengeLength));
    if (command.p1 == 0x00)
        security().rememberChallenge(challenge);
    else
        secureMessaging_->rememberChallenge(challenge);
    bytes answer = respond(challenge);
    wipe(challenge);
    return answer;
}

// 80 ins 00 ref, data 10 L with the wanted properties (of the key: java_keys.cpp): 23 tries left, 06 retry limit, 20
// verified.
bytes JavaApplet::properties(const Apdu& command) {
    if (command.p1 != 0x00) fail(sw::kWrongP1P2);
    if (command.p2 == kJavaKeyReference) return keyInformation(command);
    const PinObject* pin = security().pin(command.p2);
    if (!pin) fail(sw::kDataNotFound);
    const std::map<std::uint8_t, bytes> items = itemsOf(command.data);
    auto wanted = items.find(0x10);
    if (wanted == items.end() || items.size() != 1) fail(sw::kWrongData);
    bytes answer;
    for (std::uint8_t property : wanted->second) {
        switch (property) {
            case kTriesLeftProperty: appendItem(answer, property, {pin->triesLeft}); break;
            case kRetryLimitProperty:
                appendItem(answer, property, {static_cast<std::uint8_t>(0x30 | (pin->triesMax & 0x0F))});
                break;
            case kVerifiedProperty:
                appendItem(answer, property, {static_cast<std::uint8_t>(security().verified(pin->reference))});
                break;
            default: fail(sw::kWrongData);
        }
    }
    return answerWithin(command, answer);
}

// 80 ins 00 ref, data 10 08 and the challenge encrypted under the object's key. Each challenge
// serves one attempt. A wrong answer counts a try down and answers 67 05 (no count); an object
// without tries answers 69 83. A user object that is verified opens its bank for protected commands.
bytes JavaApplet::verify(const Apdu& command) {
    if (command.p1 != 0x00) fail(sw::kWrongP1P2);
    const std::map<std::uint8_t, bytes> items = itemsOf(command.data);
    const bytes& answer = item(items, 0x10, 8);
    PinObject* pin = security().pin(command.p2);
    if (!pin) fail(sw::kDataNotFound);
    bytes challenge = security().takeChallenge();
    if (pin->triesLeft == 0) {
        wipe(challenge);
        fail(sw::kPinBlocked);
    }
    if (challenge.size() != 8 || pin->key.size() != javacrypto::kKeySize) {
        wipe(challenge);
        fail(sw::kConditionsNotSatisfied);
    }
    bytes expected = javacrypto::challengeAnswer(pin->key, challenge);
    const bool match = CRYPTO_memcmp(expected.data(), answer.data(), expected.size()) == 0;
    wipe(expected);
    wipe(challenge);
    if (!match) {
        security().setVerified(pin->reference, false);
        --pin->triesLeft;
        return status(javasw::kWrongPin);
    }
    pin->triesLeft = pin->triesMax;
    security().setVerified(pin->reference, true);
    if (pin->reference == kJavaUserPin || pin->reference == kJavaUserPin2) secureMessaging_->setBank(pin->reference);
    return status(sw::kSuccess);
}

// Plain set-PIN-key: 80 ins 00 ref, data 10 18 key, for a verified object of a card that is not
// in FIPS mode.
bytes JavaApplet::setKey(const Apdu& command) {
    if (command.p1 != 0x00) fail(sw::kWrongP1P2);
    const std::map<std::uint8_t, bytes> items = itemsOf(command.data);
    const bytes& key = item(items, 0x10, javacrypto::kKeySize);
    PinObject* pin = security().pin(command.p2);
    if (!pin) fail(sw::kDataNotFound);
    if (options_.fips || !security().verified(pin->reference)) fail(sw::kSecurityNotSatisfied);
    pin->replaceKey(key);
    return status(sw::kSuccess);
}

// Protected set-PIN-key (84 ins 00 ref), as the secure-messaging layer recovered it: any object
// of the two banks takes a new key under the keys of the bank verified last.
bytes JavaApplet::protectedSetKey(const Apdu& command) {
    if (command.p1 != 0x00) fail(sw::kWrongP1P2);
    const std::map<std::uint8_t, bytes> items = itemsOf(command.data);
    const bytes& key = item(items, 0x10, javacrypto::kKeySize);
    if (!isBankObject(command.p2)) fail(sw::kDataNotFound);
    PinObject* pin = security().pin(command.p2);
    if (!pin) fail(sw::kDataNotFound);
    pin->replaceKey(key);
    return status(sw::kSuccess);
}

}  // namespace zvsim
