#pragma once
// zvtool's command line: options in the manner of opensc-tool and pcsc_scan (-l lists readers,
// -r picks one, -v traces APDUs), then a command and its arguments. Options may stand before or
// after the command.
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
  std::string virtualModel;  // --virtual MODEL
  std::string statePath;     // --state FILE
  std::string model;         // -m, --model MODEL
  std::string vpcd;          // --vpcd [HOST:]PORT (serve)
  bool verbose = false;      // -v, --verbose
  bool pinStdin = false;     // --pin-stdin
  bool login = false;        // --login
  bool hexDump = false;      // -x, --hex (cat)
  bool help = false;         // -h, --help
  std::string command;
  std::vector<std::string> arguments;

  bool hasTarget() const { return !reader.empty() || !virtualModel.empty(); }
};

// Parses and checks the combination of options, command and arguments. Throws UsageError.
Options parseCommandLine(const std::vector<std::string>& arguments);

// A container file number 1 to 7. Throws UsageError.
unsigned parseFileNumber(const std::string& text);
// A folder name of four hexadecimal digits, as its 16-bit identifier. Throws UsageError.
unsigned short parseFolderName(const std::string& text);

const char* usageText();

}  // namespace zvtool
