#pragma once
// The commands of zvtool: one table gives each command its name, its handler, its usage line and
// its summary; the command line is checked against it and --help is printed from it.
#include <cstddef>
#include <string>
#include <vector>

namespace zvtool {

struct Invocation;

enum class Needs {
    Nothing,  // models, readers, virtuals
    Token,    // a reader or a virtual token (-r or --virtual)
    Serve,    // serve: --vpcd and --virtual
    Virtual,  // keygen: a virtual token's card, changed without a command sent to it
    Tokens,   // export, import, cp: a token, opened by the command itself (cp: and the target's after FOLDER)
};

struct CommandSpec {
    const char* name;
    const char* usage;    // "put FOLDER N [FILE|-]"
    const char* summary;  // for --help; '\n' starts an indented continuation line
    std::size_t fewest;   // operands
    std::size_t most;
    Needs needs;
    // Writes container files or folders, or deciphers: logs in with the user PIN unless --no-login.
    bool writes;
    int (*run)(Invocation& invocation);
};

const std::vector<CommandSpec>& commandTable();
// The command of that name, or nullptr.
const CommandSpec* findCommand(const std::string& name);

}  // namespace zvtool
