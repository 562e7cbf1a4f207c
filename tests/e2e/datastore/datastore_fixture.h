#pragma once
// What the DataStore end-to-end tests share: the applet's commands as the host's APDU record
// carries them, the DataStore applet of a virtual token, its objects seen as the files and
// folders the module keeps in them (through the code map), and the connect dialogue of every
// token that carries the GOST or DataStore applet.
#include <optional>
#include <string>
#include <vector>

#include "family_fixture.h"
#include "sim/datastore/datastore_applet.h"

namespace e2e {

namespace datastore {
const std::string kSelect = "00 A4 04 00 08 A0 00 00 04 48 00 03 01";
const std::string kStatus = "80 30 30 00 1E";
const std::string kLogout = "80 10 30 00 02";
// List objects from number `first` on.
std::string list(std::uint16_t first = 0);
std::string login(const std::string& pin);
std::string change(const std::string& newPin);
// The one-byte code of a file identifier (the first code in ascending order that maps to it).
std::uint8_t codeOf(std::uint16_t fid);
}  // namespace datastore

// The probes of the applets a connect looks for by AID, in probe order.
const std::string kSelectJava = "00 A4 04 00 07 A0 00 00 03 12 02 02";
const std::string kSelectZovev = "00 A4 04 00 08 A0 00 00 04 48 00 04 01";
const std::string kSelectWardshell = "00 A4 04 00 0C A0 00 00 01 64 4B 41 5A 45 4E 00 01";

// The token's DataStore applet; throws when it has none.
zvsim::DataStoreApplet& dataStoreOf(const zvsim::Token& token);
// The object a path names: from the root object (parent and code 3F) down by parent number and
// code; an object of size 0 is a folder. Access: the private flag.
std::optional<FamilyTraits::CardFile> dataStoreCardFile(const zvsim::Token& token, const zvsim::IsoPath& path);
// The object number a path names, 0 when there is none.
std::uint16_t dataStoreObject(const zvsim::Token& token, const zvsim::IsoPath& path);
// Stores the objects of a path (root first) as the module creates them; the last one holds data
// (a file) or is a folder when data is empty.
void addDataStorePath(zvsim::DataStoreApplet& applet, const zvsim::IsoPath& path, const bytes& data = {});

// What a connect sends to a fresh token of a row that carries GOST or DataStore applets (with
// or without the PRO profile): the probes, the listing of each candidate when several answer,
// the chosen applet's selection and its identifier.
std::vector<std::string> appletTokenConnectCommands(const zvsim::VirtualCardRow& row);

}  // namespace e2e
