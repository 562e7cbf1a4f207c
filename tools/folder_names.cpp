/*
 * Decides, before any command is sent, whether a token's container family can keep a folder of a
 * given name. containerFamily finds the family from the virtual token or from the virtual card
 * table. checkFolderName then applies that family's rule, and a family without a rule, or an empty
 * one, passes every name.
 */
#include "tools/folder_names.h"

#include <cstdio>

#include "sim/registry.h"
#include "tools/target.h"

namespace zvtool {

namespace {

bool dataStoreKeeps(unsigned short folder) {
    // CC0A to CC0F fall in neither range, so DataStore refuses 0xCC0A.
    return (folder >= 0xCC00 && folder <= 0xCC09) || (folder >= 0xCC10 && folder <= 0xCC15);
}

std::string hexName(unsigned short folder) {
    char text[8];
    std::snprintf(text, sizeof text, "%04X", static_cast<unsigned>(folder));
    return text;
}

}  // namespace

std::string containerFamily(Target& target) {
    if (VirtualToken* token = target.virtualToken()) return token->row().family;
    std::string family;
    for (const zvsim::VirtualCardRow& row : zvsim::virtualCards()) {
        // Rows of other handle functions are skipped. Two rows for the same model with different
        // families give an empty family.
        if (std::string(row.handleFunction) != target.model().handleFunction) continue;
        if (!family.empty() && family != row.family) return {};
        family = row.family;
    }
    return family;
}

void checkFolderName(const std::string& family, unsigned short folder, const std::string& token) {
    const std::string name = hexName(folder);
    if (family == "DataStore" && !dataStoreKeeps(folder))
        throw Failure(token + " (DataStore) keeps container folders " + folderNamesText(family) + " only, not " + name +
                      " (nothing was sent)");
    if (family == "Wardshell" && (folder == 0x0000 || folder == 0x3F00 || folder == 0xFFFF))
        throw Failure(token + " (Wardshell) cannot keep a container folder named " + name +
                      (folder == 0x0000 ? ": a folder 0000 would never be listed" : ": the name is reserved") +
                      "; 3F00, 0000 and FFFF are not taken (nothing was sent)");
}

std::string folderNamesText(const std::string& family) {
    if (family == "DataStore") return "CC00 to CC09 and CC10 to CC15";
    return {};
}

}  // namespace zvtool
