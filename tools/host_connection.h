#pragma once
// The host connection: the module loaded once per run, and one model's handle with a registered
// context connected to the token, as a host drives it. Failures come back as plain sentences
// followed by the host code's name.
#include <cstdint>
#include <string>

#include "host/module.h"
#include "host/session.h"
#include "tools/pin_entry.h"
#include "tools/target.h"

namespace zvtool {

// The module stays loaded until the process ends, as a host keeps its reader modules: one run
// loads it once, and nothing the module keeps for the process is cut off by an unload.
const zvhost::Module& loadModule(const std::string& path);

// "5 tries left", "1 try left", "this token does not tell how many tries are left".
std::string triesText(std::uint32_t tries);

// "the file does not exist (SUPERR_FILE_NOT_FOUND)"; for 0x1002 after the status word 69 82,
// that the user PIN is needed, with how to give it (loginHint).
std::string hostFailureText(std::uint32_t code, unsigned lastStatus, const std::string& loginHint);

// What every run says of a blocked user PIN, however the module answered.
std::string blockedPinText();

struct PinLimits {
    std::uint64_t shortest = 0;
    std::uint64_t longest = 0;
    bool known = false;
};

class HostConnection {
public:
    // Registers a context; nothing is sent to the token yet.
    HostConnection(const zvhost::Module& module, Target& target, std::string loginHint);

    // The PIN lengths the module accepts (asked without a word to the token).
    PinLimits pinLimits();
    // Throws Failure when the PIN's length is outside the limits; what says which PIN.
    void checkPinLength(const Secret& pin, const std::string& what);
    // Connects the context to the token.
    void connect();

    zvhost::Session& session() { return session_; }
    Target& target() { return target_; }
    void step(std::uint32_t function, const std::string& detail = {});
    // Throws Failure with the code in words unless it is success.
    void expectSuccess(std::uint32_t code, std::uint32_t function);

    // Logs in; a wrong PIN says the tries left, warns before the last one and names a blocked PIN.
    void login(const Secret& pin);
    std::uint32_t lastTries() const { return lastTries_; }

    // Opens a folder or a file of the open folder, creating it when create is true.
    void openFolder(const std::string& folder, bool create);
    void openFile(unsigned number, bool create);
    std::uint64_t length();

private:
    Target& target_;
    zvhost::Handle handle_;
    zvhost::Session session_;
    std::string loginHint_;
    std::uint32_t lastTries_ = 0xFF;
    PinLimits limits_;
    bool limitsAsked_ = false;
};

}  // namespace zvtool
