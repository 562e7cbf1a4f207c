#include "tools/virtual_token.h"

#include <openssl/rand.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "sim/registry.h"
#include "tools/model_names.h"

namespace zvtool {

bool hasVirtualToken(const zvhost::ModelInfo& model) { return zvsim::findVirtualCard(model.handleFunction) != nullptr; }

std::string virtualModelList() {
  std::string list;
  for (const zvhost::ModelInfo& model : zvhost::kModels) {
    if (!hasVirtualToken(model)) continue;
    if (!list.empty()) list += ", ";
    list += shortName(model);
    std::string others;
    for (const zvsim::VirtualCardRow& row : zvsim::virtualCards()) {
      if (row.handleFunction != std::string(model.handleFunction) || &row == zvsim::findVirtualCard(row.handleFunction))
        continue;
      others += (others.empty() ? "" : ", ") + shortName(model) + ":" + row.applets;
    }
    if (!others.empty()) list += ", " + others;
  }
  return list.empty() ? "none in this build" : list;
}

const zvsim::VirtualCardRow* findVirtualToken(const zvhost::ModelInfo& model, const std::string& applets) {
  return zvsim::findVirtualCard(model.handleFunction, applets);
}

std::string defaultStatePath(const zvhost::ModelInfo& model, const std::string& applets) {
  std::filesystem::path base;
  if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data) {
    base = data;
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    base = std::filesystem::path(home) / ".local" / "share";
  } else {
    throw std::runtime_error("neither XDG_DATA_HOME nor HOME is set; choose a state file with --state");
  }
  const zvsim::VirtualCardRow* row = findVirtualToken(model, applets);
  const bool isDefault = applets.empty() || row == zvsim::findVirtualCard(model.handleFunction);
  return (base / "zvtool" / (shortName(model) + (isDefault ? "" : "-" + applets) + ".token")).string();
}

struct VirtualToken::Impl {
  const zvsim::VirtualCardRow* row = nullptr;
  std::unique_ptr<zvsim::Token> card;
};

VirtualToken::VirtualToken(const zvhost::ModelInfo& model, std::string path, const std::string& applets)
    : impl_(std::make_unique<Impl>()), path_(std::move(path)) {
  impl_->row = findVirtualToken(model, applets);
  if (!impl_->row)
    throw std::runtime_error("there is no virtual token for the model " + shortName(model) + " (virtual tokens: " +
                             virtualModelList() + ")");
  const zvsim::VirtualCardRow& row = *impl_->row;
  std::error_code error;
  if (std::filesystem::exists(path_, error)) {
    try {
      impl_->card = zvsim::loadVirtualCardFile(row, path_);
    } catch (const zvsim::StateError& e) {
      throw std::runtime_error("the state file " + path_ + " holds no virtual token: " + e.what());
    }
    const char* held = row.modelOf(*impl_->card);
    if (!held || std::strcmp(held, model.handleFunction) != 0) {
      const zvhost::ModelInfo* heldModel = held ? zvhost::findModel(held) : nullptr;
      throw std::runtime_error("the state file " + path_ + " holds a " +
                               (heldModel ? shortName(*heldModel) : std::string("another model")) + " token, not a " +
                               shortName(model));
    }
  } else {
    zvsim::bytes serial(row.serialLength);
    if (RAND_bytes(serial.data(), static_cast<int>(serial.size())) != 1)
      throw std::runtime_error("no random bytes for the serial number of a fresh token");
    impl_->card = row.fresh(serial);
    fresh_ = true;
  }
  impl_->card->reset();
}

VirtualToken::~VirtualToken() = default;

zvsim::VirtualCard& VirtualToken::card() { return *impl_->card; }

void VirtualToken::save() {
  const std::filesystem::path file(path_);
  if (file.has_parent_path()) {
    std::error_code error;
    std::filesystem::create_directories(file.parent_path(), error);
    if (error) throw std::runtime_error("cannot make the directory " + file.parent_path().string() + ": " + error.message());
  }
  try {
    zvsim::saveVirtualCardFile(*impl_->row, *impl_->card, path_);
  } catch (const zvsim::StateError& e) {
    throw std::runtime_error("cannot save the token to " + path_ + ": " + e.what());
  }
  fresh_ = false;
}

}  // namespace zvtool
