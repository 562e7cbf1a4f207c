/*
 * Implements the R2 card OS commands on the ISO applet base. The constructor checks the options
 * and builds an ISO file system with 2-byte EF and 1-byte DF access. It registers the user PIN on
 * 3F00, sets its default text and binds each instruction byte to a handler. Handlers decode
 * little-endian fields and act through the shared file system, whose selection persists between
 * commands: create, remove and list work on what selectPath last chose. The handlers map the ISO
 * not-found status to the R2 one. fci and parseTemplate give the R2 select answer and create data
 * in place of the ISO ones.
 */
#include "sim/r2/r2_applet.h"

#include <algorithm>
#include <stdexcept>

namespace zvsim {

namespace {

constexpr std::uint8_t kKindFile = 0x01;
constexpr std::uint8_t kKindDirectory = 0x02;
constexpr std::uint8_t kPinTries = 10;

// Low byte first: 00 3F reads as 0x3F00.
std::uint16_t littleAt(const bytes& data, std::size_t at) {
    return static_cast<std::uint16_t>(data[at] | data[at + 1] << 8);
}

// Only the low 16 bits of value are written.
void appendLittle(bytes& out, std::size_t value) {
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

}  // namespace

R2Applet::R2Applet(R2CardOptions options) : options_(std::move(options)) {
    if (options_.serial.size() != kR2SerialLength) throw std::invalid_argument("an R2 serial has 4 bytes");
    if (options_.totalMemory > 0xFFFF) throw std::invalid_argument("R2 memory above FFFF");
    setFileSystem(std::make_unique<IsoFileSystem>(options_.totalMemory, security(), 2, 1));
    // The PIN object must exist before setPin, which looks it up by reference and dereferences the
    // result without a check.
    security().putPin({{kMasterFile}, kUserPin, {}, kPinTries, kPinTries});
    setPin(kR2DefaultUserPin);

    commands.on(0x00, 0xA4, bind(&R2Applet::selectPath))
        .on(0x00, 0xE0, bind(&R2Applet::create))
        .on(0x00, 0xE2, bind(&R2Applet::remove))
        .on(0x00, 0xD2, bind(&R2Applet::list))
        .on(0x00, 0xB0, bind(&R2Applet::read))
        .on(0x00, 0xD0, bind(&R2Applet::write))
        .on(0x00, 0x20, bind(&R2Applet::login))
        .on(0x00, 0xD4, bind(&R2Applet::change))
        .on(0x00, 0xDC, bind(&R2Applet::logout))
        .on(0x00, 0xDA, bind(&R2Applet::readConfiguration));
}

void R2Applet::setPin(const std::string& pin) {
    PinObject* object = security().pin(kUserPin);
    object->replaceKey(bytes(pin.begin(), pin.end()));
}

bytes R2Applet::configuration() const {
    bytes record(kConfigurationLength, 0x00);
    std::copy(options_.serial.begin(), options_.serial.end(), record.begin());
    // Bytes 8 to 15 stay zero. Example: a total of 0x8000 gives record[6] = 00 and record[7] = 80.
    record[4] = 0x02;
    record[5] = 0x00;
    // Both values are clamped to 0xFFFF so that they fit in two bytes.
    const std::uint32_t total = std::min<std::uint32_t>(fileSystem().memoryTotal(), 0xFFFF);
    const std::uint32_t free = std::min<std::uint32_t>(fileSystem().memoryFree(), 0xFFFF);
    record[6] = static_cast<std::uint8_t>(total);
    record[7] = static_cast<std::uint8_t>(total >> 8);
    record[16] = static_cast<std::uint8_t>(free);
    record[17] = static_cast<std::uint8_t>(free >> 8);
    record[18] = options_.color;
    return record;
}

bytes R2Applet::fci(const IsoFile& file) const {
    bytes answer;
    appendLittle(answer, file.fid);
    answer.push_back(file.isDf() ? kKindDirectory : kKindFile);
    // The private flag is 1 only for a file whose read byte is not 0, that is, one whose reading
    // needs the user PIN. Example: a public file 1001 of 0x20 bytes answers 01 10 01 00 20 00 00
    // 00.
    answer.push_back(file.isDf() || file.readAccess() == 0 ? 0x00 : 0x01);
    appendLittle(answer, file.isDf() ? 0 : file.data.size());
    answer.insert(answer.end(), {0x00, 0x00});
    return answer;
}

// An EF gets the access bytes {read byte, 01}, which makes its write byte the user PIN. A DF
// ignores the read and size bytes and gets the single access byte 00.
FileSpec R2Applet::parseTemplate(const bytes& data) const {
    if (data.size() != 6) fail(sw::kWrongLength);
    FileSpec wanted;
    wanted.fid = littleAt(data, 4);
    if (data[0] == kKindFile) {
        wanted.type = FileType::Ef;
        wanted.size = littleAt(data, 2);
        wanted.access = {data[1], kUserPin};
    } else if (data[0] == kKindDirectory) {
        wanted.type = FileType::Df;
        wanted.access = {0x00};
    } else {
        fail(sw::kWrongData);
    }
    return wanted;
}

// 00 A4 00 00 Lc 00 n ids: the whole path from 3F00, each identifier low byte first.
bytes R2Applet::selectPath(const Apdu& command) {
    requireP1P2Zero(command);
    const bytes& data = command.data;
    // data[1] counts every identifier, 3F00 included. Example: 00 02 00 3F 01 10 is 6 bytes, which
    // equals 2 + 2 × 2, and selects 1001 below 3F00.
    if (data.size() < 4 || data[0] != 0x00 || data.size() != 2u + 2u * data[1]) fail(sw::kWrongLength);
    if (littleAt(data, 2) != kMasterFile) fail(r2sw::kNoSuchFile);
    IsoPath below;
    for (std::size_t at = 4; at < data.size(); at += 2) below.push_back(littleAt(data, at));
    try {
        return answerWithin(command, fci(fileSystem().selectFromMaster(below)));
    } catch (const SwException& error) {
        // Only the ISO file-not-found status becomes 64 07; every other status is rethrown
        // unchanged.
        if (error.statusWord() == sw::kFileNotFound) fail(r2sw::kNoSuchFile);
        throw;
    }
}

// 00 E0 00 00 06 kind R sizeL sizeH fidL fidH: in the selected directory (that of a selected file).
bytes R2Applet::create(const Apdu& command) {
    requireP1P2Zero(command);
    IsoFileSystem& files = fileSystem();
    // The write right on the current directory is checked before the template is parsed, so a
    // caller without it gets 6982 even for malformed data.
    if (!files.mayWrite(*files.currentDf())) fail(sw::kSecurityNotSatisfied);
    const FileSpec wanted = parseTemplate(command.data);
    // An identifier that already exists in the directory is refused here, before the file system
    // is touched.
    if (files.currentDf()->child(wanted.fid)) fail(r2sw::kFileExists);
    files.create(wanted);
    return status(sw::kSuccess);
}

// 00 E2 00 00 01 K: deletes the selected file (K 01, needing its write byte) or the selected
// directory (K 02, empty, not 3F00).
bytes R2Applet::remove(const Apdu& command) {
    requireP1P2Zero(command);
    if (command.data.size() != 1) fail(sw::kWrongLength);
    IsoFileSystem& files = fileSystem();
    // When a file is selected it is the target, and the kind byte must say file.
    if (const IsoFile* file = files.currentEf()) {
        if (command.data[0] != kKindFile) fail(sw::kWrongData);
        if (!files.mayWrite(*file)) fail(sw::kSecurityNotSatisfied);
        files.remove(file->fid);
        return status(sw::kSuccess);
    }
    const IsoFile* directory = files.currentDf();
    if (command.data[0] != kKindDirectory) fail(sw::kWrongData);
    // Both 3F00 and a directory that still has children answer 64 06.
    if (directory == &files.root() || !directory->children.empty()) fail(r2sw::kDirectoryNotEmpty);
    const std::uint16_t fid = directory->fid;
    // The parent's path loses its leading 3F00 because selectFromMaster takes the path below the
    // master file, as in selectPath. Selecting the parent first means the directory is removed by
    // its identifier from there, and the parent stays selected afterwards.
    IsoPath parent = directory->parent->path();
    parent.erase(parent.begin());
    files.selectFromMaster(parent);
    files.remove(fid);
    return status(sw::kSuccess);
}

// 00 D2 00 00 03 00 04 K: the count and the identifiers of the selected directory's files
// (K 01) or directories (K 02), low byte first.
bytes R2Applet::list(const Apdu& command) {
    requireP1P2Zero(command);
    const bytes& data = command.data;
    // Only the fixed prefix 00 04 is accepted, followed by the kind byte.
    if (data.size() != 3 || data[0] != 0x00 || data[1] != 0x04) fail(sw::kWrongLength);
    if (data[2] != kKindFile && data[2] != kKindDirectory) fail(sw::kWrongData);
    const std::vector<std::uint16_t> ids = fileSystem().list(data[2] == kKindFile ? FileType::Ef : FileType::Df);
    bytes answer;
    // The count comes first and then each identifier, all two bytes low byte first.
    appendLittle(answer, ids.size());
    for (std::uint16_t id : ids) appendLittle(answer, id);
    return answerWithin(command, answer);
}

// 00 B0 00 00 04 offL offH lenL lenH.
bytes R2Applet::read(const Apdu& command) {
    requireP1P2Zero(command);
    if (command.data.size() != 4) fail(sw::kWrongLength);
    bool endOfFile = false;
    // Bytes 0 and 1 are the offset and bytes 2 and 3 the length. endOfFile is set by the file
    // system's read.
    bytes data = fileSystem().read(littleAt(command.data, 0), littleAt(command.data, 2), endOfFile);
    // With an Le shorter than the data, answerWithin produces the 6C answer. Otherwise the data
    // goes back with the end-of-file status or 9000.
    bytes answer = command.hasLe && data.size() > command.le ? answerWithin(command, data)
                                                             : respond(data, endOfFile ? sw::kEndOfFile : sw::kSuccess);
    // The local copy of the file data is wiped once the answer has been built.
    wipe(data);
    return answer;
}

// 00 D0 00 00 Lc offL offH lenL lenH data.
bytes R2Applet::write(const Apdu& command) {
    requireP1P2Zero(command);
    const bytes& data = command.data;
    // The length field must equal the number of bytes that follow. Example: 10 00 03 00 AA BB CC
    // writes three bytes at offset 0x10.
    if (data.size() < 4 || data.size() != 4u + littleAt(data, 2)) fail(sw::kWrongLength);
    fileSystem().update(littleAt(data, 0), bytes(data.begin() + 4, data.end()));
    return status(sw::kSuccess);
}

// 00 20 00 00 Lc n PIN.
bytes R2Applet::login(const Apdu& command) {
    requireP1P2Zero(command);
    const bytes& data = command.data;
    // The length byte n must match the number of PIN bytes that follow.
    if (data.empty() || data.size() != 1u + data[0]) fail(sw::kWrongLength);
    PinObject& pin = *security().pin(kUserPin);
    // A blocked PIN answers as blocked whatever the length.
    if (pin.blocked()) fail(sw::kPinBlocked);
    // An over-long PIN returns before present is called, so it is never presented.
    if (data[0] > kMaxPinLength) fail(sw::kWrongLength);
    // The comparison result goes to present, and a false return answers 64 16.
    if (!security().present(pin, pin.keyIs(data.data() + 1, data[0]))) fail(r2sw::kWrongPin);
    return status(sw::kSuccess);
}

// 00 D4 00 00 Lc n newPIN: while the user PIN is verified.
bytes R2Applet::change(const Apdu& command) {
    requireP1P2Zero(command);
    const bytes& data = command.data;
    if (data.empty() || data.size() != 1u + data[0]) fail(sw::kWrongLength);
    // The user must be verified before the new PIN's length is checked.
    if (!security().verified(kUserPin)) fail(sw::kSecurityNotSatisfied);
    // Unlike login, a new PIN must also be at least kMinPinLength bytes.
    if (data[0] < kMinPinLength || data[0] > kMaxPinLength) fail(sw::kWrongLength);
    PinObject& pin = *security().pin(kUserPin);
    pin.replaceKey(bytes(data.begin() + 1, data.end()));
    return status(sw::kSuccess);
}

// 00 DC 00 00 01 00.
bytes R2Applet::logout(const Apdu& command) {
    requireP1P2Zero(command);
    // The data must be exactly the single byte 00.
    if (command.data != bytes{0x00}) fail(sw::kWrongLength);
    security().logout();
    return status(sw::kSuccess);
}

// 00 DA 00 00 01 00: the configuration record.
bytes R2Applet::readConfiguration(const Apdu& command) {
    requireP1P2Zero(command);
    if (command.data != bytes{0x00}) fail(sw::kWrongLength);
    // The 19-byte record is subject to Le, like every other answer.
    return answerWithin(command, configuration());
}

}  // namespace zvsim
