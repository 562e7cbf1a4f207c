/*
 * Implements a Java token applet on top of the ISO applet base: a file system sized by the
 * options' memory, its own secure messaging layer, and a command table whose classes and
 * instructions come from the kind's dialect. Parameters travel as tagged items parsed with
 * javaitems, and each handler checks P1 P2 before acting on the file system. process runs the base
 * processing and then rewrites each status word, whether thrown or answered, into the dialect's
 * form. Selecting the MF logs out and clears the secure messaging session; a reset clears the base
 * session, the selection and that layer.
 */
#include "sim/java/java_applet.h"

#include <memory>
#include <stdexcept>

#include "sim/java/java_secure_messaging.h"

namespace zvsim {

namespace {

using javaitems::append;
using javaitems::parse;
using javaitems::required;
using javaitems::u16Of;

// The GET DATA items: 07 the token (01 serial, 04 manufacturing date, 05 colour), 11 version,
// 13 total memory, 14 free memory.
constexpr std::uint8_t kTokenItem = 0x07;
constexpr std::uint8_t kVersionItem = 0x11;
constexpr std::uint8_t kTotalMemoryItem = 0x13;
constexpr std::uint8_t kFreeMemoryItem = 0x14;

// Big-endian; for example, F000 becomes 00 00 F0 00.
bytes u32Bytes(std::uint32_t value) {
    return {static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
            static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
}

}  // namespace

JavaApplet::JavaApplet(JavaAppletKind kind, JavaAppletOptions options)
    : dialect_(javaDialect(kind)), options_(std::move(options)), changeMarker_(kJavaChangeMarkerLength, 0x00) {
    // The serial must be 1 to 255 bytes long, or the constructor throws std::invalid_argument.
    if (options_.serial.empty() || options_.serial.size() > 0xFF) throw std::invalid_argument("a Java serial length");
    setFileSystem(std::make_unique<JavaFileSystem>(options_.totalMemory, security()));
    auto layer = std::make_unique<JavaSecureMessaging>(security());
    // A raw pointer is kept before ownership moves to the base, so reset, selected and
    // corruptResponseMac can reach the layer's own members.
    secureMessaging_ = layer.get();
    setSecureMessaging(std::move(layer));
    personalise();

    const JavaDialect& d = dialect_;
    // SELECT, DELETE and GET DATA use the dialect's classes, and the rest use class 80. Set key
    // under class 84 goes to protectedSetKey, and decipher is accepted under both 80 and 84.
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
    // Only the last two bytes, the status word, are replaced; the answer's data is kept. A status
    // that maps to itself is left untouched.
    if (dialectStatus != statusWord) {
        answer[answer.size() - 2] = static_cast<std::uint8_t>(dialectStatus >> 8);
        answer[answer.size() - 1] = static_cast<std::uint8_t>(dialectStatus);
    }
    return answer;
}

// Selecting the applet resets only the file selection. Verified PINs and secure messaging state
// are left as they are.
bytes JavaApplet::select(const Apdu&) {
    fileSystem().resetSelection();
    return status(sw::kSuccess);
}

void JavaApplet::reset() {
    IsoApplet::reset();
    // The base reset has already cleared the security session, keys and selection; the secure
    // messaging layer's own state goes here.
    secureMessaging_->clear();
}

void JavaApplet::selected(const IsoFile& file) {
    // Only selecting the MF itself ends the session. Selecting any other file keeps verified PINs.
    if (&file == &fileSystem().root()) {
        security().logout();
        secureMessaging_->clear();
    }
}

void JavaApplet::corruptResponseMac(bool corrupt) { secureMessaging_->corruptResponseMac = corrupt; }

// Select: P1 08 a path from the MF (two bytes per identifier), P1 00 without data the MF; P2 04.
bytes JavaApplet::selectByPath(const Apdu& command) {
    // Unlike ISO SELECT, P2 must be 04 and there is no form without an answer: the FCI is returned
    // whenever the command succeeds and it fits Le.
    if (command.p2 != 0x04) fail(sw::kWrongP1P2);
    JavaFileSystem& files = fileSystem();
    const IsoFile* chosen = nullptr;
    // P1 00 with data is refused, so a child of the current DF cannot be selected by identifier
    // alone.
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
    // The current EF, or else the current DF, is remembered by path and reselected after create,
    // so the command leaves the selection where it was.
    const IsoFile* before = files.currentEf() ? files.currentEf() : files.currentDf();
    const IsoPath keep = before->path();
    files.create(wanted);
    // The stored path begins with the MF, which selectFromMaster starts from, so its first element
    // is dropped; {3F00, 5015} reselects {5015}.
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
    // Item 09 is required with two bytes. With a page of 100, start 100 over 250 identifiers
    // answers identifiers 100 to 199 and 0B 01.
    const std::size_t start = u16Of(required(parse(command.data), 0x09, 2));
    const std::vector<std::uint16_t> ids = fileSystem().list(kind);
    bytes page;
    std::size_t index = start;
    // The loop stops at the list end or one page past start. A start beyond the end gives an empty
    // 0A and 0B 00.
    for (; index < ids.size() && index < start + kJavaListPage; ++index) {
        page.push_back(static_cast<std::uint8_t>(ids[index] >> 8));
        page.push_back(static_cast<std::uint8_t>(ids[index]));
    }
    bytes answer;
    append(answer, 0x0A, page);
    append(answer, 0x0B, {static_cast<std::uint8_t>(index < ids.size() ? 0x01 : 0x00)});
    return answerWithin(command, answer);
}

// Read: P1 P2 00, item 0E the offset, Le the length.
bytes JavaApplet::read(const Apdu& command) {
    requireP1P2Zero(command);
    if (!command.hasLe) fail(sw::kWrongLength);
    const std::uint16_t offset = u16Of(required(parse(command.data), 0x0E, 2));
    bool endOfFile = false;
    // As with READ BINARY, reaching the end before Le bytes answers the bytes read with the
    // end-of-file status.
    const bytes data = fileSystem().read(offset, command.le, endOfFile);
    return respond(data, endOfFile ? sw::kEndOfFile : sw::kSuccess);
}

// Write: P1 P2 00, item 0E the offset, item 10 the data.
bytes JavaApplet::write(const Apdu& command) {
    requireP1P2Zero(command);
    javaitems::Items items = parse(command.data);
    const std::uint16_t offset = u16Of(required(items, 0x0E, 2));
    auto data = items.find(0x10);
    // Exactly two items are allowed, 0E and a non-empty 10; anything else answers wrong data.
    if (data == items.end() || data->second.empty() || items.size() != 2) fail(sw::kWrongData);
    fileSystem().update(offset, data->second);
    // The parsed copy of the written data is wiped once the file holds it.
    wipe(data->second);
    return status(sw::kSuccess);
}

// Change marker: P1 P2 00, item 10 with 16 bytes.
bytes JavaApplet::mark(const Apdu& command) {
    requireP1P2Zero(command);
    // The whole marker is replaced by item 10, taken through required at the marker length.
    changeMarker_ = required(parse(command.data), 0x10, kJavaChangeMarkerLength);
    return status(sw::kSuccess);
}

// Set size: P1 P2 00, item 03 the new size of the current file.
bytes JavaApplet::setSize(const Apdu& command) {
    requireP1P2Zero(command);
    javaitems::Items items = parse(command.data);
    // Item 03 must be the only item, and the new size applies to the current file.
    if (items.size() != 1) fail(sw::kWrongData);
    fileSystem().resize(u16Of(required(items, 0x03, 2)));
    return status(sw::kSuccess);
}

bytes JavaApplet::getData(const Apdu& command) {
    // P1 must be 01. P2 names the item, and the answer wraps the value under P2 as its tag.
    if (command.p1 != 0x01) fail(sw::kWrongP1P2);
    bytes value;
    switch (command.p2) {
        case kTokenItem:
            append(value, 0x01, options_.serial);
            append(value, 0x04, options_.manufacturingDate);
            append(value, 0x05, {options_.color});
            break;
        case kVersionItem: value = options_.version; break;
        case kTotalMemoryItem: value = u32Bytes(fileSystem().memoryTotal()); break;
        case kFreeMemoryItem: value = u32Bytes(fileSystem().memoryFree()); break;
        // An unknown item number answers data not found, in the dialect's form once process
        // rewrites it.
        default: fail(sw::kDataNotFound);
    }
    bytes answer;
    append(answer, command.p2, value);
    return answerWithin(command, answer);
}

}  // namespace zvsim
