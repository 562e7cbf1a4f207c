#include "tools/host_connection.h"

#include "host/codes.h"

namespace zvtool {

namespace {

constexpr unsigned kSecurityStatusNotSatisfied = 0x6982;

}  // namespace

const zvhost::Module& loadModule(const std::string& path) {
    static const zvhost::Module* loaded = nullptr;
    if (!loaded) loaded = new zvhost::Module(path);
    return *loaded;
}

std::string triesText(std::uint32_t tries) {
    if (tries == 0xFF) return "this token does not tell how many tries are left";
    return std::to_string(tries) + (tries == 1 ? " try left" : " tries left");
}

std::string hostFailureText(std::uint32_t code, unsigned lastStatus, const std::string& loginHint) {
    const std::string name = std::string(" (") + zvhost::superrName(code) + ")";
    if (code == zvhost::SUPERR_FAILURE && lastStatus == kSecurityStatusNotSatisfied)
        return "the token refuses this without the user PIN" + name + "; " + loginHint;
    if (code == zvhost::SUPERR_NO_PIN) return std::string(zvhost::superrSentence(code)) + name + "; " + loginHint;
    return zvhost::superrSentence(code) + name;
}

std::string blockedPinText() {
    return std::string("the PIN is blocked (") + zvhost::superrName(zvhost::SUPERR_PIN_BLOCKED) +
           "); the token's administrator must unblock it";
}

HostConnection::HostConnection(const zvhost::Module& module, Target& target, std::string loginHint)
    : target_(target),
      handle_(module.handle(target.model().handleFunction)),
      session_(handle_),
      loginHint_(std::move(loginHint)) {
    step(zvhost::SUPSYS_FUN_REGISTER);
    expectSuccess(session_.registerContext(), zvhost::SUPSYS_FUN_REGISTER);
}

PinLimits HostConnection::pinLimits() {
    if (!limitsAsked_) {
        limitsAsked_ = true;
        step(zvhost::READER_FUN_PASSWD_LENGTH);
        limits_.known = session_.passwdLength(1, limits_.longest, limits_.shortest) == zvhost::SUPERR_SUCCESS;
    }
    return limits_;
}

void HostConnection::checkPinLength(const Secret& pin, const std::string& what) {
    const PinLimits limits = pinLimits();
    if (!limits.known) return;
    const std::size_t length = pin.value().size();
    if (length < limits.shortest || length > limits.longest)
        throw Failure(what + " has " + std::to_string(length) + " characters; this token takes " +
                      std::to_string(limits.shortest) + " to " + std::to_string(limits.longest) +
                      " (nothing was sent, no try spent)");
}

void HostConnection::connect() {
    step(zvhost::READER_FUN_CONNECT_CARRIER);
    expectSuccess(session_.connect(target_.transport()), zvhost::READER_FUN_CONNECT_CARRIER);
}

void HostConnection::step(std::uint32_t function, const std::string& detail) {
    target_.note(std::string(zvhost::functionName(function)) + (detail.empty() ? "" : " " + detail));
}

void HostConnection::expectSuccess(std::uint32_t code, std::uint32_t function) {
    if (code == zvhost::SUPERR_SUCCESS) return;
    target_.note(std::string(zvhost::functionName(function)) + " answered " + zvhost::describeCode(code));
    // The module names what it saw last (often "no usable applet"); the transport knows better
    // when the card went away under it.
    if (cardIsGone(target_.trace().lastFailure()))
        throw Failure("no card in the reader: it was taken out, or the virtual token served into it stopped (" +
                      std::string(zvhost::superrName(code)) + ")");
    throw Failure(hostFailureText(code, target_.trace().lastStatus(), loginHint_));
}

void HostConnection::login(const Secret& pin) {
    step(zvhost::READER_FUN_LOGIN);
    std::uint32_t tries = 0xFF;
    const std::uint32_t code = session_.login(pin.value(), &tries);
    // The card kept its count of tries before it answered; some modules keep their own count in
    // a file of the token as well (PRO), written after the answer: a virtual token is saved here
    // too, so that a run stopped after a wrong PIN leaves both counts alike.
    target_.save();
    if (code == zvhost::SUPERR_SUCCESS) {
        lastTries_ = tries;
        return;
    }
    target_.note(std::string("READER_FUN_LOGIN answered ") + zvhost::describeCode(code));
    const std::string name = std::string(" (") + zvhost::superrName(code) + ")";
    // A blocked PIN reads the same on every run, also on the one whose wrong PIN blocked it (the
    // module answers that one with SUPERR_WRONG_PIN and no tries left).
    if (code == zvhost::SUPERR_PIN_BLOCKED) throw Failure(blockedPinText());
    if (code == zvhost::SUPERR_WRONG_PIN && tries == 0) throw Failure("wrong PIN: " + blockedPinText());
    if (code == zvhost::SUPERR_WRONG_PIN) {
        std::string text = "wrong PIN" + name + ", " + triesText(tries);
        if (tries == 1) text += "; the next wrong PIN blocks the token";
        throw Failure(text);
    }
    throw Failure(zvhost::superrSentence(code) + name);
}

void HostConnection::openFolder(const std::string& folder, bool create) {
    step(zvhost::READER_FUN_FOLDER_OPEN, folder + (create ? " (create)" : ""));
    expectSuccess(session_.openFolder(folder, create), zvhost::READER_FUN_FOLDER_OPEN);
}

void HostConnection::openFile(unsigned number, bool create) {
    step(zvhost::READER_FUN_OPEN, "file " + std::to_string(number) + (create ? " (create)" : ""));
    expectSuccess(session_.openFile(number, create), zvhost::READER_FUN_OPEN);
}

std::uint64_t HostConnection::length() {
    step(zvhost::READER_FUN_LENGTH);
    std::uint64_t size = 0;
    expectSuccess(session_.length(size), zvhost::READER_FUN_LENGTH);
    return size;
}

}  // namespace zvtool
