#pragma once
// A virtual token kept in a state file, so that separate zvtool runs see the same token. A
// missing file is a fresh token, made with a random serial number; the file is written back
// after the token has been used. The virtual cards and their state files come from the registry
// of virtual cards (sim/registry.h).
#include <memory>
#include <string>

#include "host/models.h"
#include "sim/registry.h"
#include "sim/virtual_card.h"

namespace zvtool {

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

class VirtualToken {
 public:
  // Loads the token from path, or makes a fresh one when there is no such file. Throws
  // std::runtime_error for a model without a virtual token, for a file that holds no valid
  // state, and for a file that holds a token of another model.
  VirtualToken(const zvhost::ModelInfo& model, std::string path, const std::string& applets = std::string());
  ~VirtualToken();
  VirtualToken(const VirtualToken&) = delete;
  VirtualToken& operator=(const VirtualToken&) = delete;

  zvsim::VirtualCard& card();
  bool fresh() const { return fresh_; }
  const std::string& path() const { return path_; }
  // Writes the token's state to the file, making its directory when needed. Throws
  // std::runtime_error.
  void save();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::string path_;
  bool fresh_ = false;
};

}  // namespace zvtool
