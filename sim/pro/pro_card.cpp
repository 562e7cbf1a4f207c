#include "sim/pro/pro_card.h"

#include <openssl/rand.h>

#include <algorithm>
#include <stdexcept>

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
      .on(0x80, 0x10, bind(&ProApplet::activate));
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

  if (!options_.fips) return;
  ProFile& fips = fileSystem_.addDf(application, kFipsDf, 0x00);
  ProFile& fipsPinInfo = fileSystem_.addEf(fips, kFipsPinInfo, kFipsPinInfoSize, 0x00, 0x00);
  if (RAND_bytes(fipsPinInfo.data.data(), 20) != 1) throw std::runtime_error("no random bytes for the salt");
  fipsPinInfo.data[41] = kPinTries;
  fipsPinInfo.data[42] = kPinTries;
  fileSystem_.addEf(fips, kLabelLocal, kLabelSize, 0x00, kFipsUserPin);
  for (std::uint8_t reference : kFipsPins) security_.putPin({fips.path(), reference, {}, kPinTries, kPinTries});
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

ProCard::ProCard(ProModel model, ProCardOptions options) : Token(proProfile(model).atr) {
  applet_ = &static_cast<ProApplet&>(install({}, std::make_unique<ProApplet>(model, std::move(options)), true));
}

bytes ProCard::transmit(const bytes& apdu) {
  if (!answering_) return {};
  return Token::transmit(apdu);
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
