#pragma once
// Folder names a token's family can keep. DataStore reaches folders through a code map that has
// CC00 to CC09 and CC10 to CC15 only; Wardshell keeps a folder's name in its DF name, where 0000
// is lost (ls never shows it) and 3F00 and FFFF are reserved. Checked before anything is sent,
// so that nothing is written under a name the token refuses or that ls will not show.
#include <string>

namespace zvtool {

class Target;

// The family that keeps the token's containers, when it is known before anything is sent: a
// virtual token's row, or a model whose every card is of one family ("DataStore", "Wardshell",
// ...); empty otherwise.
std::string containerFamily(Target& target);

// Throws Failure when the family cannot keep a folder of that name; token names the token in the
// message ("this token", "the token copied to").
void checkFolderName(const std::string& family, unsigned short folder, const std::string& token = "this token");

// The folder names the family takes, for info: "CC00 to CC09 and CC10 to CC15"; empty when it
// takes any name of four hexadecimal digits but the reserved ones.
std::string folderNamesText(const std::string& family);

}  // namespace zvtool
