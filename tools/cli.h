#pragma once
// zvtool's command line: options in the manner of opensc-tool and pcsc_scan (-l lists readers,
// -r picks one, -v traces APDUs, short options bundle), then a command and its arguments. Options
// may stand before or after the command.
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace zvtool {

class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct Options {
    std::string reader;        // -r, --reader NAME|INDEX
    std::string virtualModel;  // --virtual MODEL[:APPLETS]
    std::string statePath;     // --state FILE
    std::string model;         // -m, --model MODEL
    std::string vpcd;          // --vpcd [HOST:]PORT (serve)
    std::string offsetText;    // --offset N (put)
    std::string bitsText;      // --bits 1024|2048 (keygen)
    std::string subject;       // --subject CN=... (keygen)
    int verbosity = 0;         // -v: the trace; -vv: with timings
    bool pinStdin = false;     // --pin-stdin
    bool login = false;        // --login
    bool noLogin = false;      // --no-login
    bool hexDump = false;      // -x, --hex (cat)
    bool traceData = false;    // --trace-data: file contents in the trace
    bool yes = false;          // -y, --yes (rmdir)
    bool pem = false;          // --pem (cert)
    bool certOnly = false;     // --cert-only (keygen)
    bool force = false;        // --force (import, cp): write into a folder that exists
    bool noManifest = false;   // --no-manifest (import): a directory without a manifest, or unlike it
    bool help = false;         // -h, --help
    bool version = false;      // -V, --version
    std::string command;
    std::vector<std::string> arguments;

    std::optional<std::uint32_t> offset;  // parsed --offset
    std::size_t bits = 2048;              // parsed --bits

    // cp: the token options given after FOLDER name the token copied to.
    std::string destinationReader;
    std::string destinationVirtualModel;
    std::string destinationStatePath;
    std::string destinationModel;

    bool hasTarget() const { return !reader.empty() || !virtualModel.empty() || !statePath.empty(); }
    bool hasDestination() const { return !destinationReader.empty() || !destinationVirtualModel.empty(); }
};

// Parses and checks the combination of options, command and arguments. Throws UsageError.
Options parseCommandLine(const std::vector<std::string>& arguments);

// A container file number 1 to 7. Throws UsageError.
unsigned parseFileNumber(const std::string& text);
// A folder name of four hexadecimal digits, as its 16-bit identifier. Throws UsageError.
unsigned short parseFolderName(const std::string& text);
// The command closest to a mistyped name ("ls" for "lss"), or empty when none is close.
std::string nearestCommand(const std::string& name);

// The --help text, with the commands from the command table.
std::string usageText();

}  // namespace zvtool
