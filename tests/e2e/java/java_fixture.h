#pragma once
// What the Java and Zovev byte-level end-to-end tests share: the commands of either applet as
// the host's APDU record carries them, the card paths of containers, the registry rows of the
// two Java models, and a rig on a virtual Java token with its applets' hooks.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "family_fixture.h"
#include "sim/java/java_card.h"

namespace e2e {

using zvsim::JavaAppletKind;

const std::string kJavaPin = zvsim::kJavaDefaultUserPin;

// The commands of one applet, as hexadecimal text.
struct JavaCommands {
    explicit JavaCommands(JavaAppletKind kind);

    std::string selectApplet() const;  // SELECT by AID
    // Select by path from 3F00 (ids without it); the MF for no ids.
    std::string selectPath(std::initializer_list<std::uint16_t> ids) const;
    // Select of a path below 6666/5000.
    std::string selectRelative(std::initializer_list<std::uint16_t> ids) const;
    std::string read(std::uint16_t offset, std::uint8_t length) const;
    std::string writePrefix(std::uint16_t offset, std::uint8_t length) const;  // the data follows
    std::string createFile(std::uint16_t fid, std::uint16_t size, std::uint8_t read, std::uint8_t write) const;
    std::string createDirectory(std::uint16_t fid, std::uint8_t write) const;
    std::string remove(std::uint16_t fid) const;
    std::string list(bool directories, std::uint16_t index) const;
    std::string marker() const;  // with the pattern's wildcard for the 16 random bytes
    std::string getData(std::uint8_t tag) const;
    std::string properties() const;
    std::string challenge() const;
    std::string verify(std::uint8_t reference) const;  // with a wildcard for the answer
    std::string setKey(std::uint8_t reference, const bytes& key) const;
    std::string smChallenge() const;
    std::string protectedSetKey(std::uint8_t reference) const;  // header and wildcard

    // The applet's start-up dialogue: SELECT by AID, select 000A, read its 2 bytes.
    std::vector<std::string> dialogue() const;
    // A login of the user PIN: properties in 6666/5000, the salt, the challenge, the answer.
    std::vector<std::string> login() const;

    const zvsim::JavaDialect& dialect;
};

const JavaCommands& javaCommands(JavaAppletKind kind);

// The SELECT by AID of the families probed besides Java and Zovev.
extern const char* const kDataStoreSelect;
extern const char* const kWardshellSelect;
extern const char* const kGostSelect;

// What a connect sends to a fresh token with these applets (in probe order: Java, then Zovev).
std::vector<std::string> javaConnectCommands(const std::vector<JavaAppletKind>& applets);

// Absolute card paths below the application directory 3F00/6666/5000 and the container root
// 3F00/6666/5000/E00E/0B00.
zvsim::IsoPath javaApplicationPath(std::initializer_list<std::uint16_t> below = {});
zvsim::IsoPath javaContainerPath(std::initializer_list<std::uint16_t> below = {});

// The registry row of a model with an applet set.
const zvsim::VirtualCardRow& javaRow(zvsim::JavaModel model, const std::string& applets);
// Every Java row of the registry, for parameterised tests.
std::vector<zvsim::VirtualCardRow> javaRegistryRows();

// A fresh virtual Java token of a registry row and a registered session of its model.
class JavaRig : public FamilyRig {
public:
    explicit JavaRig(const zvsim::VirtualCardRow& row);
    JavaRig(zvsim::JavaModel model, const std::string& applets) : JavaRig(javaRow(model, applets)) {}

    zvsim::JavaCard& card;
    // The applet that holds the containers on a blank card (the first installed).
    zvsim::JavaApplet& applet() const { return card.first(); }
    const JavaCommands& commandsOf() const { return javaCommands(applet().dialect().kind); }
    std::uint8_t cardTriesLeft(std::uint8_t reference = zvsim::kJavaUserPin) const;
};

}  // namespace e2e
