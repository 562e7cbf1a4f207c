#include "sim/pro/pro_state.h"

#include <openssl/evp.h>

#include <cstdio>
#include <fstream>
#include <iterator>

namespace zvsim {

namespace {

const char kMagic[8] = {'Z', 'V', 'P', 'R', 'O', 'S', 'I', 'M'};
constexpr std::size_t kDigestLength = 32;
constexpr std::size_t kMostDepth = 16;           // levels below the MF
constexpr std::size_t kMostFiles = 8192;
constexpr std::size_t kMostPins = 64;
constexpr std::size_t kMostPinPath = 8;
constexpr std::size_t kMostKey = 64;
constexpr std::uintmax_t kMostStateFile = 16u << 20;

bytes sha256(const std::uint8_t* data, std::size_t length) {
  bytes digest(kDigestLength);
  unsigned int digestLength = 0;
  if (EVP_Digest(data, length, digest.data(), &digestLength, EVP_sha256(), nullptr) != 1 ||
      digestLength != kDigestLength)
    throw ProStateError("cannot compute the state digest");
  return digest;
}

class Writer {
 public:
  void u8(std::uint8_t value) { out.push_back(value); }
  void u16(std::uint16_t value) {
    u8(static_cast<std::uint8_t>(value >> 8));
    u8(static_cast<std::uint8_t>(value));
  }
  void u32(std::uint32_t value) {
    u16(static_cast<std::uint16_t>(value >> 16));
    u16(static_cast<std::uint16_t>(value));
  }
  void raw(const bytes& data) { out.insert(out.end(), data.begin(), data.end()); }
  // A byte string with a one-byte length; longer strings are a bug of the caller.
  void shortString(const bytes& data) {
    if (data.size() > 0xFF) throw ProStateError("field too long to save");
    u8(static_cast<std::uint8_t>(data.size()));
    raw(data);
  }
  bytes out;
};

// Reads fields from the state; running past the end is a truncated state.
class Reader {
 public:
  Reader(const std::uint8_t* data, std::size_t length) : data_(data), length_(length) {}
  std::uint8_t u8() {
    need(1);
    return data_[position_++];
  }
  std::uint16_t u16() {
    const std::uint8_t high = u8();
    return static_cast<std::uint16_t>(high << 8 | u8());
  }
  std::uint32_t u32() {
    const std::uint32_t high = u16();
    return high << 16 | u16();
  }
  bytes raw(std::size_t count) {
    need(count);
    bytes value(data_ + position_, data_ + position_ + count);
    position_ += count;
    return value;
  }
  bool atEnd() const { return position_ == length_; }

 private:
  void need(std::size_t count) const {
    if (length_ - position_ < count) throw ProStateError("state truncated");
  }
  const std::uint8_t* data_;
  std::size_t length_;
  std::size_t position_ = 0;
};

void writeFile(Writer& writer, const ProFile& file, std::size_t& files) {
  if (++files > kMostFiles || file.children.size() > 0xFFFF) throw ProStateError("too many files to save");
  writer.u16(file.fid);
  writer.u8(static_cast<std::uint8_t>(file.type));
  writer.shortString(file.access);
  if (file.isDf()) {
    writer.u16(static_cast<std::uint16_t>(file.children.size()));
    for (const auto& entry : file.children) writeFile(writer, *entry, files);
  } else {
    writer.u16(static_cast<std::uint16_t>(file.data.size()));
    writer.raw(file.data);
  }
}

std::unique_ptr<ProFile> readFile(Reader& reader, std::size_t depth, std::size_t& files) {
  if (++files > kMostFiles) throw ProStateError("too many files");
  auto file = std::make_unique<ProFile>();
  file->fid = reader.u16();
  const std::uint8_t type = reader.u8();
  if (type == static_cast<std::uint8_t>(ProFileType::Ef))
    file->type = ProFileType::Ef;
  else if (type == static_cast<std::uint8_t>(ProFileType::Df))
    file->type = ProFileType::Df;
  else
    throw ProStateError("unknown file type");
  file->access = reader.raw(reader.u8());
  if (file->access.size() != (file->isDf() ? kProDfAccessLength : kProEfAccessLength))
    throw ProStateError("wrong security attribute length");
  if (!file->isDf()) {
    file->data = reader.raw(reader.u16());
    return file;
  }
  const std::uint16_t childCount = reader.u16();
  if (childCount && depth >= kMostDepth) throw ProStateError("file tree too deep");
  for (std::uint16_t i = 0; i < childCount; ++i) {
    std::unique_ptr<ProFile> entry = readFile(reader, depth + 1, files);
    if (proReservedFid(entry->fid) || file->child(entry->fid))
      throw ProStateError("reserved or repeated file identifier");
    entry->parent = file.get();
    file->children.push_back(std::move(entry));
  }
  return file;
}

}  // namespace

bytes saveProCardState(const ProCard& card) {
  const ProApplet& applet = card.applet();
  const ProCardOptions& options = applet.options();
  Writer writer;
  writer.raw(bytes(std::begin(kMagic), std::end(kMagic)));
  writer.u16(kProStateVersion);
  writer.u8(static_cast<std::uint8_t>(applet.model()));
  writer.u8(options.fips ? 0x01 : 0x00);
  writer.u8(options.modeByte);
  writer.u8(static_cast<std::uint8_t>(options.listingPageEntries));
  writer.shortString(options.serial);
  writer.u32(card.memoryTotal());
  const auto& pins = applet.security().pins();
  if (pins.size() > kMostPins) throw ProStateError("too many PIN objects to save");
  writer.u8(static_cast<std::uint8_t>(pins.size()));
  for (const ProPinObject& pin : pins) {
    if (pin.directory.empty() || pin.directory.size() > kMostPinPath) throw ProStateError("PIN directory path to save");
    writer.u8(pin.reference);
    writer.u8(static_cast<std::uint8_t>(pin.directory.size()));
    for (std::uint16_t id : pin.directory) writer.u16(id);
    writer.u8(pin.triesLeft);
    writer.u8(pin.triesMax);
    writer.shortString(pin.key);
  }
  std::size_t files = 0;
  writeFile(writer, applet.fileSystem().root(), files);
  const bytes digest = sha256(writer.out.data(), writer.out.size());
  writer.raw(digest);
  return std::move(writer.out);
}

std::unique_ptr<ProCard> loadProCardState(const bytes& state) {
  if (state.size() < sizeof kMagic + 2 + kDigestLength) throw ProStateError("state truncated");
  const std::size_t bodyLength = state.size() - kDigestLength;
  if (sha256(state.data(), bodyLength) != bytes(state.begin() + static_cast<std::ptrdiff_t>(bodyLength), state.end()))
    throw ProStateError("state digest does not match");

  Reader reader(state.data(), bodyLength);
  if (reader.raw(sizeof kMagic) != bytes(std::begin(kMagic), std::end(kMagic)))
    throw ProStateError("not a PRO token state");
  if (reader.u16() != kProStateVersion) throw ProStateError("unsupported state version");

  ProModel model;
  if (!proModelFromCode(reader.u8(), model)) throw ProStateError("unknown model");
  ProCardOptions options;
  const std::uint8_t flags = reader.u8();
  if (flags & ~0x01) throw ProStateError("unknown flags");
  options.fips = flags & 0x01;
  options.modeByte = reader.u8();
  options.listingPageEntries = reader.u8();
  if (options.listingPageEntries == 0 || options.listingPageEntries > kProMostListingEntries)
    throw ProStateError("listing page entries out of range");
  options.serial = reader.raw(reader.u8());
  if (options.serial.size() != kProSerialLength) throw ProStateError("wrong serial length");
  const std::uint32_t totalMemory = reader.u32();

  std::vector<ProPinObject> pins;
  const std::uint8_t pinCount = reader.u8();
  if (pinCount > kMostPins) throw ProStateError("too many PIN objects");
  for (std::uint8_t i = 0; i < pinCount; ++i) {
    ProPinObject pin;
    pin.reference = reader.u8();
    const std::uint8_t pathLength = reader.u8();
    if (pathLength == 0 || pathLength > kMostPinPath) throw ProStateError("wrong PIN directory length");
    for (std::uint8_t j = 0; j < pathLength; ++j) pin.directory.push_back(reader.u16());
    pin.triesLeft = reader.u8();
    pin.triesMax = reader.u8();
    if (pin.triesLeft > pin.triesMax) throw ProStateError("PIN tries left above the maximum");
    pin.key = reader.raw(reader.u8());
    if (pin.key.size() > kMostKey) throw ProStateError("PIN key too long");
    for (const ProPinObject& other : pins)
      if (other.reference == pin.reference) throw ProStateError("repeated PIN reference");
    pins.push_back(std::move(pin));
  }

  std::size_t files = 0;
  std::unique_ptr<ProFile> root = readFile(reader, 0, files);
  if (root->fid != kProMasterFile || !root->isDf()) throw ProStateError("the tree does not start at the MF");
  if (!reader.atEnd()) throw ProStateError("trailing bytes in the state");

  auto card = std::make_unique<ProCard>(model, options);
  card->fileSystem().replaceTree(std::move(root));
  card->setMemoryTotal(totalMemory);
  for (const ProPinObject& pin : pins) {
    const ProFile* directory = card->file(pin.directory);
    if (!directory || !directory->isDf()) throw ProStateError("PIN object in a missing directory");
  }
  card->security().replacePins(std::move(pins));
  return card;
}

void saveProCardFile(const ProCard& card, const std::string& path) {
  bytes state = saveProCardState(card);
  const std::string temporary = path + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(state.data()), static_cast<std::streamsize>(state.size()));
    out.flush();
    const bool written = static_cast<bool>(out);
    wipe(state);
    if (!written) {
      out.close();
      std::remove(temporary.c_str());
      throw ProStateError("cannot write " + temporary);
    }
  }
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    std::remove(temporary.c_str());
    throw ProStateError("cannot replace " + path);
  }
}

std::unique_ptr<ProCard> loadProCardFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) throw ProStateError("cannot open " + path);
  const std::streamoff size = in.tellg();
  if (size < 0 || static_cast<std::uintmax_t>(size) > kMostStateFile) throw ProStateError("state file too large: " + path);
  in.seekg(0);
  bytes state(static_cast<std::size_t>(size));
  in.read(reinterpret_cast<char*>(state.data()), size);
  if (!in) {
    wipe(state);
    throw ProStateError("cannot read " + path);
  }
  try {
    auto card = loadProCardState(state);
    wipe(state);
    return card;
  } catch (...) {
    wipe(state);
    throw;
  }
}

}  // namespace zvsim
