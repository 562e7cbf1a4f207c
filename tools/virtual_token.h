#pragma once
// A virtual token kept in a state file, so that separate zvtool runs see the same token. A
// missing file is a fresh token, made with a random serial number; the file is written back
// after the token has been used. The virtual cards and their state files come from the registry
// of virtual cards (sim/registry.h).
#include <memory>
#include <string>

#include "host/models.h"
#include "sim/virtual_card.h"

namespace zvtool {

// True when there is a virtual token for the model.
bool hasVirtualToken(const zvhost::ModelInfo& model);
// The models that have one, by short name, for messages.
std::string virtualModelList();

// $XDG_DATA_HOME/zvtool/<short name>.token, or ~/.local/share/zvtool/<short name>.token.
// Throws std::runtime_error when neither XDG_DATA_HOME nor HOME is set.
std::string defaultStatePath(const zvhost::ModelInfo& model);

class VirtualToken {
 public:
  // Loads the token from path, or makes a fresh one when there is no such file. Throws
  // std::runtime_error for a model without a virtual token, for a file that holds no valid
  // state, and for a file that holds a token of another model.
  VirtualToken(const zvhost::ModelInfo& model, std::string path);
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
