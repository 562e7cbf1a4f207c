#pragma once
// The commands of zvtool: one table gives each command its name, its handler, its usage line and
// its summary, and what the run around it does first (what it reads before the token is touched,
// whether it logs in, whether the applet is probed before the login); the command line is checked
// against it and --help is printed from it.
#include <cstddef>
#include <string>
#include <vector>

namespace zvtool {

struct Invocation;
struct Options;

enum class Needs {
    Nothing,  // models, readers, virtuals
    Token,    // a reader or a virtual token (-r or --virtual)
    Serve,    // serve: --vpcd and --virtual
    Virtual,  // keygen: a virtual token's card, changed without a command sent to it
    Tokens,   // export, import, cp: a token, opened by the command itself (cp: and the target's after FOLDER)
};

// When the run logs in with the user PIN before the command.
enum class Login {
    OnRequest,    // only with --login
    Writing,      // writes container files or folders, or deciphers: unless --no-login
    WritingText,  // label: when it is given a TEXT to write, unless --no-login
    Always,       // login, passwd: the PIN is what the command is about
};

struct CommandSpec {
    const char* name;
    const char* usage;    // "put FOLDER N [FILE|-]"
    const char* summary;  // for --help; '\n' starts an indented continuation line
    std::size_t fewest;   // operands
    std::size_t most;
    Needs needs;
    Login login;
    int (*run)(Invocation& invocation);
    // Reads and checks what the command takes before any token is touched (put's data, decrypt's
    // ciphertext, label's TEXT), so that a failure there changes nothing. Throws; may be null.
    void (*prepare)(Invocation& invocation) = nullptr;
    // The token library's applet probe runs before the login: selecting an applet may end a login
    // on some cards.
    bool probesApplet = false;
    // Logs in through the token library's PIN component instead of the host interface: decrypt's
    // key component works in that session (and its secure messaging keys on a FIPS token).
    bool logsInThroughView = false;
    // The PIN asked before the command: its prompt and its name in messages.
    const char* pinPrompt = "PIN: ";
    const char* pinName = "the PIN";

    // Whether the command may write or decipher, so that --no-login has a meaning for it.
    bool writes() const { return login == Login::Writing || login == Login::WritingText; }
    // Whether this run logs in before the command.
    bool logsIn(const Options& options) const;
};

const std::vector<CommandSpec>& commandTable();
// The command of that name, or nullptr.
const CommandSpec* findCommand(const std::string& name);

}  // namespace zvtool
