/*
 * Implements the Wardshell applet on the ISO applet base. The constructor checks the options,
 * builds the file system and the secure channel, lays out the fresh token's files and PIN objects,
 * and registers each command in the table. process handles GET RESPONSE itself and clears any
 * unread answer before every other command; answers that can outgrow a chunk go through chained,
 * which keeps the rest in pending_. selectCard records a selected PIN object in selectedPin_,
 * which verify and protectedChange then act on. verify and keyAuthentication each take the last
 * challenge from the security state.
 */
#include "sim/wardshell/wardshell_applet.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

#include "sim/wardshell/wardshell_crypto.h"

namespace zvsim {

namespace {

constexpr std::uint8_t kGetResponse = 0xC0;
constexpr std::size_t kMinPin = 4;
constexpr std::size_t kMaxPin = 16;

// Big-endian 16-bit value at data[at]; the caller guarantees two bytes there, as selectCard does
// by requiring an even length.
std::uint16_t be16(const bytes& data, std::size_t at) {
    return static_cast<std::uint16_t>(data[at] << 8 | data[at + 1]);
}

// Big-endian value in width bytes. For width 2 the value is first capped at FFFF, so 70000 answers
// FF FF instead of its low 16 bits; other widths keep only their low width bytes.
bytes numberOf(std::uint32_t value, std::size_t width) {
    if (width == 2) value = std::min<std::uint32_t>(value, 0xFFFF);
    bytes out(width);
    for (std::size_t i = 0; i < width; ++i) out[i] = static_cast<std::uint8_t>(value >> (8 * (width - 1 - i)));
    return out;
}

// One pair 00 rr per reference, in order: access({0x10, 0xFF}) gives 00 10 00 FF.
bytes access(std::initializer_list<std::uint8_t> references) {
    bytes out;
    for (std::uint8_t reference : references) out.insert(out.end(), {0x00, reference});
    return out;
}

}  // namespace

bytes wardshellDefaultKey() {
    bytes key(wardcrypto::kKeySize);
    // Byte i is 0x11 times i, kept to its low eight bits.
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(0x11 * i);
    return key;
}

WardshellApplet::WardshellApplet(WardshellModel model, WardshellCardOptions options)
    : model_(model), options_(std::move(options)) {
    // The same 1-to-255 rule that setSerial applies later.
    if (options_.serial.empty() || options_.serial.size() > 0xFF)
        throw std::invalid_argument("a serial of 1 to 255 bytes");
    // chained hands out at most answerChunk bytes at a time, so 0 would never hand out data.
    if (options_.answerChunk == 0 || options_.answerChunk > 256)
        throw std::invalid_argument("answer chunk out of range");
    setFileSystem(std::make_unique<WardshellFileSystem>(wardshellProfile(model).totalMemory, security()));
    auto channel = std::make_unique<WardshellSecureMessaging>(security(), options_.channel);
    // The pointer is kept before ownership passes to the base, so select, reset and the channel
    // commands can reach the channel.
    channel_ = channel.get();
    setSecureMessaging(std::move(channel));
    // Runs after the file system and the channel exist, because it adds files and PIN objects to
    // them.
    personalise();

    // The first argument is the CLA of each entry; PERFORM SECURITY OPERATION accepts both 00 and
    // 10. GET RESPONSE has no entry because process answers it before the table.
    commands.on(0x80, 0xA4, bind(&WardshellApplet::selectCard))
        .on(0x00, 0xB0, bind(&WardshellApplet::readBinary))
        .on(0x00, 0xD6, bind(&WardshellApplet::updateBinary))
        .on(0x00, 0xE0, bind(&WardshellApplet::create))
        .on(0x00, 0xE4, bind(&WardshellApplet::deleteSelected))
        .on(0x00, 0x84, bind(&WardshellApplet::getChallenge))
        .on(0x80, 0x30, bind(&WardshellApplet::list))
        .on(0x80, 0xCB, bind(&WardshellApplet::information))
        .on(0x00, 0xCB, bind(&WardshellApplet::version))
        .on(0x80, 0xCE, bind(&WardshellApplet::securityStatus))
        .on(0x80, 0x20, bind(&WardshellApplet::verify))
        .on(0x00, 0x22, bind(&WardshellApplet::keyAuthentication))
        .on(0x80, 0x28, bind(&WardshellApplet::logout))
        .on(0x80, 0x24, bind(&WardshellApplet::plainChange))
        .on(0x8C, 0x24, bind(&WardshellApplet::protectedChange))
        .on(0x80, 0x48, bind(&WardshellApplet::parameters))
        .on(0x80, 0x86, bind(&WardshellApplet::keyAgreement))
        .on({0x00, 0x10}, 0x2A, bind(&WardshellApplet::performSecurityOperation));
}

std::uint8_t WardshellApplet::userPin() const {
    // A nonzero option overrides the model's reference; 0 falls back to the profile.
    return options_.userPin ? options_.userPin : wardshellProfile(model_).userPin;
}

// The fresh token: 3F00 and 3F00/3000 changed by the administrator; the PIN directory
// 3F00/3000/3002, whose first access pair names the user PIN; the base directory 5000 in it;
// the record 3F00/3000/C000; the user, administrator and key objects under 3F00.
void WardshellApplet::personalise() {
    WardshellFileSystem& files = fileSystem();
    const std::uint8_t user = userPin();
    IsoFile& master = files.root();
    master.access = access(
        {kWardshellAdminPin, kWardshellAdminPin, kWardshellAdminPin, kWardshellAdminPin, kWardshellAdminPin, 0xFF});
    IsoFile& system = files.addDf(master, 0x3000, kWardshellAdminPin);
    system.access = master.access;
    IsoFile& pins = files.addDf(system, 0x3002, user);
    pins.access = access({user, 0xFF, user, user, user, 0xFF});
    // Without the base directory, the PIN directory is created empty.
    if (options_.baseDirectory) {
        IsoFile& base = files.addDf(pins, 0x5000, 0x00);
        base.access = access({0x00, user, 0x00, 0x00, 0x00, 0xFF});
    }
    bytes record = options_.record;
    if (record.empty()) {
        record.assign(98, 0x00);
        const std::string name = wardshellProfile(model_).name;
        std::copy(name.begin(), name.end(), record.begin());
        record[97] = 0x04;
    }
    // Longer records are refused before the size is narrowed to 16 bits for addEf.
    if (record.size() > 0x7FFF) throw std::invalid_argument("record too long");
    IsoFile& description = files.addEf(system, 0xC000, static_cast<std::uint16_t>(record.size()), 0x00, 0x00);
    description.access = access({0x00, kWardshellAdminPin, kWardshellAdminPin, kWardshellAdminPin});
    description.data = record;

    // All three objects sit under the MF with full tries. The key object gets a raw key below
    // instead of a PIN.
    for (std::uint8_t reference : {user, kWardshellAdminPin, kWardshellKeyObject})
        security().putPin({{kMasterFile}, reference, {}, kWardshellTries, kWardshellTries});
    // Must follow putPin: pinObject throws for a reference that has no object yet.
    setPin(user, kWardshellDefaultUserPin);
    setPin(kWardshellAdminPin, kWardshellDefaultAdminPin);
    pinObject(kWardshellKeyObject).key = wardshellDefaultKey();
}

PinObject& WardshellApplet::pinObject(std::uint8_t reference) {
    PinObject* pin = security().pin(reference);
    // This is invalid_argument, not SwException. If it is reached during a command, transmit
    // answers with the no-precise-diagnosis status.
    if (!pin) throw std::invalid_argument("no PIN object with this reference");
    return *pin;
}

void WardshellApplet::setPin(std::uint8_t reference, const std::string& pin) {
    PinObject& object = pinObject(reference);
    // The PIN text's bytes go to pinKey as they are, with no terminator.
    object.replaceKey(wardcrypto::pinKey(bytes(pin.begin(), pin.end())));
}

bytes WardshellApplet::select(const Apdu&) {
    // Selection by AID drops unread GET RESPONSE data and closes the secure channel. selectedPin_
    // is kept here; only reset clears it.
    pending_.clear();
    channel_->close();
    return status(sw::kSuccess);
}

void WardshellApplet::reset() {
    // The base state is reset first, then the channel, the pending data and the selected PIN
    // object.
    IsoApplet::reset();
    channel_->close();
    pending_.clear();
    selectedPin_.reset();
}

bytes WardshellApplet::process(const Apdu& command) {
    // GET RESPONSE bypasses the clear below so the remainder survives; any other command first
    // throws away an unread remainder.
    if (command.cla == 0x00 && command.ins == kGetResponse) return getResponse(command);
    pending_.clear();
    return IsoApplet::process(command);
}

// Hands out at most a chunk (and Le) of the data; the rest waits for GET RESPONSE.
bytes WardshellApplet::chained(const Apdu& command, const bytes& data) {
    // The limit is the smaller of answerChunk and Le, with 256 when there is no Le. Example: 600
    // bytes, chunk 256, Le 256: 256 bytes now with 344 pending and 61 00. GET RESPONSE then gives
    // 256 more with 61 58 (88 left), then the last 88 bytes.
    const std::size_t limit = std::min<std::size_t>(options_.answerChunk, command.hasLe ? command.le : 256);
    // The data fits, so pending_ keeps what process or getResponse left it, which is empty.
    if (data.size() <= limit) return respond(data);
    pending_.assign(data.begin() + static_cast<std::ptrdiff_t>(limit), data.end());
    return respond(bytes(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(limit)),
                   static_cast<std::uint16_t>(0x6100 | (std::min<std::size_t>(pending_.size(), 256) & 0xFF)));
}

bytes WardshellApplet::getResponse(const Apdu& command) {
    requireP1P2Zero(command);
    if (pending_.empty()) fail(sw::kConditionsNotSatisfied);
    // pending_ is cleared after the move because a moved-from vector's contents are unspecified;
    // chained may then refill it with what still does not fit.
    const bytes rest = std::move(pending_);
    pending_.clear();
    return chained(command, rest);
}

bytes WardshellApplet::pinFcp(const PinObject& pin) const {
    // Tries left go in the high nibble and the maximum in the low one, each cut to four bits.
    // Example: 10 and 10 give AA.
    const std::uint8_t counters = static_cast<std::uint8_t>((pin.triesLeft & 0x0F) << 4 | (pin.triesMax & 0x0F));
    return {0x62, 0x11, 0x82, 0x01, 0x0A, 0x83,     0x02, 0x00, pin.reference, 0x85,
            0x05, 0x00, 0x00, 0x00, 0x00, counters, 0x8A, 0x01, 0x05};
}

// 80 A4 08 xx: a path from the MF (3F00 may lead it); a PIN object is a file 3F00/00rr.
// 80 A4 04 xx: a DF name of 16 bytes. Both answer the FCP, whatever P2 says.
bytes WardshellApplet::selectCard(const Apdu& command) {
    // P2 00 and 0C are both accepted, and both still get the FCP.
    if (command.p2 != 0x00 && command.p2 != 0x0C) fail(sw::kWrongP1P2);
    WardshellFileSystem& files = fileSystem();
    if (command.p1 == 0x04) {
        if (command.data.size() != kWardshellNameLength) fail(sw::kLcInconsistentWithP1P2);
        return answerWithin(command, files.fcp(files.selectByName(command.data)));
    }
    if (command.p1 != 0x08) fail(sw::kWrongP1P2);
    if (command.data.empty() || command.data.size() % 2 != 0) fail(sw::kLcInconsistentWithP1P2);
    IsoPath path;
    for (std::size_t i = 0; i < command.data.size(); i += 2) path.push_back(be16(command.data, i));
    // A leading 3F00 is dropped so the path starts below the MF; a path of just 3F00 goes on
    // empty.
    if (path.front() == kMasterFile) path.erase(path.begin());
    // A single id up to 00FF that names no child of the MF is looked up as a PIN object. Example:
    // 3F00 0010 selects object 10 unless the MF has a child 0010.
    if (path.size() == 1 && path[0] <= 0xFF && !files.root().child(path[0])) {
        const PinObject* pin = security().pin(static_cast<std::uint8_t>(path[0]));
        if (!pin) fail(sw::kFileNotFound);
        // Selecting a PIN object does not change the current file, and a later file selection does
        // not clear selectedPin_.
        selectedPin_ = pin->reference;
        return answerWithin(command, pinFcp(*pin));
    }
    const IsoFile& chosen = files.selectFromMaster(path);
    keys().selected(chosen);
    return answerWithin(command, files.fcp(chosen));
}

// 80 30 P1 00: the DFs (P1 38) or EFs (P1 01) of the current DF, D2 02 fid each.
bytes WardshellApplet::list(const Apdu& command) {
    if (command.p2 != 0x00) fail(sw::kWrongP1P2);
    FileType kind;
    if (command.p1 == 0x38)
        kind = FileType::Df;
    else if (command.p1 == 0x01)
        kind = FileType::Ef;
    else
        fail(sw::kWrongP1P2);
    bytes data;
    // Each FID takes 4 bytes. With a chunk of 256, 70 files give 280 bytes: 256 now and 24 behind
    // 61 18.
    for (std::uint16_t fid : fileSystem().list(kind))
        data.insert(data.end(), {0xD2, 0x02, static_cast<std::uint8_t>(fid >> 8), static_cast<std::uint8_t>(fid)});
    return chained(command, data);
}

// 00 E0 01 00 (an EF) or 00 E0 38 00 (a DF) with its template, in the current DF.
bytes WardshellApplet::create(const Apdu& command) {
    if (command.p2 != 0x00 || (command.p1 != 0x01 && command.p1 != 0x38)) fail(sw::kWrongP1P2);
    if (command.data.empty()) fail(sw::kWrongLength);
    WardshellFileSystem& files = fileSystem();
    // Write permission on the current DF is checked before the template is parsed, so a caller
    // without it gets the security status even for a bad template.
    if (!files.mayWrite(*files.currentDf())) fail(sw::kSecurityNotSatisfied);
    // P1 tells parseTemplate whether the template describes an EF (01) or a DF (38).
    files.createNamed(files.parseTemplate(command.p1, command.data));
    return status(sw::kSuccess);
}

// 00 E4 00 00 deletes the selected EF, 00 E4 01 00 the selected DF with everything in it.
bytes WardshellApplet::deleteSelected(const Apdu& command) {
    if (command.p2 != 0x00 || command.p1 > 0x01) fail(sw::kWrongP1P2);
    if (!command.data.empty()) fail(sw::kWrongLength);
    fileSystem().deleteCurrent(command.p1 == 0x01);
    return status(sw::kSuccess);
}

// 80 CB 01 xx: 14 the token identifier, 10 the total memory, 11 the free memory.
bytes WardshellApplet::information(const Apdu& command) {
    if (command.p1 != 0x01) fail(sw::kWrongP1P2);
    const WardshellModelProfile& profile = wardshellProfile(model_);
    switch (command.p2) {
        case 0x14: return answerWithin(command, options_.serial);
        // With a two-byte answer length, a memory size above FFFF reads as FF FF.
        case 0x10: return answerWithin(command, numberOf(fileSystem().memoryTotal(), profile.memoryAnswerLength));
        case 0x11: return answerWithin(command, numberOf(fileSystem().memoryFree(), profile.memoryAnswerLength));
        default: fail(sw::kDataNotFound);
    }
}

// 00 CB 00 03: the version.
bytes WardshellApplet::version(const Apdu& command) {
    // A wrong P1 or P2 answers data not found, not wrong P1 P2.
    if (command.p1 != 0x00 || command.p2 != 0x03) fail(sw::kDataNotFound);
    return answerWithin(command, wardshellProfile(model_).version);
}

// 80 CE 00 00: 00 00 rr for every verified object.
bytes WardshellApplet::securityStatus(const Apdu& command) {
    requireP1P2Zero(command);
    bytes data;
    for (std::uint8_t reference : security().verifiedReferences()) data.insert(data.end(), {0x00, 0x00, reference});
    return answerWithin(command, data);
}

// 80 20 00 00 10: the triple-DES CBC (zero IV) of host random || challenge under the selected PIN
// object's key. Each challenge serves one attempt.
bytes WardshellApplet::verify(const Apdu& command) {
    requireP1P2Zero(command);
    if (command.data.size() != 16) fail(sw::kWrongLength);
    // The challenge is taken before any check, so a refused or failed attempt still uses it up.
    bytes challenge = security().takeChallenge();
    PinObject* pin = selectedPin_ ? security().pin(*selectedPin_) : nullptr;
    const bool usable = pin && pin->reference != kWardshellKeyObject && pin->key.size() == wardcrypto::kKeySize;
    if (!usable || challenge.size() != 8) {
        wipe(challenge);
        // If no object is selected, or the selected object is usable but the challenge is not 8
        // bytes, the answer is conditions not satisfied. If the key object is selected, or an
        // object has no full-size key, the answer is reference data unusable.
        fail(usable || !pin ? sw::kConditionsNotSatisfied : sw::kReferenceDataUnusable);
    }
    if (pin->blocked()) {
        wipe(challenge);
        fail(sw::kPinBlocked);
    }
    // The host's 16 bytes are decrypted. Only bytes 8 to 15 must equal the challenge; the first
    // eight, the host random, are not checked.
    bytes plain = wardcrypto::des3Cbc(pin->key, command.data, false);
    // CRYPTO_memcmp takes the same time wherever the bytes differ.
    const bool match = CRYPTO_memcmp(plain.data() + 8, challenge.data(), 8) == 0;
    wipe(plain);
    wipe(challenge);
    // present receives the outcome, and a false return answers the wrong-PIN status for this
    // object.
    if (!security().present(*pin, match)) return status(wrongPinStatus(*pin));
    return status(sw::kSuccess);
}

// 00 22 03 00 0C keyref(4) cryptogram(8): the last byte of the reference names the key object;
// the cryptogram is the triple-DES of the last challenge under its key.
bytes WardshellApplet::keyAuthentication(const Apdu& command) {
    if (command.p1 != 0x03 || command.p2 != 0x00) fail(sw::kWrongP1P2);
    if (command.data.size() != 12) fail(sw::kWrongLength);
    bytes challenge = security().takeChallenge();
    // Byte 3, the last byte of the four-byte key reference, picks the object; bytes 0 to 2 are
    // ignored, and only the key object with a full key passes.
    PinObject* key = security().pin(command.data[3]);
    if (!key || key->reference != kWardshellKeyObject || key->key.size() != wardcrypto::kKeySize) {
        wipe(challenge);
        fail(sw::kDataNotFound);
    }
    // A blocked key is reported before a missing or short challenge.
    if (key->blocked() || challenge.size() != 8) {
        wipe(challenge);
        fail(key->blocked() ? sw::kPinBlocked : sw::kConditionsNotSatisfied);
    }
    // The expected cryptogram is the encryption of the 8-byte challenge, compared with data bytes
    // 4 to 11.
    bytes expected = wardcrypto::des3Cbc(key->key, challenge, true);
    const bool match = CRYPTO_memcmp(expected.data(), command.data.data() + 4, 8) == 0;
    wipe(expected);
    wipe(challenge);
    if (!security().present(*key, match)) return status(wrongPinStatus(*key));
    return status(sw::kSuccess);
}

// 80 28 00 00 04 00 00 00 rr: the object rr is no longer verified (nothing for an unknown one).
bytes WardshellApplet::logout(const Apdu& command) {
    requireP1P2Zero(command);
    if (command.data.size() != 4) fail(sw::kWrongLength);
    // Only byte 3 counts; the first three bytes are not checked.
    security().setVerified(command.data[3], false);
    return status(sw::kSuccess);
}

// The PIN changes only inside the secure channel.
bytes WardshellApplet::plainChange(const Apdu&) { fail(sw::kSecurityNotSatisfied); }

// 8C 24 00 00 as the channel recovered it: 62 81 (n+2) 81 n PIN, for the selected, verified PIN
// object; the PIN is 4 to 16 bytes of 7-bit text without zero bytes.
bytes WardshellApplet::protectedChange(const Apdu& command) {
    requireP1P2Zero(command);
    const bytes& data = command.data;
    // Example: PIN 1234 arrives as 62 81 06 81 04 31 32 33 34, 9 bytes, where 06 is 9 minus 3 and
    // 04 is 9 minus 5.
    if (data.size() < 5 || data[0] != 0x62 || data[1] != 0x81 || data[2] != data.size() - 3 || data[3] != 0x81 ||
        data[4] != data.size() - 5)
        fail(sw::kWrongData);
    PinObject* pin = selectedPin_ ? security().pin(*selectedPin_) : nullptr;
    if (!pin || pin->reference == kWardshellKeyObject) fail(sw::kConditionsNotSatisfied);
    // The change needs the selected object to be verified already; the key object cannot change
    // here.
    if (!security().verified(pin->reference)) fail(sw::kSecurityNotSatisfied);
    const bytes newPin(data.begin() + 5, data.end());
    const bool text = std::all_of(newPin.begin(), newPin.end(), [](std::uint8_t c) { return c != 0 && c < 0x80; });
    // The length counts bytes from 4 to 16; any zero byte or byte with the high bit set is
    // refused.
    if (!text || newPin.size() < kMinPin || newPin.size() > kMaxPin) fail(sw::kWrongData);
    pin->replaceKey(wardcrypto::pinKey(newPin));
    return status(sw::kSuccess);
}

// 80 48 00 80: the group and a fresh card value, through 61 xx when it does not fit.
bytes WardshellApplet::parameters(const Apdu& command) {
    if (command.p1 != 0x00 || command.p2 != 0x80) fail(sw::kWrongP1P2);
    // The channel builds the answer, and chained splits it like the list command's.
    return chained(command, channel_->parameters());
}

// 80 86 00 00 X: the host value, answered with R; 80 86 FF FF: the close.
bytes WardshellApplet::keyAgreement(const Apdu& command) {
    // P1 P2 FF FF closes the channel whatever the data, and is checked before requireP1P2Zero
    // would refuse it.
    if (command.p1 == 0xFF && command.p2 == 0xFF) {
        channel_->close();
        return status(sw::kSuccess);
    }
    requireP1P2Zero(command);
    if (command.data.empty()) fail(sw::kWrongLength);
    // The channel's answer goes out whole through respond, not through chained.
    return respond(channel_->agree(command.data));
}

}  // namespace zvsim
