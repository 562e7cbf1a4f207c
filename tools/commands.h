#pragma once
// zvtool's commands: each drives the module through its handle tables as a host does, on a PC/SC
// reader or a virtual token, and reads through the token library what the host interface cannot
// tell (applet, information, folder listings, label).
#include <cstdint>
#include <cstdio>
#include <string>

#include "tools/cli.h"

namespace zvtool {

struct Streams {
  std::FILE* out = stdout;  // results (cat writes the file's bytes here)
  std::FILE* err = stderr;  // errors, progress, and the -v trace
  std::FILE* in = stdin;    // put's data, --pin-stdin PINs
};

// Exit statuses: 0 done, 1 an operation failed, 2 the command line is wrong.
constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// Runs one parsed command line with the module at modulePath.
int runCommand(const Options& options, const std::string& modulePath, const Streams& streams = {});

// "the container folder does not exist" for 0x300D: what a host code means, in a sentence.
const char* hostCodeSentence(std::uint32_t code);

}  // namespace zvtool
