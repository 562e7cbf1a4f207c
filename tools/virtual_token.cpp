#include "tools/virtual_token.h"

#include <openssl/rand.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "tools/model_names.h"

#ifdef ZVTOOL_HAVE_VIRTUAL_PRO
#include "sim/pro/pro_card.h"
#include "sim/pro/pro_state.h"
#endif

namespace zvtool {

namespace {

#ifdef ZVTOOL_HAVE_VIRTUAL_PRO
struct ProModelOf {
  const char* handleFunction;
  zvsim::ProModel model;
};
constexpr ProModelOf kProModels[] = {
    {"zorvik_pro16_media_get_handle", zvsim::ProModel::Pro16},
    {"zorvik_pro32_media_get_handle", zvsim::ProModel::Pro32},
    {"zorvik_pro_m420_media_get_handle", zvsim::ProModel::Pro42},
    {"zorvik_pro_m420b_media_get_handle", zvsim::ProModel::Pro42b},
};

const ProModelOf* proModelOf(const zvhost::ModelInfo& model) {
  for (const ProModelOf& entry : kProModels)
    if (std::strcmp(entry.handleFunction, model.handleFunction) == 0) return &entry;
  return nullptr;
}
#endif

}  // namespace

bool hasVirtualToken(const zvhost::ModelInfo& model) {
#ifdef ZVTOOL_HAVE_VIRTUAL_PRO
  return proModelOf(model) != nullptr;
#else
  (void)model;
  return false;
#endif
}

std::string virtualModelList() {
  std::string list;
  for (const zvhost::ModelInfo& model : zvhost::kModels) {
    if (!hasVirtualToken(model)) continue;
    if (!list.empty()) list += ", ";
    list += shortName(model);
  }
  return list.empty() ? "none in this build" : list;
}

std::string defaultStatePath(const zvhost::ModelInfo& model) {
  std::filesystem::path base;
  if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data) {
    base = data;
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    base = std::filesystem::path(home) / ".local" / "share";
  } else {
    throw std::runtime_error("neither XDG_DATA_HOME nor HOME is set; choose a state file with --state");
  }
  return (base / "zvtool" / (shortName(model) + ".token")).string();
}

#ifdef ZVTOOL_HAVE_VIRTUAL_PRO

struct VirtualToken::Impl {
  std::unique_ptr<zvsim::ProCard> card;
};

VirtualToken::VirtualToken(const zvhost::ModelInfo& model, std::string path)
    : impl_(std::make_unique<Impl>()), path_(std::move(path)) {
  const ProModelOf* pro = proModelOf(model);
  if (!pro)
    throw std::runtime_error("there is no virtual token for the model " + shortName(model) + " (virtual tokens: " +
                             virtualModelList() + ")");
  std::error_code error;
  if (std::filesystem::exists(path_, error)) {
    try {
      impl_->card = zvsim::loadProCardFile(path_);
    } catch (const zvsim::StateError& e) {
      throw std::runtime_error("the state file " + path_ + " holds no virtual token: " + e.what());
    }
    if (impl_->card->model() != pro->model) {
      std::string held = "another model";
      for (const ProModelOf& entry : kProModels)
        if (entry.model == impl_->card->model()) held = shortName(*zvhost::findModel(entry.handleFunction));
      throw std::runtime_error("the state file " + path_ + " holds a " + held + " token, not a " + shortName(model));
    }
  } else {
    zvsim::ProCardOptions options;
    if (RAND_bytes(options.serial.data(), static_cast<int>(options.serial.size())) != 1)
      throw std::runtime_error("no random bytes for the serial number of a fresh token");
    impl_->card = std::make_unique<zvsim::ProCard>(pro->model, options);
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
    zvsim::saveProCardFile(*impl_->card, path_);
  } catch (const zvsim::StateError& e) {
    throw std::runtime_error("cannot save the token to " + path_ + ": " + e.what());
  }
  fresh_ = false;
}

#else  // built without the virtual PRO token

struct VirtualToken::Impl {};

VirtualToken::VirtualToken(const zvhost::ModelInfo& model, std::string path) : path_(std::move(path)) {
  throw std::runtime_error("this zvtool was built without virtual tokens; no virtual " + shortName(model));
}

VirtualToken::~VirtualToken() = default;

zvsim::VirtualCard& VirtualToken::card() { throw std::logic_error("no virtual token"); }

void VirtualToken::save() {}

#endif

}  // namespace zvtool
