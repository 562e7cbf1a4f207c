#include "tools/cli.h"

#include <cctype>
#include <map>

namespace zvtool {

namespace {

struct CommandShape {
  std::size_t fewest;
  std::size_t most;
  bool needsTarget;
  const char* synopsis;
};

const std::map<std::string, CommandShape>& commands() {
  static const std::map<std::string, CommandShape> table = {
      {"models", {0, 0, false, "models"}},
      {"readers", {0, 0, false, "readers"}},
      {"info", {0, 0, true, "info"}},
      {"ls", {0, 1, true, "ls [FOLDER]"}},
      {"cat", {2, 2, true, "cat FOLDER N"}},
      {"put", {2, 3, true, "put FOLDER N [FILE|-]"}},
      {"rm", {2, 2, true, "rm FOLDER N"}},
      {"login", {0, 0, true, "login"}},
      {"logout", {0, 0, true, "logout"}},
      {"passwd", {0, 0, true, "passwd"}},
      {"label", {0, 1, true, "label [TEXT]"}},
      {"serve", {0, 0, false, "serve --vpcd [HOST:]PORT --virtual MODEL"}},
  };
  return table;
}

// Options that take a value, by every spelling.
std::string* valueOption(Options& options, const std::string& name) {
  if (name == "-r" || name == "--reader") return &options.reader;
  if (name == "--virtual") return &options.virtualModel;
  if (name == "--state") return &options.statePath;
  if (name == "-m" || name == "--model") return &options.model;
  if (name == "--vpcd") return &options.vpcd;
  return nullptr;
}

bool* flagOption(Options& options, const std::string& name) {
  if (name == "-v" || name == "--verbose") return &options.verbose;
  if (name == "--pin-stdin") return &options.pinStdin;
  if (name == "--login") return &options.login;
  if (name == "-x" || name == "--hex") return &options.hexDump;
  if (name == "-h" || name == "--help") return &options.help;
  return nullptr;
}

void setCommand(Options& options, const std::string& command) {
  if (options.command.empty())
    options.command = command;
  else
    options.arguments.push_back(command);
}

void check(const Options& options) {
  const auto found = commands().find(options.command);
  if (found == commands().end()) throw UsageError("unknown command '" + options.command + "'");
  const CommandShape& shape = found->second;
  if (options.arguments.size() < shape.fewest || options.arguments.size() > shape.most)
    throw UsageError("usage: zvtool [options] " + std::string(shape.synopsis));

  if (!options.reader.empty() && !options.virtualModel.empty())
    throw UsageError("give either --reader or --virtual, not both");
  if (!options.statePath.empty() && options.virtualModel.empty()) throw UsageError("--state goes with --virtual");
  if (!options.vpcd.empty() && options.command != "serve") throw UsageError("--vpcd goes with the serve command");

  if (options.command == "serve") {
    if (options.vpcd.empty() || options.virtualModel.empty())
      throw UsageError("usage: zvtool serve --vpcd [HOST:]PORT --virtual MODEL [--state FILE] [-v]");
    if (!options.reader.empty()) throw UsageError("serve gives a virtual token to a reader; it takes no --reader");
  } else if (shape.needsTarget && !options.hasTarget()) {
    throw UsageError(options.command + " needs a token: --reader NAME|INDEX or --virtual MODEL");
  }

  if (options.command == "put" && options.pinStdin && (options.arguments.size() == 2 || options.arguments[2] == "-"))
    throw UsageError("put cannot read both the PIN and the data from standard input; give the data as a FILE");
  if (options.hexDump && options.command != "cat") throw UsageError("--hex goes with cat");

  // Arguments are checked before any token is touched.
  if (options.command == "cat" || options.command == "put" || options.command == "rm") parseFileNumber(options.arguments[1]);
  if (options.command == "ls" && !options.arguments.empty()) parseFolderName(options.arguments[0]);
}

}  // namespace

Options parseCommandLine(const std::vector<std::string>& arguments) {
  Options options;
  bool onlyOperands = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (onlyOperands || argument == "-" || argument.empty() || argument[0] != '-') {
      setCommand(options, argument);
      continue;
    }
    if (argument == "--") {
      onlyOperands = true;
      continue;
    }
    if (argument == "-l") {  // as pcsc_scan and opensc-tool: list the readers
      setCommand(options, "readers");
      continue;
    }
    std::string name = argument;
    std::string value;
    bool hasValue = false;
    if (argument.compare(0, 2, "--") == 0) {
      if (const std::size_t equals = argument.find('='); equals != std::string::npos) {
        name = argument.substr(0, equals);
        value = argument.substr(equals + 1);
        hasValue = true;
      }
    } else if (argument.size() > 2) {  // -rNAME, -mMODEL
      name = argument.substr(0, 2);
      value = argument.substr(2);
      hasValue = true;
    }
    if (std::string* target = valueOption(options, name)) {
      if (!hasValue) {
        if (i + 1 >= arguments.size()) throw UsageError(name + " needs a value");
        value = arguments[++i];
      }
      if (value.empty()) throw UsageError(name + " needs a value");
      *target = value;
      continue;
    }
    if (bool* flag = flagOption(options, name)) {
      if (hasValue) throw UsageError(name + " takes no value");
      *flag = true;
      continue;
    }
    if (name == "--pin" || name == "-p")
      throw UsageError("PINs are not taken from the command line; type it when asked, or use --pin-stdin");
    throw UsageError("unknown option " + name);
  }
  if (options.help) return options;
  if (options.command.empty()) throw UsageError("no command given");
  check(options);
  return options;
}

unsigned parseFileNumber(const std::string& text) {
  if (text.size() != 1 || text[0] < '1' || text[0] > '7')
    throw UsageError("'" + text + "' is not a container file number (1 to 7)");
  return static_cast<unsigned>(text[0] - '0');
}

unsigned short parseFolderName(const std::string& text) {
  if (text.size() != 4) throw UsageError("'" + text + "' is not a folder name (four hexadecimal digits)");
  unsigned value = 0;
  for (char c : text) {
    if (!std::isxdigit(static_cast<unsigned char>(c)))
      throw UsageError("'" + text + "' is not a folder name (four hexadecimal digits)");
    value = value * 16 + static_cast<unsigned>(std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::tolower(c) - 'a' + 10);
  }
  return static_cast<unsigned short>(value);
}

const char* usageText() {
  return "usage: zvtool [options] COMMAND [ARGUMENTS]\n"
         "\n"
         "Commands:\n"
         "  models                  the token models the module serves\n"
         "  readers  (or -l)        the PC/SC readers, with card presence, ATR and model\n"
         "  info                    model, applet, unique id, memory, version, FIPS mode\n"
         "  ls [FOLDER]             container folders; with FOLDER its files and sizes\n"
         "  cat FOLDER N            write container file N (1-7) of FOLDER to standard output\n"
         "  put FOLDER N [FILE|-]   write FILE (or standard input) into file N, creating or\n"
         "                          growing folder and file as a host does\n"
         "  rm FOLDER N             delete container file N\n"
         "  login                   check the user PIN; shows the tries left\n"
         "  logout                  log out\n"
         "  passwd                  change the user PIN (asks the current one first)\n"
         "  label [TEXT]            show the token's label, or write TEXT\n"
         "  serve --vpcd [HOST:]PORT --virtual MODEL\n"
         "                          give a virtual token to pcscd's vpcd reader until it closes\n"
         "\n"
         "Token (one of):\n"
         "  -r, --reader NAME|INDEX a PC/SC reader: its index, its name or a unique part of it\n"
         "  --virtual MODEL         a virtual token kept in a state file\n"
         "Options:\n"
         "  --state FILE            state file of the virtual token\n"
         "                          (default $XDG_DATA_HOME/zvtool/MODEL.token)\n"
         "  -m, --model MODEL       drive the token as this model (default: from its ATR)\n"
         "  --login                 log in with the user PIN before the command\n"
         "  --pin-stdin             read PINs from standard input, one per line, instead of\n"
         "                          the terminal (passwd: the current PIN, then the new one)\n"
         "  -x, --hex               cat: print a hex dump instead of the raw bytes\n"
         "  -v, --verbose           trace every APDU (PINs and key material redacted)\n"
         "  -h, --help              this text\n"
         "\n"
         "FOLDER is four hexadecimal digits. MODEL is a short name from 'zvtool models' (pro32,\n"
         "tarvisk_lt, ...). Errors name the host code and exit with 1; usage errors exit with 2.\n"
         "The module is taken from $ZV_MODULE when set.\n";
}

}  // namespace zvtool
