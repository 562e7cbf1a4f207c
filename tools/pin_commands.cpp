// The user PIN and the label: login, logout, passwd, label; and what decrypt and label read or
// check before the token is touched.
#include <algorithm>
#include <cstdio>
#include <string>

#include "host/codes.h"
#include "host/session.h"
#include "sim/apdu.h"
#include "token/conv.h"
#include "tools/command_handlers.h"
#include "tools/host_connection.h"
#include "tools/target.h"
#include "tools/token_view.h"

namespace zvtool {

namespace {

// The most bytes a token label holds, in any family.
constexpr std::size_t kLabelBytes = 32;

// The label TEXT in a family's encoding: the terminal's character set as it is (2), or UTF-8 (3).
bytes labelBytes(const std::string& text, int encoding) {
    try {
        const vuvozez::bytes converted = vuvozez::IConvert::string_to_bytes(text, encoding);
        return bytes(converted.begin(), converted.end());
    } catch (const vuvozez::CAException&) {
        throw Failure("the label is not text in the terminal's character set");
    }
}

// A label TEXT that no family could keep is refused before anything is sent.
void checkLabelText(const std::string& text) {
    const std::size_t shortest =
        std::min(labelBytes(text, vuvozez::ENCODING_MULTIBYTE).size(), labelBytes(text, vuvozez::ENCODING_UTF8).size());
    if (shortest > kLabelBytes)
        throw Failure("the label has " + std::to_string(shortest) + " bytes; a token label holds at most " +
                      std::to_string(kLabelBytes));
}

}  // namespace

int loginOnly(Invocation& invocation) {
    invocation.notes.push_back("PIN accepted; " + triesText(invocation.host->lastTries()));
    return kExitOk;
}

int logout(Invocation& invocation) {
    HostConnection& host = *invocation.host;
    host.step(zvhost::READER_FUN_LOGOUT);
    host.expectSuccess(host.session().logout(), zvhost::READER_FUN_LOGOUT);
    invocation.notes.push_back("logged out");
    return kExitOk;
}

// The session is already logged in with the current PIN.
int changePin(Invocation& invocation) {
    HostConnection& host = *invocation.host;
    const Secret fresh = invocation.pins->readNew("New PIN: ");
    host.checkPinLength(fresh, "the new PIN");
    host.step(zvhost::READER_FUN_PASSWD_CHANGE);
    host.expectSuccess(host.session().passwdChange(fresh.value()), zvhost::READER_FUN_PASSWD_CHANGE);
    invocation.notes.push_back("PIN changed");
    return kExitOk;
}

void prepareLabel(Invocation& invocation) {
    if (!invocation.options.arguments.empty()) checkLabelText(invocation.options.arguments[0]);
}

void prepareDecrypt(Invocation& invocation) {
    readCommandInput(invocation, 1,
                     "decrypt reads the ciphertext from a FILE, or from standard input when it is not a terminal");
    if (invocation.putData.empty()) throw Failure("there is no ciphertext to decrypt");
}

int label(Invocation& invocation) {
    const Options& options = invocation.options;
    vuvozez::IAppLabel* component = invocation.view().token().label();
    const int encoding = component->encoding();
    if (!options.arguments.empty()) {
        const bytes text = labelBytes(options.arguments[0], encoding);
        if (text.size() > kLabelBytes)
            throw Failure("the label has " + std::to_string(text.size()) + " bytes in this token's encoding (" +
                          (encoding == vuvozez::ENCODING_UTF8 ? "UTF-8" : "the terminal's character set") +
                          "); a token label holds at most " + std::to_string(kLabelBytes));
        invocation.target->note("token library: label write");
        component->write(vuvozez::bytes(text.begin(), text.end()));
        invocation.notes.push_back("label written");
        return kExitOk;
    }
    invocation.target->note("token library: label read");
    vuvozez::bytes raw = component->read();
    if (options.hexDump) {
        hexDump(invocation.out, bytes(raw.begin(), raw.end()));
        return kExitOk;
    }
    while (!raw.empty() && raw.back() == 0) raw.pop_back();
    if (raw.empty()) {
        // Nothing on standard output, as there is no label; the note says so.
        invocation.notes.push_back("the token has no label");
        return kExitOk;
    }
    std::string text;
    try {
        text = vuvozez::IConvert::bytes_to_string(raw, encoding);
    } catch (const vuvozez::CAException&) {
        text = "(not text: " + zvsim::toHex(bytes(raw.begin(), raw.end())) + ")";
    }
    std::fprintf(invocation.out, "%s\n", text.c_str());
    return kExitOk;
}

}  // namespace zvtool
