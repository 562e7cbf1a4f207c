#pragma once
// Container folder names of the host and their directory identifiers.

#include <string>

// A container folder name (exactly four hexadecimal digits, either case) as its directory identifier.
// Any other name raises 0x6A82.
unsigned short Str2DirName(const std::string& name);
