/*
 * Implements the ISO commands that file-system applets share, and the processing step that puts
 * secure messaging around the instruction table. Each command checks P1, P2 and the lengths first,
 * rejecting through fail, and then acts on the file system. A successful select passes the chosen
 * file to the family's selected hook and then to the card keys. process drops and prunes key state
 * before dispatch, and wipes the unwrapped plain data whether the handler returns or throws.
 */
#include "sim/iso_applet.h"

#include <openssl/rand.h>

#include <algorithm>

namespace zvsim {

namespace {

constexpr std::uint8_t kPerformSecurityOperation = 0x2A;

// A big-endian file identifier from two bytes starting at at; callers have already checked that
// both bytes exist. For example, 3F 00 gives 3F00.
std::uint16_t fidOf(const bytes& data, std::size_t at) {
    return static_cast<std::uint16_t>(data[at] << 8 | data[at + 1]);
}

}  // namespace

// Le 10 with 300 bytes of data answers 6C 2C, which is only the low byte of 012C.
bytes answerWithin(const Apdu& command, const bytes& data) {
    if (command.hasLe && data.size() > command.le)
        return status(static_cast<std::uint16_t>(sw::kWrongLe | (data.size() & 0xFF)));
    return respond(data);
}

void IsoApplet::requireP1P2Zero(const Apdu& command) {
    if (command.p1 != 0 || command.p2 != 0) fail(sw::kWrongP1P2);
}

void IsoApplet::reset() {
    security_.resetSession();
    keys_.reset();
    fileSystem_->resetSelection();
}

bytes IsoApplet::process(const Apdu& command) {
    // A decipher chain ends with any other command; a key whose file was deleted is gone.
    if (command.ins != kPerformSecurityOperation) keys_.dropChain();
    if (!keys_.all().empty()) keys_.prune(*fileSystem_);
    // A class or instruction the card does not know is answered as such, protected or not.
    if (!secureMessaging_ || !secureMessaging_->protects(command) || !commands.handles(command.cla, command.ins))
        return commands.dispatch(command);
    // The rest of the table runs on the unwrapped command. Only protected commands whose class and
    // instruction are known reach this point.
    Apdu plain = secureMessaging_->unwrap(command);
    bytes answer;
    try {
        answer = commands.dispatch(plain);
    } catch (...) {
        // The plain data is wiped on the exception path as well, then the error is rethrown
        // unchanged.
        wipe(plain.data);
        throw;
    }
    wipe(plain.data);
    // Error answers go back unprotected; only a success is wrapped.
    if (statusOf(answer) != sw::kSuccess) return answer;
    return secureMessaging_->wrap(command, answer);
}

bytes IsoApplet::selectFile(const Apdu& command) {
    if (command.p2 != 0x00 && command.p2 != 0x0C) fail(sw::kWrongP1P2);
    IsoFileSystem& files = fileSystem();
    const IsoFile* chosen = nullptr;
    if (command.p1 == 0x00) {
        // With P1 00, no data selects the MF and two bytes select a child of the current DF. Any
        // other length is refused.
        if (command.data.empty())
            chosen = &files.selectFromMaster({});
        else if (command.data.size() == 2)
            chosen = &files.selectChild(fidOf(command.data, 0));
        else
            fail(sw::kLcInconsistentWithP1P2);
    } else if (command.p1 == 0x08) {
        if (command.data.empty() || command.data.size() % 2 != 0) fail(sw::kLcInconsistentWithP1P2);
        IsoPath path;
        // Two bytes per identifier, resolved from the MF; for example, data 50 15 44 01 gives the
        // path {5015, 4401}.
        for (std::size_t i = 0; i < command.data.size(); i += 2) path.push_back(fidOf(command.data, i));
        chosen = &files.selectFromMaster(path);
    } else {
        fail(sw::kWrongP1P2);
    }
    // Reached only after a successful select. The family hook sees the file before the card keys
    // do.
    selected(*chosen);
    keys_.selected(*chosen);
    if (command.p2 == 0x0C) return status(sw::kSuccess);
    return answerWithin(command, fci(*chosen));
}

bytes IsoApplet::readBinary(const Apdu& command) {
    if (!command.hasLe || !command.data.empty()) fail(sw::kWrongLength);
    // P1 with bit 8 set names a short file identifier, which these cards do not have.
    if (command.p1 & 0x80) fail(sw::kWrongP1P2);
    bool endOfFile = false;
    // P1 P2 form a single offset, so 01 00 reads from byte 256.
    bytes data = fileSystem().read(command.p1p2(), command.le, endOfFile);
    return respond(data, endOfFile ? sw::kEndOfFile : sw::kSuccess);
}

bytes IsoApplet::updateBinary(const Apdu& command) {
    if (command.data.empty()) fail(sw::kWrongLength);
    fileSystem().update(command.p1p2(), command.data);
    return status(sw::kSuccess);
}

bytes IsoApplet::createFile(const Apdu& command) {
    requireP1P2Zero(command);
    if (command.data.empty()) fail(sw::kWrongLength);
    IsoFileSystem& files = fileSystem();
    // The right to create comes before the template is looked at.
    if (!files.mayWrite(*files.currentDf())) fail(sw::kSecurityNotSatisfied);
    files.create(parseTemplate(command.data));
    return status(sw::kSuccess);
}

bytes IsoApplet::deleteFile(const Apdu& command) {
    requireP1P2Zero(command);
    if (command.data.size() != 2) fail(sw::kWrongLength);
    fileSystem().remove(fidOf(command.data, 0));
    return status(sw::kSuccess);
}

bytes IsoApplet::getChallenge(const Apdu& command) {
    requireP1P2Zero(command);
    if (!command.hasLe) fail(sw::kWrongLength);
    // Le 8 gets 8 bytes, and an extended Le of 1000 gets 256.
    bytes challenge(std::min<std::size_t>(command.le, kMostChallengeLength));
    // RAND_bytes returns 1 only on success. Otherwise the command fails and no challenge is
    // remembered.
    if (RAND_bytes(challenge.data(), static_cast<int>(challenge.size())) != 1) fail(sw::kNoPreciseDiagnosis);
    // Kept for the authentication that follows. The local copy is wiped once the answer holds its
    // bytes.
    security_.rememberChallenge(challenge);
    bytes answer = respond(challenge);
    wipe(challenge);
    return answer;
}

}  // namespace zvsim
