#pragma once
// The handlers the command table names, by job, and the small helpers they share. Each handler
// runs inside a prepared Invocation: for commands on a token the token is open, the context
// connected and the login done.
#include <cstdio>
#include <string>

#include "token/vuvozez.h"
#include "tools/commands.h"

namespace zvtool {

// Listings without a token, and info (info_commands.cpp).
int listModels(Invocation& invocation);
int listReaders(Invocation& invocation);
int listVirtualTokens(Invocation& invocation);
int showInfo(Invocation& invocation);

// Container folders and files (container_commands.cpp).
int listFolders(Invocation& invocation);
int catFile(Invocation& invocation);
int putFile(Invocation& invocation);
int removeFile(Invocation& invocation);
int removeFolder(Invocation& invocation);
void preparePut(Invocation& invocation);
void prepareRemoveFolder(Invocation& invocation);

// The user PIN and the label (pin_commands.cpp).
int loginOnly(Invocation& invocation);
int logout(Invocation& invocation);
int changePin(Invocation& invocation);
int label(Invocation& invocation);
void prepareLabel(Invocation& invocation);
void prepareDecrypt(Invocation& invocation);

// "00C5"
std::string hex16(unsigned value);
// Rows of 16 bytes: offset, hexadecimal, text.
void hexDump(std::FILE* out, const zvhost::bytes& data);
bool isTerminal(std::FILE* stream);
// A token library failure in words; a security-status refusal says that the PIN is needed.
std::string tokenLibraryFailure(const vuvozez::CAException& e, const std::string& loginHint);
// How to give the PIN that a refusal asked for, after what this run did about the login.
std::string loginHint(const CommandSpec& wanted, const Options& options);
// The data a command reads into putData: from the FILE operand at fileOperand, or from standard
// input for '-' or no FILE; standard input that is a terminal is refused (terminalRefusal) unless
// '-' was given. Throws.
void readCommandInput(Invocation& invocation, std::size_t fileOperand, const std::string& terminalRefusal);

}  // namespace zvtool
