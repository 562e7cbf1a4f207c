#include "sim/pro/pro_card.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <algorithm>
#include <stdexcept>

#include "sim/pro/pro_crypto.h"
#include "sim/pro/pro_status.h"

namespace zvsim {

namespace {

constexpr std::uint16_t kApplicationDf = 0x6666;
constexpr std::uint16_t kChangeMarker = 0x0001;
constexpr std::uint16_t kSystemDf = 0x1000;
constexpr std::uint16_t kPinInfo = 0x0004;
constexpr std::uint16_t kLabelUtf8 = 0x0005;
constexpr std::uint16_t kLabelLocal = 0x0002;
constexpr std::uint16_t kFipsDf = 0x5000;
constexpr std::uint16_t kFipsPinInfo = 0x000F;

constexpr std::uint8_t kUserPin = 0x01;
constexpr std::uint8_t kAdminPin = 0x05;
constexpr std::uint8_t kFipsUserPin = 0x11;
constexpr std::uint8_t kFipsPins[] = {0x11, 0x12, 0x13, 0x1A, 0x1B, 0x1C};
constexpr std::uint8_t kFipsUserPin2 = 0x1A;
constexpr std::uint8_t kMacKeyId = 1;         // PKCS #12 id of user, signature and MAC keys
constexpr std::uint8_t kEncryptionKeyId = 3;  // PKCS #12 id of encryption keys
constexpr std::uint8_t kPinTries = 10;

constexpr std::uint16_t kPinInfoSize = 20;      // counters at 0-1; the first 20 bytes are the salt
constexpr std::uint16_t kFipsPinInfoSize = 43;  // salt at 0-19, counters at 41-42
constexpr std::uint16_t kLabelSize = 32;
constexpr std::uint16_t kChangeMarkerSize = 16;

[[noreturn]] void fail(std::uint16_t statusWord) { throw SwException(statusWord); }

// Data for a command that carries an Le: an answer longer than Le is refused with 6C xx.
bytes answerWithin(const Apdu& command, const bytes& data) {
  if (command.hasLe && data.size() > command.le)
    return status(static_cast<std::uint16_t>(prosw::kWrongLe | (data.size() & 0xFF)));
  return respond(data);
}

void requireP1P2Zero(const Apdu& command) {
  if (command.p1 != 0 || command.p2 != 0) fail(prosw::kWrongP1P2);
}

bool isFipsUser(std::uint8_t reference) { return reference == kFipsUserPin || reference == kFipsUserPin2; }
bool isFipsEncryption(std::uint8_t reference) { return reference == kFipsUserPin + 1 || reference == kFipsUserPin2 + 1; }

// Appends zeros up to the next multiple of 8, a whole block when already aligned.
void padAlways(bytes& data) { data.resize((data.size() / 8 + 1) * 8, 0x00); }

// The protected command body: 87 L 01 cryptogram, 97 01 FF, 8E 08 checksum, in this order.
struct ProtectedBody {
  bytes object87;  // tag, length and value
  bytes cryptogram;
  bytes checksum;
};

std::optional<ProtectedBody> parseProtected(const bytes& data) {
  if (data.size() < 2 || data[0] != 0x87) return std::nullopt;
  const std::size_t length87 = data[1];
  if (length87 < 9 || (length87 - 1) % 8 != 0 || data.size() != 2 + length87 + 3 + 10) return std::nullopt;
  if (data[2] != 0x01) return std::nullopt;
  const std::size_t at97 = 2 + length87;
  if (data[at97] != 0x97 || data[at97 + 1] != 0x01 || data[at97 + 2] != 0xFF) return std::nullopt;
  const std::size_t at8E = at97 + 3;
  if (data[at8E] != 0x8E || data[at8E + 1] != 0x08) return std::nullopt;
  ProtectedBody body;
  body.object87.assign(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(at97));
  body.cryptogram.assign(data.begin() + 3, data.begin() + static_cast<std::ptrdiff_t>(at97));
  body.checksum.assign(data.begin() + static_cast<std::ptrdiff_t>(at8E + 2), data.end());
  return body;
}

}  // namespace

ProApplet::ProApplet(ProModel model, ProCardOptions options)
    : model_(model),
      options_(std::move(options)),
      fileSystem_(proProfile(model).form, proProfile(model).totalMemory, security_) {
  if (options_.serial.size() != kProSerialLength) throw std::invalid_argument("a PRO serial has 6 bytes");
  if (options_.listingPageEntries == 0 || options_.listingPageEntries > kProMostListingEntries)
    throw std::invalid_argument("listing page entries out of range");
  personalise();

  auto bind = [this](bytes (ProApplet::*handler)(const Apdu&)) {
    return [this, handler](const Apdu& command) { return (this->*handler)(command); };
  };
  commands.on(0x00, 0xA4, bind(&ProApplet::select))
      .on(0x00, 0xB0, bind(&ProApplet::readBinary))
      .on(0x00, 0xD6, bind(&ProApplet::updateBinary))
      .on(0x00, 0xE0, bind(&ProApplet::createFile))
      .on(0x00, 0xE4, bind(&ProApplet::deleteFile))
      .on(0x00, 0xCA, bind(&ProApplet::getData))
      .on(0x00, 0x84, bind(&ProApplet::getChallenge))
      .on(0x80, 0x16, bind(&ProApplet::listDirectory))
      .on(0x80, 0x10, bind(&ProApplet::activate))
      .on(0x00, 0x82, bind(&ProApplet::externalAuthenticate))
      .on({0x00, 0x90}, 0x24, bind(&ProApplet::changeKey))
      .on(0x9C, 0x24, bind(&ProApplet::protectedChangeKey));
}

// The layout of a fresh token: 3F00 (changes by the administrator), the application directory
// 6666 (free to create in, so a blank token gets its container root) with the change marker
// 0001, and the system directory 1000 with the PIN information file 0004 and the label files.
void ProApplet::personalise() {
  ProFile& master = fileSystem_.root();
  master.access.assign(kProDfAccessLength, kAdminPin);
  ProFile& application = fileSystem_.addDf(master, kApplicationDf, 0x00);
  fileSystem_.addEf(application, kChangeMarker, kChangeMarkerSize, 0x00, 0x00);
  ProFile& system = fileSystem_.addDf(application, kSystemDf, kAdminPin);
  ProFile& pinInfo = fileSystem_.addEf(system, kPinInfo, kPinInfoSize, 0x00, 0x00);
  pinInfo.data[0] = kPinTries;
  pinInfo.data[1] = kPinTries;
  fileSystem_.addEf(system, kLabelUtf8, kLabelSize, 0x00, kUserPin);
  fileSystem_.addEf(system, kLabelLocal, kLabelSize, 0x00, kUserPin);
  const ProPath applicationPath = application.path();
  security_.putPin({applicationPath, kUserPin, {}, kPinTries, kPinTries});
  security_.putPin({applicationPath, kAdminPin, {}, kPinTries, kPinTries});
  setPin(kUserPin, kProDefaultUserPin);

  if (!options_.fips) return;
  ProFile& fips = fileSystem_.addDf(application, kFipsDf, 0x00);
  ProFile& fipsPinInfo = fileSystem_.addEf(fips, kFipsPinInfo, kFipsPinInfoSize, 0x00, 0x00);
  if (RAND_bytes(fipsPinInfo.data.data(), 20) != 1) throw std::runtime_error("no random bytes for the salt");
  fipsPinInfo.data[41] = kPinTries;
  fipsPinInfo.data[42] = kPinTries;
  fileSystem_.addEf(fips, kLabelLocal, kLabelSize, 0x00, kFipsUserPin);
  for (std::uint8_t reference : kFipsPins) security_.putPin({fips.path(), reference, {}, kPinTries, kPinTries});
  setPin(kFipsUserPin, kProDefaultUserPin);
}

ProPinObject& ProApplet::pinObject(std::uint8_t reference) {
  ProPinObject* pin = security_.pin(reference);
  if (!pin) throw std::invalid_argument("no PIN object with this reference");
  return *pin;
}

bytes ProApplet::fipsSalt() const {
  const ProFile* info = fileSystem_.find({0x3F00, kApplicationDf, kFipsDf, kFipsPinInfo});
  if (!info || info->isDf() || info->data.size() < procrypto::kSaltSize) throw std::logic_error("no FIPS salt");
  return bytes(info->data.begin(), info->data.begin() + procrypto::kSaltSize);
}

void ProApplet::setKey(std::uint8_t reference, std::uint8_t id, const std::string& pin) {
  ProPinObject& object = pinObject(reference);
  wipe(object.key);
  object.key = options_.fips ? procrypto::pkcs12Key(id, pin, fipsSalt()) : procrypto::md5Key(pin);
  object.triesLeft = object.triesMax;
}

void ProApplet::setPin(std::uint8_t reference, const std::string& pin) {
  if (!options_.fips || reference == kUserPin) {
    // Reference 01 lives beside the FIPS objects and keeps the plain derivation.
    ProPinObject& object = pinObject(reference);
    wipe(object.key);
    object.key = procrypto::md5Key(pin);
    object.triesLeft = object.triesMax;
    return;
  }
  if (isFipsUser(reference)) {
    pinObject(reference + 1);
    pinObject(reference + 2);
    setKey(reference, kMacKeyId, pin);
    setKey(reference + 1, kEncryptionKeyId, pin);
    setKey(reference + 2, kMacKeyId, pin);
    return;
  }
  setKey(reference, isFipsEncryption(reference) ? kEncryptionKeyId : kMacKeyId, pin);
}

bytes ProApplet::configuration() const {
  return {static_cast<std::uint8_t>(options_.fips ? 0x01 : 0x00), options_.color, 0, 0, 0, 0, 0, 0};
}

void ProApplet::reset() {
  security_.resetSession();
  fileSystem_.resetSelection();
}

bytes ProApplet::serialAnswer() const {
  const ProModelProfile& profile = proProfile(model_);
  bytes answer(10 + kProSerialLength, 0x00);
  answer[0] = 0x01;  // maker
  answer[1] = 0x02;  // product line
  answer[2] = profile.modelCode;
  answer[3] = profile.variant;
  std::copy_n(options_.serial.begin(), std::min(options_.serial.size(), kProSerialLength), answer.begin() + 10);
  return answer;
}

// SELECT: P1 00 selects the MF (no data, or 3F00) or a child of the current DF; P1 08 a path
// from the MF. P2 00 answers the FCI, P2 0C nothing.
bytes ProApplet::select(const Apdu& command) {
  if (command.p2 != 0x00 && command.p2 != 0x0C) fail(prosw::kWrongP1P2);
  const ProFile* selected = nullptr;
  if (command.p1 == 0x00) {
    if (command.data.empty())
      selected = &fileSystem_.selectFromMaster({});
    else if (command.data.size() == 2)
      selected = &fileSystem_.selectChild(static_cast<std::uint16_t>(command.data[0] << 8 | command.data[1]));
    else
      fail(prosw::kLcInconsistentWithP1P2);
  } else if (command.p1 == 0x08) {
    if (command.data.empty() || command.data.size() % 2 != 0) fail(prosw::kLcInconsistentWithP1P2);
    ProPath path;
    for (std::size_t i = 0; i < command.data.size(); i += 2)
      path.push_back(static_cast<std::uint16_t>(command.data[i] << 8 | command.data[i + 1]));
    selected = &fileSystem_.selectFromMaster(path);
  } else {
    fail(prosw::kWrongP1P2);
  }
  if (selected == &fileSystem_.root()) security_.logout();  // selecting the MF is the logout
  if (command.p2 == 0x0C) return status(prosw::kSuccess);
  return answerWithin(command, fileSystem_.fci(*selected));
}

// READ BINARY: P1 P2 is the offset; fewer bytes than Le before the end answers them with 62 82.
bytes ProApplet::readBinary(const Apdu& command) {
  if (!command.hasLe || !command.data.empty()) fail(prosw::kWrongLength);
  bool endOfFile = false;
  bytes data = fileSystem_.read(command.p1p2(), command.le, endOfFile);
  return respond(data, endOfFile ? prosw::kEndOfFile : prosw::kSuccess);
}

bytes ProApplet::updateBinary(const Apdu& command) {
  if (command.data.empty()) fail(prosw::kWrongLength);
  fileSystem_.update(command.p1p2(), command.data);
  return status(prosw::kSuccess);
}

bytes ProApplet::createFile(const Apdu& command) {
  requireP1P2Zero(command);
  if (command.data.empty()) fail(prosw::kWrongLength);
  fileSystem_.create(command.data);
  return status(prosw::kSuccess);
}

bytes ProApplet::deleteFile(const Apdu& command) {
  requireP1P2Zero(command);
  if (command.data.size() != 2) fail(prosw::kWrongLength);
  fileSystem_.remove(static_cast<std::uint16_t>(command.data[0] << 8 | command.data[1]));
  return status(prosw::kSuccess);
}

// GET DATA 01 xx: 81 serial block, 82 version, 83 mode, 84 verified PIN references,
// 89 memory (bytes 2-3: total in kilobytes), 8A free memory in bytes (two bytes, at most FFFF).
bytes ProApplet::getData(const Apdu& command) {
  if (command.p1 != 0x01) fail(prosw::kDataNotFound);
  bytes data;
  switch (command.p2) {
    case 0x81:
      data = serialAnswer();
      break;
    case 0x82:
      data = proProfile(model_).version;
      break;
    case 0x83:
      data = {options_.modeByte, 0x00};
      break;
    case 0x84:
      data = security_.verifiedReferences();
      break;
    case 0x89: {
      const std::uint32_t kilobytes = std::min<std::uint32_t>(fileSystem_.memoryTotal() / 1024, 0xFFFF);
      data = {0x00, 0x00, static_cast<std::uint8_t>(kilobytes >> 8), static_cast<std::uint8_t>(kilobytes)};
      break;
    }
    case 0x8A: {
      const std::uint32_t free = std::min<std::uint32_t>(fileSystem_.memoryFree(), 0xFFFF);
      data = {static_cast<std::uint8_t>(free >> 8), static_cast<std::uint8_t>(free)};
      break;
    }
    default:
      fail(prosw::kDataNotFound);
  }
  return answerWithin(command, data);
}

// GET CHALLENGE: Le random bytes; the card keeps the last challenge for a following authentication.
bytes ProApplet::getChallenge(const Apdu& command) {
  requireP1P2Zero(command);
  if (!command.hasLe) fail(prosw::kWrongLength);
  bytes challenge(command.le);
  if (RAND_bytes(challenge.data(), static_cast<int>(challenge.size())) != 1) fail(sw::kNoPreciseDiagnosis);
  security_.rememberChallenge(challenge);
  bytes answer = respond(challenge);
  wipe(challenge);
  return answer;
}

// 80 16 P1 P2: P1 00 lists the DFs of the current DF, 01 its EFs; P2 is the index of the first
// entry. Each entry is 6F 04 86 02 fidH fidL; past the last entry the answer is empty.
bytes ProApplet::listDirectory(const Apdu& command) {
  ProFileType kind;
  if (command.p1 == 0x00)
    kind = ProFileType::Df;
  else if (command.p1 == 0x01)
    kind = ProFileType::Ef;
  else
    fail(prosw::kWrongP1P2);
  const std::size_t capacity = command.hasLe ? std::min<std::size_t>(command.le, 256) : 256;
  const std::size_t perPage = std::min(options_.listingPageEntries, capacity / ProFileSystem::kListingEntrySize);
  const std::vector<std::uint16_t> ids = fileSystem_.list(kind);
  bytes page;
  for (std::size_t index = command.p2; index < ids.size() && index < command.p2 + perPage; ++index) {
    const std::uint16_t fid = ids[index];
    page.insert(page.end(), {0x6F, 0x04, 0x86, 0x02, static_cast<std::uint8_t>(fid >> 8),
                             static_cast<std::uint8_t>(fid)});
  }
  return respond(page);
}

// 80 10 00 00: the start-of-session command the module sends when the mode byte is 10.
bytes ProApplet::activate(const Apdu& command) {
  requireP1P2Zero(command);
  return status(prosw::kSuccess);
}

// EXTERNAL AUTHENTICATE 00 82 00 (ref|80) 08: the 8 bytes must be the triple-DES ECB of the last
// challenge under the object's key. Each challenge serves one attempt. Success verifies the
// reference and refills its tries; on a FIPS card a user object also opens the secure-messaging
// session under its key (MAC) and its encryption object's key.
bytes ProApplet::externalAuthenticate(const Apdu& command) {
  if (command.p1 != 0x00 || !(command.p2 & 0x80)) fail(prosw::kWrongP1P2);
  if (command.data.size() != 8) fail(prosw::kWrongLength);
  const auto reference = static_cast<std::uint8_t>(command.p2 & 0x7F);
  ProPinObject* pin = security_.pin(reference);
  if (!pin) fail(prosw::kDataNotFound);
  bytes challenge = security_.takeChallenge();
  if (pin->triesLeft == 0) {
    wipe(challenge);
    fail(prosw::kPinBlocked);
  }
  if (challenge.size() != 8) {
    wipe(challenge);
    fail(prosw::kConditionsNotSatisfied);
  }
  if (pin->key.size() != procrypto::kKeySize) {
    wipe(challenge);
    fail(prosw::kReferenceDataUnusable);
  }
  bytes expected = procrypto::des3Block(pin->key, challenge);
  const bool match = CRYPTO_memcmp(expected.data(), command.data.data(), expected.size()) == 0;
  wipe(expected);
  wipe(challenge);
  if (!match) {
    security_.setVerified(reference, false);
    --pin->triesLeft;
    return status(static_cast<std::uint16_t>(prosw::kWrongPinTriesLeft | (pin->triesLeft & 0x0F)));
  }
  pin->triesLeft = pin->triesMax;
  security_.setVerified(reference, true);
  if (options_.fips && isFipsUser(reference)) {
    const ProPinObject* encryption = security_.pin(static_cast<std::uint8_t>(reference + 1));
    if (encryption && encryption->key.size() == procrypto::kKeySize)
      security_.openSecureSession(pin->key, encryption->key);
  }
  return status(prosw::kSuccess);
}

// 00 24 01 (ref|80) 18 key and 90 24 00 (ref|80) 18 key: a new key for a verified reference.
// A FIPS card takes key changes only under secure messaging.
bytes ProApplet::changeKey(const Apdu& command) {
  if (command.p1 != (command.cla == 0x00 ? 0x01 : 0x00) || !(command.p2 & 0x80)) fail(prosw::kWrongP1P2);
  if (command.data.size() != procrypto::kKeySize) fail(prosw::kWrongLength);
  const auto reference = static_cast<std::uint8_t>(command.p2 & 0x7F);
  ProPinObject* pin = security_.pin(reference);
  if (!pin) fail(prosw::kDataNotFound);
  if (options_.fips || !security_.verified(reference)) fail(prosw::kSecurityNotSatisfied);
  wipe(pin->key);
  pin->key = command.data;
  pin->triesLeft = pin->triesMax;
  return status(prosw::kSuccess);
}

// 9C 24 P1 (ref|80) with 87 (cryptogram of the 24-byte key), 97 01 FF and 8E (checksum), under
// the session of the user verified last. The answer is protected the same way: 87 with the
// encrypted (empty) answer data and 8E with the card's checksum over header, 4 zeros and 87.
bytes ProApplet::protectedChangeKey(const Apdu& command) {
  if ((command.p1 != 0x00 && command.p1 != 0x10) || !(command.p2 & 0x80)) fail(prosw::kWrongP1P2);
  if (!options_.fips || !security_.hasSecureSession()) fail(prosw::kSecurityNotSatisfied);
  const std::optional<ProtectedBody> body = parseProtected(command.data);
  if (!body) fail(prosw::kSmObjectsMissing);
  const bytes header = {command.cla, command.ins, command.p1, command.p2};

  bytes macInput = header;
  macInput.insert(macInput.end(), 4, 0x00);
  macInput.insert(macInput.end(), body->object87.begin(), body->object87.end());
  padAlways(macInput);
  macInput.insert(macInput.end(), {0x97, 0x01, 0xFF});
  padAlways(macInput);
  const bytes mac = procrypto::retailMac(security_.sessionMacKey(), macInput);
  if (CRYPTO_memcmp(mac.data(), body->checksum.data(), mac.size()) != 0) fail(prosw::kSmObjectsIncorrect);
  std::optional<bytes> key = procrypto::des3CbcDecrypt(security_.sessionEncryptionKey(), body->cryptogram);
  if (!key) fail(prosw::kSmObjectsIncorrect);
  if (key->size() != procrypto::kKeySize) {
    wipe(*key);
    fail(prosw::kWrongLength);
  }
  ProPinObject* pin = security_.pin(static_cast<std::uint8_t>(command.p2 & 0x7F));
  if (!pin) {
    wipe(*key);
    fail(prosw::kDataNotFound);
  }
  wipe(pin->key);
  pin->key = std::move(*key);
  pin->triesLeft = pin->triesMax;

  const bytes cryptogram = procrypto::des3CbcEncrypt(security_.sessionEncryptionKey(), {});
  bytes answer = {0x87, static_cast<std::uint8_t>(cryptogram.size() + 1), 0x01};
  answer.insert(answer.end(), cryptogram.begin(), cryptogram.end());
  bytes answerMacInput = header;
  answerMacInput.insert(answerMacInput.end(), 4, 0x00);
  answerMacInput.insert(answerMacInput.end(), answer.begin(), answer.end());
  const bytes answerMac = procrypto::retailMac(security_.sessionMacKey(), answerMacInput);
  answer.insert(answer.end(), {0x8E, 0x08});
  answer.insert(answer.end(), answerMac.begin(), answerMac.end());
  return respond(answer);
}

ProCard::ProCard(ProModel model, ProCardOptions options) : Token(proProfile(model).atr) {
  applet_ = &static_cast<ProApplet&>(install({}, std::make_unique<ProApplet>(model, std::move(options)), true));
}

bytes ProCard::transmit(const bytes& apdu) {
  if (!answering_) return {};
  return Token::transmit(apdu);
}

bytes ProCard::control(std::uint32_t code, const bytes& in) const {
  if (!answering_ || code != kProControlCode || in != kProReadConfiguration) return {};
  return applet_->configuration();
}

void ProCard::setSerial(const bytes& serial) {
  if (serial.size() != kProSerialLength) throw std::invalid_argument("a PRO serial has 6 bytes");
  applet_->options().serial = serial;
}

void ProCard::setListingPageEntries(std::size_t entries) {
  if (entries == 0 || entries > kProMostListingEntries) throw std::invalid_argument("listing page entries out of range");
  applet_->options().listingPageEntries = entries;
}

void ProCard::setMemoryFree(std::uint32_t free) {
  const std::uint32_t used = memoryUsed();
  setMemoryTotal(free > UINT32_MAX - used ? UINT32_MAX : used + free);
}

std::optional<bytes> ProCard::fileContent(const ProPath& absolutePath) const {
  const ProFile* found = file(absolutePath);
  if (!found || found->isDf()) return std::nullopt;
  return found->data;
}

bool ProCard::setFileContent(const ProPath& absolutePath, std::size_t offset, const bytes& data) {
  ProFile* found = fileSystem().find(absolutePath);
  if (!found || found->isDf() || offset > found->data.size() || data.size() > found->data.size() - offset)
    return false;
  std::copy(data.begin(), data.end(), found->data.begin() + static_cast<std::ptrdiff_t>(offset));
  return true;
}

}  // namespace zvsim
