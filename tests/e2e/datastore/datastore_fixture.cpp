/*
 * Builds the expected DataStore command strings, and reads or seeds the simulated DataStore
 * applet's object store, where each object has a number, a one-byte code and its parent's number.
 * An ISO path is mapped element by element through codeOf, then walked from the root object, whose
 * parent and code are both 0x3F. dataStoreObject and dataStoreCardFile read that tree for checks,
 * and addDataStorePath writes into it. appletTokenConnectCommands lists, in order, the commands a
 * connect should send to a fresh multi-applet token.
 */
#include "datastore_fixture.h"

#include <map>
#include <stdexcept>

#include "gost/gost_fixture.h"
#include "sim/multi/applet_tokens.h"

namespace e2e {

namespace datastore {

// The two data bytes carry the starting identifier big-endian: 0x1234 gives "80 20 60 00 02 12
// 34".
std::string list(std::uint16_t first) {
    return zvsim::toHex(
        {0x80, 0x20, 0x60, 0x00, 0x02, static_cast<std::uint8_t>(first >> 8), static_cast<std::uint8_t>(first)});
}

// Lc counts the two-byte length field plus the PIN, so an 8-character PIN gives Lc 0A, then 00 08,
// then the PIN's 8 bytes in hex.
std::string login(const std::string& pin) {
    return zvsim::toHex({0x80, 0x10, 0x10, 0x00, static_cast<std::uint8_t>(pin.size() + 2), 0x00,
                         static_cast<std::uint8_t>(pin.size())}) +
           " " + hexOf(pin);
}

// Same layout as login, with P1 0x20 in place of 0x10.
std::string change(const std::string& newPin) {
    return zvsim::toHex({0x80, 0x10, 0x20, 0x00, static_cast<std::uint8_t>(newPin.size() + 2), 0x00,
                         static_cast<std::uint8_t>(newPin.size())}) +
           " " + hexOf(newPin);
}

std::uint8_t codeOf(std::uint16_t fid) {
    // The table is built once, on first call; lookups go from the 16-bit identifier back to the
    // one-byte code, and an unknown identifier throws.
    static const std::map<std::uint8_t, std::uint16_t> codes = [] {
        std::map<std::uint8_t, std::uint16_t> map = {
            {0x3F, 0x3F00}, {0xEE, 0xE00E}, {0x0B, 0x0B00}, {0x0C, 0x0C00}, {0x1C, 0x0C01}, {0xDE, 0xDE01},
            {0xDF, 0xDE02}, {0xA1, 0x7210}, {0xA2, 0xBAD0}, {0xA3, 0xE1F8}, {0xA4, 0x0043}, {0xA5, 0x1213},
            {0xA6, 0x7000}, {0xA7, 0x130A}, {0xA8, 0x1805}, {0xA9, 0x0001}, {0xAA, 0xA002}, {0xAB, 0x1212},
            {0xAC, 0x5555}, {0xAD, 0x6666}, {0xAE, 0x7777}, {0xAF, 0x0001}};
        // The loops extend the table: C0 to C9 stand for CC00 to CC09, so CC03 maps to C3; CA to
        // CF stand for CC10 to CC15; F0 to F7 stand for F000 to F007.
        for (std::uint8_t i = 0; i < 10; ++i)
            map[static_cast<std::uint8_t>(0xC0 + i)] = static_cast<std::uint16_t>(0xCC00 + i);
        for (std::uint8_t i = 0; i < 6; ++i)
            map[static_cast<std::uint8_t>(0xCA + i)] = static_cast<std::uint16_t>(0xCC10 + i);
        for (std::uint8_t i = 0; i < 8; ++i)
            map[static_cast<std::uint8_t>(0xF0 + i)] = static_cast<std::uint16_t>(0xF000 + i);
        return map;
    }();
    // The map iterates by ascending code, so an identifier held under two codes, like 0001 under
    // A9 and AF, yields the lower one, A9.
    for (const auto& [code, id] : codes)
        if (id == fid) return code;
    throw std::invalid_argument("no DataStore code for this identifier");
}

}  // namespace datastore

zvsim::DataStoreApplet& dataStoreOf(const zvsim::Token& token) {
    zvsim::DataStoreApplet* applet = zvsim::dataStoreApplet(token);
    if (!applet) throw std::invalid_argument("the token has no DataStore applet");
    return *applet;
}

std::uint16_t dataStoreObject(const zvsim::Token& token, const zvsim::IsoPath& path) {
    const zvsim::DataStoreApplet& applet = dataStoreOf(token);
    // Paths not rooted at 3F00 have no object; 0 means not found throughout this file.
    if (path.empty() || path[0] != 0x3F00) return 0;
    std::uint16_t current = 0;
    // The root is recognised by parent and code both being 0x3F, not by its number.
    for (const auto& [number, object] : applet.objects())
        if (object.parent == 0x3F && object.code == 0x3F) current = number;
    // Each further element must be a child of the previous object; once one is missing, current is
    // 0 and the loop stops. The root is excluded so it is never taken as its own child.
    for (std::size_t i = 1; i < path.size() && current != 0; ++i) {
        const std::uint8_t code = datastore::codeOf(path[i]);
        std::uint16_t next = 0;
        for (const auto& [number, object] : applet.objects())
            if (object.parent == current && object.code == code && !(object.parent == 0x3F && object.code == 0x3F))
                next = number;
        current = next;
    }
    return current;
}

std::optional<FamilyTraits::CardFile> dataStoreCardFile(const zvsim::Token& token, const zvsim::IsoPath& path) {
    const std::uint16_t number = dataStoreObject(token, path);
    if (number == 0) return std::nullopt;
    const zvsim::DataStoreApplet& applet = dataStoreOf(token);
    const zvsim::DataStoreObject& object = applet.objects().at(number);
    FamilyTraits::CardFile view;
    // An object with no data is reported as a directory.
    view.directory = object.data.empty();
    view.data = object.data;
    view.access = {object.privateFlag};
    for (const auto& [other, child] : applet.objects())
        view.children += other != number && child.parent == number && !(child.parent == 0x3F && child.code == 0x3F);
    return view;
}

void addDataStorePath(zvsim::DataStoreApplet& applet, const zvsim::IsoPath& path, const bytes& data) {
    // Unlike dataStoreObject, this walk includes the first element: 3F00 maps to code 0x3F under
    // parent 0x3F, which finds or creates the root itself.
    std::uint16_t parent = 0x3F;
    for (std::size_t i = 0; i < path.size(); ++i) {
        const std::uint8_t code = datastore::codeOf(path[i]);
        std::uint16_t found = 0;
        for (const auto& [number, object] : applet.objects())
            if (object.parent == parent && object.code == code) found = number;
        if (found == 0) {
            // New objects take the lowest unused number from 1 upward, so 0 never names an object.
            found = 1;
            while (applet.objects().count(found)) ++found;
            zvsim::DataStoreObject& object = applet.objects()[found];
            object.parent = static_cast<std::uint8_t>(parent);
            object.code = code;
            // Only a newly created last element gets the data; an existing object keeps its
            // contents, and created intermediate objects stay empty, that is, directories.
            if (i + 1 == path.size()) object.data = data;
        }
        parent = found;
    }
}

// With GOST alone the result is the DataStore select, the other four selects, GOST's status, then
// GOST's select, status and status: 9, the GOST connect count.
std::vector<std::string> appletTokenConnectCommands(const zvsim::VirtualCardRow& row) {
    const std::unique_ptr<zvsim::Token> token = row.fresh({});
    const std::uint8_t applets = zvsim::appletSetOf(*token);
    const bool gostThere = applets & zvsim::kGostApplet, dataStoreThere = applets & zvsim::kDataStoreApplet,
               pro = applets & zvsim::kProProfile;
    const std::vector<std::string> proDialogue = {"00 A4 08 00 02 66 66", "00 CA 01 83 00", "00 A4 00 00 00"};
    std::vector<std::string> commands = {datastore::kSelect};
    if (pro) commands.insert(commands.end(), proDialogue.begin(), proDialogue.end());
    commands.insert(commands.end(), {kSelectJava, kSelectZovev, kSelectWardshell, gost::kSelect});
    if (gostThere) commands.push_back(gost::kStatus);
    // Several answer: each is listed under the container root, which a fresh token lacks.
    if (int(dataStoreThere) + int(pro) + int(gostThere) > 1) {
        if (dataStoreThere) commands.insert(commands.end(), {datastore::kSelect, datastore::list()});
        if (pro) {
            commands.insert(commands.end(), proDialogue.begin(), proDialogue.end());
            commands.push_back("00 A4 08 00 06 66 66 E0 0E 0B 00");
        }
        if (gostThere) commands.insert(commands.end(), {gost::kSelect, gost::kStatus, gost::kListObjects});
    }
    // None holds folders: the first that answered.
    if (dataStoreThere)
        commands.insert(commands.end(), {datastore::kSelect, datastore::kStatus});
    else
        commands.insert(commands.end(), {gost::kSelect, gost::kStatus, gost::kStatus});
    return commands;
}

}  // namespace e2e
