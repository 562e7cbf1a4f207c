#pragma once
// A virtual token kept in a state file, so that separate zvtool runs see the same token. The
// virtual cards and their saved states come from the registry of virtual cards (sim/registry.h).
//
// The state file is shared safely between runs: it is opened and locked (an advisory flock held
// until the token is closed, so a second zvtool on the same file waits for the first), made with
// mode 0600, and replaced whole (a temporary file beside it, written, synced and renamed over
// it). The temporary file is made when the token is opened, so that a state file that cannot be
// written is known before the first APDU. A missing file is a fresh token, made with a random
// serial number; an empty one is refused (it is what a run killed before its first save leaves).
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>

#include "host/host_models.h"
#include "sim/registry.h"
#include "sim/virtual_card.h"

namespace zvtool {

// A state file that cannot be opened, locked, read or written, or holds no usable token. The
// message names the file and the cause.
class StateFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// True when there is a virtual token for the model.
bool hasVirtualToken(const zvhost::ModelInfo& model);
// The models that have one, by short name, with their other applet sets, for messages.
std::string virtualModelList();

// The virtual card of a model with an applet set ("java+zovev"; empty: the model's default
// card), or nullptr.
const zvsim::VirtualCardRow* findVirtualToken(const zvhost::ModelInfo& model, const std::string& applets);

// $XDG_DATA_HOME/zvtool/<name>.token, or ~/.local/share/zvtool/<name>.token, where the name is
// the model's short name, followed by -APPLETS for a card other than the model's default.
// Throws std::runtime_error when neither XDG_DATA_HOME nor HOME is set.
std::string defaultStatePath(const zvhost::ModelInfo& model, const std::string& applets = std::string());

// The --virtual text (MODEL, or MODEL:APPLETS for a card other than the model's default) of the
// token a state file holds, so that --state FILE alone is enough. Throws StateFileError when the
// file is missing, empty or holds no token of this build.
std::string virtualChoiceOfStateFile(const std::string& path);

class VirtualToken {
public:
    // Opens and locks path (waiting for another zvtool that holds it, with a note on notices),
    // prepares the temporary file of the next save, and loads the token or makes a fresh one.
    // makeDirectory: make a missing directory (mode 0700), for the default path; otherwise a
    // missing directory is an error. Throws StateFileError; std::runtime_error for a model without
    // a virtual token.
    VirtualToken(const zvhost::ModelInfo& model, std::string path, const std::string& applets, bool makeDirectory,
                 std::FILE* notices);
    ~VirtualToken();
    VirtualToken(const VirtualToken&) = delete;
    VirtualToken& operator=(const VirtualToken&) = delete;

    zvsim::VirtualCard& card();
    const zvsim::VirtualCardRow& row() const;
    // True until the first save when the file held no token.
    bool fresh() const { return fresh_; }
    const std::string& path() const { return path_; }
    // Replaces the state file with the token's state, keeps the lock, and removes temporary files
    // that a killed run left beside it; nothing when the state is the one loaded or saved last, so
    // that looking at a token needs no write access and serve writes only after a change. Throws
    // StateFileError naming the cause.
    //
    // An open token is also saved by the card itself whenever a command changes a PIN's tries,
    // before the card answers it: a wrong PIN stays counted when the run is killed or its last
    // save fails, and a save that fails there ends that command with 6F 00.
    void save();
    // Empty when the state file can be replaced; else why not (a directory this user may only
    // read), for the commands that change the token to say before they start.
    const std::string& writeProblem() const { return writeProblem_; }

private:
    void lock(std::FILE* notices);
    void prepareTemporary();
    void load(const zvhost::ModelInfo& model);
    void write(zvsim::bytes& state);
    void tidy();
    void removeLeftovers();

    const zvsim::VirtualCardRow* row_ = nullptr;
    std::unique_ptr<zvsim::Token> card_;
    std::string path_;
    std::string temporaryPath_;
    int lockFd_ = -1;
    int temporaryFd_ = -1;
    bool fresh_ = false;
    zvsim::bytes savedDigest_;  // SHA-256 of the state loaded or saved last
    std::string writeProblem_;
    bool createdFile_ = false;
    bool tidied_ = false;  // this run made the state file (then empty)
};

}  // namespace zvtool
