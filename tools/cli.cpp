/*
 * Turns command-line words into Options and validates them before any token is touched.
 * parseCommandLine classifies each word as an operand, a long option or a bundle of short options.
 * Tables of value and flag options write into Options members through member pointers, and the
 * first operand becomes the command. check then looks the command up in the command table,
 * enforces operand counts, option pairings and token requirements, and parses operands by their
 * names in the usage line. Failures throw UsageError, and nearestCommand, through editDistance,
 * supplies the "did you mean" hint.
 */
#include "tools/cli.h"

#include <algorithm>
#include <cctype>
#include <sstream>

#include "tools/key_commands.h"
#include "tools/zvtool_command_table.h"

namespace zvtool {

namespace {

// Options that take a value, by their long and short spellings.
struct ValueOption {
    const char* longName;
    char shortName;  // 0: none
    // Member pointer to the Options field where the value is stored before FOLDER, or for every
    // command other than cp.
    std::string Options::*target;
    std::string Options::*destination;  // cp: where the option goes when given after FOLDER; nullptr: nowhere else
};
// Only the four token options have a destination, so only they can name a second token for cp.
constexpr ValueOption kValueOptions[] = {
    {"--reader", 'r', &Options::reader, &Options::destinationReader},
    {"--virtual", 0, &Options::virtualModel, &Options::destinationVirtualModel},
    {"--state", 0, &Options::statePath, &Options::destinationStatePath},
    {"--model", 'm', &Options::model, &Options::destinationModel},
    {"--vpcd", 0, &Options::vpcd, nullptr},
    {"--offset", 0, &Options::offsetText, nullptr},
    {"--bits", 0, &Options::bitsText, nullptr},
    {"--subject", 0, &Options::subject, nullptr},
};

struct FlagOption {
    const char* longName;
    char shortName;
    // A flag only ever turns its field on, so giving it twice has the same effect as giving it
    // once.
    bool Options::*target;
};
constexpr FlagOption kFlagOptions[] = {
    {"--pin-stdin", 0, &Options::pinStdin},
    {"--login", 0, &Options::login},
    {"--no-login", 0, &Options::noLogin},
    {"--hex", 'x', &Options::hexDump},
    {"--trace-data", 0, &Options::traceData},
    {"--yes", 'y', &Options::yes},
    {"--help", 'h', &Options::help},
    {"--version", 'V', &Options::version},
    {"--pem", 0, &Options::pem},
    {"--cert-only", 0, &Options::certOnly},
    {"--force", 0, &Options::force},
    {"--no-manifest", 0, &Options::noManifest},
};

// An empty long name or a zero letter switches that half of the match off. Without this, a lookup
// by letter would match every entry whose shortName is 0.
const ValueOption* valueOption(const std::string& longName, char shortName) {
    for (const ValueOption& option : kValueOptions)
        if ((!longName.empty() && longName == option.longName) || (shortName && shortName == option.shortName))
            return &option;
    return nullptr;
}

const FlagOption* flagOption(const std::string& longName, char shortName) {
    for (const FlagOption& option : kFlagOptions)
        if ((!longName.empty() && longName == option.longName) || (shortName && shortName == option.shortName))
            return &option;
    return nullptr;
}

// The field a value option sets: for cp, the token options after FOLDER name the target token.
std::string& valueField(Options& options, const ValueOption& option) {
    // cp sends a value to its destination field only once an argument follows the command. In "cp
    // --reader 0 0A01 --reader 1", reader becomes 0 and destinationReader becomes 1.
    if (option.destination && options.command == "cp" && !options.arguments.empty())
        return options.*(option.destination);
    return options.*(option.target);
}

// A second --virtual or --reader is a slip that would silently change the token worked on:
// refused. Other value options keep the last value given. For cp the token options after FOLDER
// fill other fields.
void setValue(Options& options, const ValueOption& option, const std::string& spelled, const std::string& value) {
    // An empty value, as from "--subject=" or an empty next word, is refused for every value
    // option.
    if (value.empty()) throw UsageError(spelled + " needs a value");
    std::string& field = valueField(options, option);
    // The test is on option.target, so it also covers the cp destination fields. A second --reader
    // after FOLDER is refused only if destinationReader is already set.
    const bool namesToken = option.target == &Options::virtualModel || option.target == &Options::reader;
    if (namesToken && !field.empty())
        throw UsageError(spelled + " is given twice ('" + field + "', then '" + value + "'); give it once" +
                         (options.command == "cp"
                              ? " before FOLDER for the token copied from and once after it for the other"
                              : ""));
    field = value;
}

// The first operand is always the command. "zvtool -l" therefore runs readers, while "zvtool ls
// -l" makes "readers" an argument of ls.
void setOperand(Options& options, const std::string& operand) {
    if (options.command.empty())
        options.command = operand;
    else
        options.arguments.push_back(operand);
}

[[noreturn]] void refusePinOption() {
    throw UsageError("PINs are not taken from the command line; type it when asked, or use --pin-stdin");
}

// "--name" or "--name=value".
void parseLong(Options& options, const std::string& argument, const std::vector<std::string>& arguments,
               std::size_t& i) {
    std::string name = argument;
    std::string value;
    bool hasValue = false;
    // The split is at the first "=", so "--subject=CN=a,O=b" gives the name --subject and the
    // value "CN=a,O=b".
    if (const std::size_t equals = argument.find('='); equals != std::string::npos) {
        name = argument.substr(0, equals);
        value = argument.substr(equals + 1);
        hasValue = true;
    }
    // --verbose counts instead of setting a flag, so each repeat raises verbosity by one.
    if (name == "--verbose") {
        if (hasValue) throw UsageError(name + " takes no value");
        ++options.verbosity;
        return;
    }
    if (const ValueOption* option = valueOption(name, 0)) {
        if (!hasValue) {
            // Without "=", the next word is the value even if it starts with "-". i is advanced so
            // the caller's loop does not read that word again.
            if (i + 1 >= arguments.size()) throw UsageError(name + " needs a value");
            value = arguments[++i];
        }
        setValue(options, *option, name, value);
        return;
    }
    if (const FlagOption* option = flagOption(name, 0)) {
        if (hasValue) throw UsageError(name + " takes no value");
        options.*(option->target) = true;
        return;
    }
    if (name == "--pin") refusePinOption();
    throw UsageError("unknown option " + name);
}

// "-vx", "-vv", "-r0", "-r 0": flags bundle; a value option takes the rest of the word or the
// next argument.
void parseShort(Options& options, const std::string& argument, const std::vector<std::string>& arguments,
                std::size_t& i) {
    // Letters are handled left to right, so "-vx" raises verbosity and sets hexDump. A value
    // option ends the word, so "-xr 0" sets hexDump and takes 0 from the next argument.
    for (std::size_t at = 1; at < argument.size(); ++at) {
        const char letter = argument[at];
        const std::string spelled = std::string("-") + letter;
        // v is handled before the tables because it counts up instead of setting a field.
        if (letter == 'v') {
            ++options.verbosity;
        } else if (letter == 'l') {  // as pcsc_scan and opensc-tool: list the readers
            setOperand(options, "readers");
        } else if (letter == 'p') {
            refusePinOption();
        } else if (const FlagOption* flag = flagOption({}, letter)) {
            options.*(flag->target) = true;
        } else if (const ValueOption* option = valueOption({}, letter)) {
            std::string value = argument.substr(at + 1);
            if (value.empty()) {
                if (i + 1 >= arguments.size()) throw UsageError(spelled + " needs a value");
                value = arguments[++i];
            }
            setValue(options, *option, spelled, value);
            // The rest of the word was the value, so "-r0v" gives the reader "0v", not a v flag.
            return;
        } else {
            throw UsageError("unknown option " + spelled);
        }
    }
}

// The operands of a command, from its usage line: "put FOLDER N [FILE|-]" gives FOLDER, N, FILE|-.
std::vector<std::string> operandNames(const CommandSpec& wanted) {
    std::istringstream words(wanted.usage);
    std::vector<std::string> names;
    std::string word;
    words >> word;  // the command
    while (words >> word) {
        // Brackets are stripped so optional operands keep their names: "[FILE|-]" becomes
        // "FILE|-".
        word.erase(std::remove(word.begin(), word.end(), '['), word.end());
        word.erase(std::remove(word.begin(), word.end(), ']'), word.end());
        // A word starting with "-" is skipped together with the word after it, so an option's
        // value in the usage line is not counted as an operand.
        if (word.front() == '-') {  // an option in the usage line, and its value
            words >> word;
            continue;
        }
        names.push_back(word);
    }
    return names;
}

// Accepts decimal, or hexadecimal after "0x". At most eight digits, so the value fits in 32 bits
// before the range check: "0x10" gives 16, and "0x" alone is read as the decimal digits "0x" and
// refused.
std::uint32_t parseOffset(const std::string& text) {
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const std::string digits = hex ? text.substr(2) : text;
    if (digits.empty() || digits.size() > 8) throw UsageError("--offset: '" + text + "' is not a number of bytes");
    std::uint32_t value = 0;
    for (char c : digits) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (hex ? !std::isxdigit(u) : !std::isdigit(u))
            throw UsageError("--offset: '" + text + "' is not a number of bytes");
        value = value * (hex ? 16 : 10) +
                static_cast<std::uint32_t>(std::isdigit(u) ? c - '0' : std::tolower(u) - 'a' + 10);
    }
    // Any value above 0xFFFE is refused, so 65535 and 0xFFFF both fail.
    if (value > 0xFFFE) throw UsageError("--offset: a container file ends before byte " + text);
    return value;
}

// cp: the token copied to, given after FOLDER, or none to copy within the one token.
void checkDestination(const Options& options) {
    if (!options.destinationReader.empty() && !options.destinationVirtualModel.empty())
        throw UsageError("give the target token either --reader or --virtual, not both");
    // --state after FOLDER is accepted only together with --virtual after FOLDER, never alone or
    // with a target reader.
    if (!options.destinationStatePath.empty() && options.destinationVirtualModel.empty())
        throw UsageError("--state after FOLDER goes with the target token's --virtual");
    if (!options.destinationModel.empty() && !options.hasDestination())
        throw UsageError("--model after FOLDER goes with the target token's --reader or --virtual");
    // With no target token, the copy stays within one token. The folders are compared as numbers,
    // so "0a01" and "0A01" count as the same folder.
    if (!options.hasDestination()) {
        if (options.arguments.size() < 2)
            throw UsageError("cp within one token needs NEWFOLDER; to copy to another token, name it after FOLDER");
        if (parseFolderName(options.arguments[0]) == parseFolderName(options.arguments[1]))
            throw UsageError("cp within one token needs a NEWFOLDER other than FOLDER");
        return;
    }
    const bool sameReader = !options.reader.empty() && options.reader == options.destinationReader;
    const bool bothVirtual = !options.virtualModel.empty() && !options.destinationVirtualModel.empty();
    // Two virtual tokens are the same when both state paths are empty and the models match, or
    // else when the state paths are equal as text. "--virtual pro32" on both sides without --state
    // is therefore refused.
    const bool sameState = bothVirtual && (options.statePath.empty() && options.destinationStatePath.empty()
                                               ? options.virtualModel == options.destinationVirtualModel
                                               : options.statePath == options.destinationStatePath);
    if (sameReader || sameState)
        throw UsageError(
            "the source and the target are the same token; to copy within it, leave out the target's options "
            "and give NEWFOLDER");
}

void check(Options& options) {
    const CommandSpec* wanted = findCommand(options.command);
    if (!wanted) {
        const std::string nearest = nearestCommand(options.command);
        throw UsageError("unknown command '" + options.command + "'" +
                         (nearest.empty() ? "" : "; did you mean '" + nearest + "'?"));
    }
    // fewest and most bound the number of operands after the command.
    if (options.arguments.size() < wanted->fewest || options.arguments.size() > wanted->most)
        throw UsageError("usage: zvtool [options] " + std::string(wanted->usage));

    if (!options.reader.empty() && !options.virtualModel.empty())
        throw UsageError("give either --reader or --virtual, not both");
    // --state alone: the virtual token its file holds, of the model the file names.
    if (!options.statePath.empty() && !options.reader.empty())
        throw UsageError("--state goes with --virtual, not --reader");
    // --vpcd is refused for every command except the serve kind, which in turn needs both --vpcd
    // and --virtual.
    if (!options.vpcd.empty() && wanted->needs != Needs::Serve) throw UsageError("--vpcd goes with the serve command");

    if (wanted->needs == Needs::Serve) {
        if (options.vpcd.empty() || options.virtualModel.empty())
            throw UsageError("usage: zvtool [options] " + std::string(wanted->usage));
        if (!options.reader.empty()) throw UsageError("serve gives a virtual token to a reader; it takes no --reader");
    } else if (wanted->needs == Needs::Virtual && options.virtualModel.empty()) {
        throw UsageError(options.command + " lays keys on a virtual token only: give --virtual MODEL");
    } else if (wanted->needs == Needs::Token && !options.hasTarget()) {
        throw UsageError(options.command + " needs a token: --reader NAME|INDEX or --virtual MODEL");
    } else if (wanted->needs == Needs::Tokens) {
        if (!options.hasTarget())
            throw UsageError(
                options.command == "cp"
                    ? "cp needs the token to copy from before FOLDER: --reader NAME|INDEX or --virtual MODEL"
                    : options.command + " needs a token: --reader NAME|INDEX or --virtual MODEL");
        if (options.command == "cp") checkDestination(options);
    }
    // --force is accepted for exactly the commands that need Needs::Tokens.
    if (options.force && wanted->needs != Needs::Tokens) throw UsageError("--force goes with import and cp");
    if (options.noManifest && options.command != "import") throw UsageError("--no-manifest goes with import");

    if (options.hexDump && options.command != "cat" && options.command != "label")
        throw UsageError("--hex goes with cat and with label (reading)");
    if (options.hexDump && options.command == "label" && !options.arguments.empty())
        throw UsageError("--hex shows the label as read; it does not go with a TEXT to write");
    if (options.yes && options.command != "rmdir") throw UsageError("--yes goes with rmdir");
    if (!options.offsetText.empty()) {
        if (options.command != "put") throw UsageError("--offset goes with put");
        // The offset is parsed only after the command is known to be put, so a bad offset on
        // another command reports the pairing error.
        options.offset = parseOffset(options.offsetText);
    }
    if (!options.bitsText.empty()) {
        if (options.command != "keygen") throw UsageError("--bits goes with keygen");
        if (options.bitsText != "1024" && options.bitsText != "2048")
            throw UsageError("--bits: a key of 1024 or 2048 bits, not '" + options.bitsText + "'");
        // Only the exact spellings "1024" and "2048" pass, so "02048" is refused.
        options.bits = options.bitsText == "1024" ? 1024 : 2048;
    }
    if ((!options.subject.empty() || options.certOnly) && options.command != "keygen")
        throw UsageError(std::string(options.certOnly ? "--cert-only" : "--subject") + " goes with keygen");
    if (options.pem && options.command != "cert") throw UsageError("--pem goes with cert");
    if (options.login && options.noLogin) throw UsageError("give either --login or --no-login, not both");
    // writes() decides which commands log in by themselves and so can take --no-login.
    if (options.noLogin && !wanted->writes())
        throw UsageError(
            "--no-login goes with the commands that log in by themselves (put, rm, rmdir, label TEXT, decrypt, import, "
            "cp)");
    if (options.traceData && options.verbosity == 0) throw UsageError("--trace-data goes with -v");

    // Operands are checked before any token is touched.
    const std::vector<std::string> names = operandNames(*wanted);
    // Operands are matched to usage names by position. The parsed values are discarded, because
    // only a UsageError matters here. Arguments beyond the named operands are not parsed.
    for (std::size_t i = 0; i < options.arguments.size() && i < names.size(); ++i) {
        if (names[i] == "FOLDER" || names[i] == "NEWFOLDER") parseFolderName(options.arguments[i]);
        if (names[i] == "N") parseFileNumber(options.arguments[i]);
        if (names[i] == "PATH") parseKeyPath(options.arguments[i]);
    }

    // put reads its data from standard input when FILE is left out or given as "-". With
    // --pin-stdin, a login would need the same stream for the PIN.
    const bool putFromStdin =
        options.command == "put" && (options.arguments.size() == 2 || options.arguments[2] == "-");
    const bool putLogsIn = options.command == "put" && !options.noLogin;
    if (putFromStdin && options.pinStdin && (options.login || putLogsIn))
        throw UsageError("put cannot read both the PIN and the data from standard input; give the data as a FILE");
    const bool decryptFromStdin =
        options.command == "decrypt" && (options.arguments.size() == 1 || options.arguments[1] == "-");
    // decrypt logs in unless --no-login is given, so its PIN and a ciphertext read from standard
    // input would share the stream.
    if (decryptFromStdin && options.pinStdin && !options.noLogin)
        throw UsageError(
            "decrypt cannot read both the PIN and the ciphertext from standard input; give the ciphertext as a FILE");
}

// Levenshtein distance kept in one rolling row. diagonal keeps the previous row's value at j-1
// before it is overwritten, so "ls" to "lst" gives 1.
std::size_t editDistance(const std::string& a, const std::string& b) {
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

}  // namespace

Options parseCommandLine(const std::vector<std::string>& arguments) {
    Options options;
    // After "--", every word is an operand, even one such as "-x".
    bool onlyOperands = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // A lone "-" and an empty word are operands, so "-" can stand for standard input.
        if (onlyOperands || argument == "-" || argument.empty() || argument[0] != '-') {
            setOperand(options, argument);
        } else if (argument == "--") {
            onlyOperands = true;
        } else if (argument.compare(0, 2, "--") == 0) {
            parseLong(options, argument, arguments, i);
        } else {
            parseShort(options, argument, arguments, i);
        }
    }
    // Help and version return before any command checks, so "zvtool -h" needs no command.
    if (options.help || options.version) return options;
    if (options.command.empty()) throw UsageError("no command given");
    check(options);
    return options;
}

unsigned parseFileNumber(const std::string& text) {
    // Exactly one digit from 1 to 7, so "07" and "8" are refused.
    if (text.size() != 1 || text[0] < '1' || text[0] > '7')
        throw UsageError("'" + text + "' is not a container file number (1 to 7)");
    return static_cast<unsigned>(text[0] - '0');
}

// Exactly four hexadecimal digits in either case: "0a0F" gives 0x0A0F, and the largest value,
// FFFF, fits an unsigned short.
unsigned short parseFolderName(const std::string& text) {
    if (text.empty()) throw UsageError("the folder name is empty; a folder name is four hexadecimal digits");
    if (text.size() != 4) throw UsageError("'" + text + "' is not a folder name (four hexadecimal digits)");
    unsigned value = 0;
    for (char c : text) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (!std::isxdigit(u)) throw UsageError("'" + text + "' is not a folder name (four hexadecimal digits)");
        value = value * 16 + static_cast<unsigned>(std::isdigit(u) ? c - '0' : std::tolower(u) - 'a' + 10);
    }
    return static_cast<unsigned short>(value);
}

std::string nearestCommand(const std::string& name) {
    std::string nearest;
    // The comparison below is strict, so on equal distances the earlier table entry is kept, and
    // an exact limit such as 3 for a long name is too far.
    std::size_t best = name.size() >= 4 ? 3 : 2;  // at most two edits away, one for short names
    for (const CommandSpec& wanted : commandTable()) {
        const std::string candidate = wanted.name;
        std::size_t distance = editDistance(name, candidate);
        // A prefix of two or more letters counts as 1. "lab" is two edits from "label", too far
        // for a three-letter name, but as a prefix it is suggested.
        if (name.size() >= 2 && candidate.compare(0, name.size(), name) == 0) distance = 1;  // a prefix
        if (distance < best) {
            best = distance;
            nearest = candidate;
        }
    }
    return nearest;
}

std::string usageText() {
    std::string text =
        "usage: zvtool [options] COMMAND [ARGUMENTS]\n"
        "\n"
        "Commands:\n";
    for (const CommandSpec& wanted : commandTable()) {
        std::string usage = wanted.usage;
        std::string summary = wanted.summary;
        std::string line = "  " + usage;
        // A usage longer than 24 characters gets its own line, and its summary starts on the next
        // line at column 28. A shorter usage is padded to column 28.
        const bool ownLine = usage.size() > 24;
        if (ownLine) {
            text += line + "\n";
            line = "";
        }
        line.resize(28, ' ');
        std::size_t start = 0;
        while (true) {
            const std::size_t end = summary.find('\n', start);
            text += line + summary.substr(start, end == std::string::npos ? std::string::npos : end - start) + "\n";
            if (end == std::string::npos) break;
            start = end + 1;
            // Each further line of a multi-line summary is indented by 28 spaces, so the summary
            // stays in its column.
            line = std::string(28, ' ');
        }
    }
    // The option list is literal text, separate from kValueOptions and kFlagOptions, so a new
    // option must be added here too.
    text +=
        "\n"
        "Token (one of):\n"
        "  -r, --reader NAME|INDEX   a PC/SC reader: its index, its name or a unique part of it\n"
        "  --virtual MODEL[:APPLETS] a virtual token kept in a state file: a MODEL and APPLETS\n"
        "                            set of 'zvtool virtuals' (java_10:java+zovev, pro32:pro+java)\n"
        "Options:\n"
        "  --state FILE              state file of the virtual token (serve too); its directory\n"
        "                            must exist (default $XDG_DATA_HOME/zvtool/MODEL.token, or\n"
        "                            MODEL-APPLETS.token for another applet set)\n"
        "  -m, --model MODEL         drive the token as this model (default: from its ATR)\n"
        "  --login                   log in with the user PIN before the command\n"
        "  --no-login                put, rm, rmdir, label TEXT, decrypt, import, cp: do not log\n"
        "                            in first\n"
        "  --pin-stdin               read PINs from standard input, one per line, instead of\n"
        "                            the terminal (passwd: the current PIN, then the new one;\n"
        "                            cp: the PIN of the token copied from, then the other's)\n"
        "  --offset N                put: write at byte N and leave the rest of the file as it is\n"
        "  --bits 1024|2048          keygen: the key size (default 2048)\n"
        "  --subject CN=NAME[,O=..]  keygen: the certificate's subject and issuer\n"
        "  --cert-only               keygen: lay the certificate without its private key\n"
        "  --pem                     cert: write PEM instead of DER\n"
        "  -x, --hex                 cat: print a hex dump instead of the raw bytes;\n"
        "                            label: the label's bytes as the token keeps them\n"
        "  -y, --yes                 rmdir: remove without asking\n"
        "  --force                   import, cp: write into a folder that exists (its files\n"
        "                            are replaced, those the copy lacks removed)\n"
        "  --no-manifest             import: take a directory that has no MANIFEST or does not\n"
        "                            match it (not a whole backup that export wrote)\n"
        "  -v, --verbose             trace every APDU under the host function it serves; PINs,\n"
        "                            key material and the contents of container files are\n"
        "                            shown as [n bytes]; -vv adds the time of each exchange\n"
        "  --trace-data              with -v: show the contents of container files in the trace\n"
        "                            (never PINs or keys)\n"
        "  -V, --version             the version of zvtool and the module it loads\n"
        "  -h, --help                this text\n"
        "\n"
        "FOLDER is four hexadecimal digits, N a container file number 1 to 7, PATH a key container\n"
        "as 'zvtool keys' lists it (3F00/6666/5000/0220/3001). MODEL is a short\n"
        "name from 'zvtool models' (pro32, tarvisk_lt, ...). Short options bundle (-vv, -vx).\n"
        "Errors say what failed, then the host code's name, and exit with 1; usage errors exit\n"
        "with 2. The module is taken from $ZV_MODULE when set.\n";
    return text;
}

}  // namespace zvtool
