#include "tools/commands.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>

#include "host/codes.h"
#include "host/models.h"
#include "host/module.h"
#include "host/session.h"
#include "host/vpcd.h"
#include "token/conv.h"
#include "core/exception.h"
#include "tools/model_names.h"
#include "tools/pin_entry.h"
#include "tools/token_view.h"
#include "tools/trace.h"
#include "tools/virtual_token.h"

#ifdef ZVTOOL_HAVE_PCSC
#include "host/pcsc_transport.h"
#endif

namespace zvtool {

namespace {

using zvhost::bytes;

// A failure already put into words; the command ends with status 1.
class Failure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

std::string hex16(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "%04X", value & 0xFFFF);
  return text;
}

// "READER_FUN_OPEN answered 0x300A SUPERR_FILE_NOT_FOUND: file not found".
std::string hostFailureText(std::uint32_t function, std::uint32_t code) {
  char number[16];
  std::snprintf(number, sizeof number, "0x%04X", code);
  return std::string(zvhost::functionName(function)) + " answered " + number + " " + zvhost::superrName(code) + ": " +
         hostCodeSentence(code);
}

void expectSuccess(std::uint32_t code, std::uint32_t function) {
  if (code != zvhost::SUPERR_SUCCESS) throw Failure(hostFailureText(function, code));
}

std::string triesText(std::uint32_t tries) {
  if (tries == 0xFF) return "tries left unknown";
  return std::to_string(tries) + (tries == 1 ? " try left" : " tries left");
}

// Names of the container files, after the module's size settings.
const char* containerFileName(unsigned number) {
  static const char* const kNames[] = {"masks", "primary", "header", "masks2", "primary2", "name", "default container"};
  return number >= 1 && number <= 7 ? kNames[number - 1] : "";
}

std::string accessText(unsigned char access) {
  if (access == 0) return "free";
  if (access == 0xFF) return "never";
  char text[16];
  std::snprintf(text, sizeof text, "PIN %02X", access);
  return text;
}

bytes readAll(std::FILE* in, const std::string& what) {
  bytes data;
  std::uint8_t buffer[4096];
  std::size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, in)) > 0) data.insert(data.end(), buffer, buffer + got);
  if (std::ferror(in)) throw Failure("cannot read " + what + ": " + std::strerror(errno));
  return data;
}

bytes readFile(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) throw Failure("cannot open " + path + ": " + std::strerror(errno));
  try {
    bytes data = readAll(file, path);
    std::fclose(file);
    return data;
  } catch (...) {
    std::fclose(file);
    throw;
  }
}

void hexDump(std::FILE* out, const bytes& data) {
  for (std::size_t row = 0; row < data.size(); row += 16) {
    std::fprintf(out, "%04zX ", row);
    std::string text;
    for (std::size_t i = row; i < row + 16; ++i) {
      if (i < data.size()) {
        std::fprintf(out, " %02X", data[i]);
        text.push_back(data[i] >= 0x20 && data[i] < 0x7F ? static_cast<char>(data[i]) : '.');
      } else {
        std::fprintf(out, "   ");
      }
    }
    std::fprintf(out, "  %s\n", text.c_str());
  }
}

// The module stays loaded until the process ends, as a host keeps its reader modules: one run
// loads it once, and nothing the module keeps for the process is cut off by an unload.
const zvhost::Module& loadModule(const std::string& path) {
  static const zvhost::Module* loaded = nullptr;
  if (!loaded) loaded = new zvhost::Module(path);
  return *loaded;
}

// The largest length of one host read or write.
constexpr std::size_t kMostTransfer = 65534;
// Container files have 16-bit sizes.
constexpr std::size_t kMostFileSize = 65535;

#ifdef ZVTOOL_HAVE_PCSC
// The PC/SC context, with a hint when no pcscd answers.
std::unique_ptr<zvhost::PcscContext> openPcsc() {
  try {
    return std::make_unique<zvhost::PcscContext>();
  } catch (const zvhost::PcscError& e) {
    if (e.scardCode() == static_cast<long>(0x8010001D)) throw Failure(std::string(e.what()) + "; is pcscd running?");
    throw;
  }
}
#endif

// ---------------------------------------------------------------------------------------------
// The token: a PC/SC reader or a virtual token, with the trace in front when asked.

// --virtual MODEL, or MODEL:APPLETS for a card with another applet set (java_10:java+zovev).
struct VirtualChoice {
  const zvhost::ModelInfo* model = nullptr;
  std::string applets;
};

VirtualChoice chooseVirtual(const std::string& text) {
  const std::size_t colon = text.find(':');
  VirtualChoice choice;
  const std::string name = text.substr(0, colon);
  if (colon != std::string::npos) choice.applets = text.substr(colon + 1);
  choice.model = findModelByName(name);
  if (!choice.model) throw UsageError("unknown model '" + name + "' (models: " + modelNameList() + ")");
  if (!findVirtualToken(*choice.model, choice.applets))
    throw Failure("there is no virtual token for the model " + shortName(*choice.model) +
                  (choice.applets.empty() ? "" : " with the applets " + choice.applets) +
                  " (virtual tokens: " + virtualModelList() + ")");
  return choice;
}

class Target {
 public:
  Target(const Options& options, const Streams& streams) {
    if (!options.virtualModel.empty()) {
      const VirtualChoice choice = chooseVirtual(options.virtualModel);
      const std::string path = options.statePath.empty() ? defaultStatePath(*choice.model, choice.applets) : options.statePath;
      virtualToken_ = std::make_unique<VirtualToken>(*choice.model, path, choice.applets);
      virtualTransport_ = std::make_unique<zvhost::VirtualTokenTransport>(virtualToken_->card());
      base_ = virtualTransport_.get();
    } else {
#ifdef ZVTOOL_HAVE_PCSC
      pcsc_ = openPcsc();
      const std::string name = pcsc_->resolve(options.reader);
      reader_ = std::make_unique<zvhost::PcscTransport>(*pcsc_, name);
      base_ = reader_.get();
      if (options.verbose)
        std::fprintf(streams.err, "# reader '%s', T=%d\n", name.c_str(), reader_->protocol());
#else
      throw Failure("this zvtool was built without PC/SC (pcsc-lite was missing)");
#endif
    }
    transport_ = base_;
    if (options.verbose) {
      tracing_ = std::make_unique<TracingTransport>(*base_, streams.err);
      transport_ = tracing_.get();
    }

    if (!options.model.empty()) {
      model_ = findModelByName(options.model);
      if (!model_) throw UsageError("unknown model '" + options.model + "' (models: " + modelNameList() + ")");
    } else {
      model_ = modelFromAtr(base_->atr());
      if (!model_)
        throw Failure("the ATR " + zvsim::toHex(base_->atr()) + " is of no known token type; name the model with --model");
    }
    if (options.verbose) std::fprintf(streams.err, "# ATR %s, model %s\n", zvsim::toHex(base_->atr()).c_str(), model_->uiName);
  }

  zvhost::ITransport& transport() { return *transport_; }
  const zvhost::ModelInfo& model() const { return *model_; }
  bytes atr() const { return base_->atr(); }
  void note(const std::string& text) {
    if (tracing_) tracing_->note(text);
  }
  // Writes a virtual token's state back; nothing for a reader.
  void save() {
    if (virtualToken_) virtualToken_->save();
  }

 private:
  std::unique_ptr<VirtualToken> virtualToken_;
  std::unique_ptr<zvhost::VirtualTokenTransport> virtualTransport_;
#ifdef ZVTOOL_HAVE_PCSC
  std::unique_ptr<zvhost::PcscContext> pcsc_;
  std::unique_ptr<zvhost::PcscTransport> reader_;
#endif
  std::unique_ptr<TracingTransport> tracing_;
  zvhost::ITransport* base_ = nullptr;
  zvhost::ITransport* transport_ = nullptr;
  const zvhost::ModelInfo* model_ = nullptr;
};

// ---------------------------------------------------------------------------------------------
// One host connection: the model's handle, a registered context connected to the token.

class HostConnection {
 public:
  HostConnection(const zvhost::Module& module, Target& target)
      : target_(target), handle_(module.handle(target.model().handleFunction)), session_(handle_) {
    step(zvhost::SUPSYS_FUN_REGISTER);
    expectSuccess(session_.registerContext(), zvhost::SUPSYS_FUN_REGISTER);
    step(zvhost::READER_FUN_CONNECT_CARRIER);
    expectSuccess(session_.connect(target_.transport()), zvhost::READER_FUN_CONNECT_CARRIER);
  }

  zvhost::Session& session() { return session_; }
  void step(std::uint32_t function, const std::string& detail = {}) {
    target_.note(std::string(zvhost::functionName(function)) + (detail.empty() ? "" : " " + detail));
  }

  void login(const Secret& pin) {
    step(zvhost::READER_FUN_LOGIN);
    std::uint32_t tries = 0xFF;
    const std::uint32_t code = session_.login(pin.value(), &tries);
    if (code != zvhost::SUPERR_SUCCESS) throw Failure(hostFailureText(zvhost::READER_FUN_LOGIN, code) + "; " + triesText(tries));
    lastTries_ = tries;
  }
  std::uint32_t lastTries() const { return lastTries_; }

  void openFile(const std::string& folder, unsigned number, bool create) {
    step(zvhost::READER_FUN_FOLDER_OPEN, folder + (create ? " (create)" : ""));
    expectSuccess(session_.openFolder(folder, create), zvhost::READER_FUN_FOLDER_OPEN);
    step(zvhost::READER_FUN_OPEN, "file " + std::to_string(number) + (create ? " (create)" : ""));
    expectSuccess(session_.openFile(number, create), zvhost::READER_FUN_OPEN);
  }

  std::uint64_t length() {
    step(zvhost::READER_FUN_LENGTH);
    std::uint64_t size = 0;
    expectSuccess(session_.length(size), zvhost::READER_FUN_LENGTH);
    return size;
  }

 private:
  Target& target_;
  zvhost::Handle handle_;
  zvhost::Session session_;
  std::uint32_t lastTries_ = 0xFF;
};

// ---------------------------------------------------------------------------------------------
// Commands without a token.

int listModels(const zvhost::Module& module, const Streams& streams) {
  int failures = 0;
  for (const zvhost::ModelInfo& model : zvhost::kModels) {
    std::fprintf(streams.out, "%-10s %-22s %-36s", shortName(model).c_str(), model.uiName, model.handleFunction);
    try {
      const zvhost::Handle handle = module.handle(model.handleFunction);
      std::fprintf(streams.out, " record {%llu, %llu}", static_cast<unsigned long long>(handle.size()),
                   static_cast<unsigned long long>(handle.count()));
    } catch (const std::exception& e) {
      std::fprintf(streams.out, " missing (%s)", e.what());
      ++failures;
    }
    std::fprintf(streams.out, "\n           prefix %s_  ATR %s%s\n", model.uniqueIdPrefix, zvsim::toHex(model.atr()).c_str(),
                 hasVirtualToken(model) ? "  (virtual token)" : "");
  }
  return failures ? kExitFailure : kExitOk;
}

int listReaders(const Streams& streams) {
#ifdef ZVTOOL_HAVE_PCSC
  const std::vector<zvhost::ReaderState> states = openPcsc()->states();
  if (states.empty()) {
    std::fprintf(streams.out, "no PC/SC readers\n");
    return kExitOk;
  }
  for (std::size_t i = 0; i < states.size(); ++i) {
    const zvhost::ReaderState& state = states[i];
    std::fprintf(streams.out, "%zu: %s\n", i, state.name.c_str());
    if (!state.cardPresent) {
      std::fprintf(streams.out, "   no card\n");
      continue;
    }
    const zvhost::ModelInfo* model = modelFromAtr(state.atr);
    std::fprintf(streams.out, "   card present%s%s\n   ATR %s\n   model %s\n", state.exclusive ? ", in exclusive use" : "",
                 state.mute ? ", mute" : "", zvsim::toHex(state.atr).c_str(),
                 model ? (shortName(*model) + " (" + model->uiName + ")").c_str() : "unknown token type");
  }
  return kExitOk;
#else
  (void)streams;
  throw Failure("this zvtool was built without PC/SC (pcsc-lite was missing)");
#endif
}

// ---------------------------------------------------------------------------------------------
// Commands on a token.

void printTokenItem(const Streams& streams, const char* name, const std::function<std::string()>& value) {
  std::string text;
  try {
    text = value();
  } catch (const vuvozez::CAException& e) {
    text = "not available: " + describeTokenCode(e.rawCode());
  }
  std::fprintf(streams.out, "%-14s %s\n", name, text.c_str());
}

int showInfo(HostConnection& host, Target& target, const Streams& streams) {
  const zvhost::ModelInfo& model = target.model();
  std::fprintf(streams.out, "%-14s %s (%s)\n", "model", model.uiName, shortName(model).c_str());
  std::fprintf(streams.out, "%-14s %s\n", "ATR", zvsim::toHex(target.atr()).c_str());

  host.step(zvhost::READER_FUN_UNIQUE_GET);
  std::string uniqueId;
  const std::uint32_t uniqueCode = host.session().uniqueId(uniqueId);
  std::fprintf(streams.out, "%-14s %s\n", "unique id",
               uniqueCode == 0 ? uniqueId.c_str() : ("not available: " + hostFailureText(zvhost::READER_FUN_UNIQUE_GET, uniqueCode)).c_str());

  target.note("token library: applet probe and token information");
  TokenView view(target.transport(), model.atr());
  const unsigned short applet = view.chooseApplet();
  std::fprintf(streams.out, "%-14s %s (0x%04X)\n", "applet", appletName(applet), applet);
  if (applet != 0) {
    vuvozez::IToken& token = view.token();
    printTokenItem(streams, "version", [&] { return zvsim::toHex(token.info()->version(1)); });
    printTokenItem(streams, "memory free", [&] { return std::to_string(token.info()->memoryFree()) + " bytes"; });
    printTokenItem(streams, "memory total", [&] {
      const std::uint32_t total = token.info()->memoryTotal();
      return total == 0xFFFFFFFFu ? std::string("not reported") : std::to_string(total) + " bytes";
    });
    printTokenItem(streams, "FIPS mode", [&] { return std::string(token.info()->isFips() ? "yes" : "no"); });
  }

  std::uint64_t longest = 0, shortest = 0;
  host.step(zvhost::READER_FUN_PASSWD_LENGTH);
  if (host.session().passwdLength(1, longest, shortest) == 0)
    std::fprintf(streams.out, "%-14s %llu to %llu characters\n", "PIN length", static_cast<unsigned long long>(shortest),
                 static_cast<unsigned long long>(longest));
  if (uniqueCode != 0) throw Failure(hostFailureText(zvhost::READER_FUN_UNIQUE_GET, uniqueCode));
  return kExitOk;
}

TokenView& openView(std::optional<TokenView>& view, Target& target) {
  target.note("token library: applet probe");
  view.emplace(target.transport(), target.model().atr());
  if (view->chooseApplet() == 0) throw Failure("no applet on the token answered");
  return *view;
}

int listFolders(Target& target, const Options& options, const Streams& streams) {
  std::optional<TokenView> view;
  vuvozez::IToken& token = openView(view, target).token();
  if (options.arguments.empty()) {
    target.note("token library: container folders");
    const std::vector<std::uint16_t> folders = listContainerFolders(token);
    if (folders.empty()) std::fprintf(streams.out, "no container folders\n");
    for (std::uint16_t folder : folders) std::fprintf(streams.out, "%s\n", hex16(folder).c_str());
    return kExitOk;
  }
  const unsigned short folder = parseFolderName(options.arguments[0]);
  target.note("token library: files of folder " + hex16(folder));
  std::vector<ContainerFile> files;
  try {
    files = listContainerFiles(token, folder);
  } catch (const vuvozez::IException& e) {
    if (e.code() == 0x6A82) throw Failure("there is no container folder " + hex16(folder));
    throw;
  }
  if (files.empty()) std::fprintf(streams.out, "no files in %s\n", hex16(folder).c_str());
  for (const ContainerFile& file : files) {
    const bool containerFile = (file.fid & 0xFFF8) == 0xF000 && (file.fid & 0x7) != 0;
    std::string number = containerFile ? std::to_string(file.fid & 0x7) : "-";
    if (!file.infoRead) {
      std::fprintf(streams.out, "%s  %s  (attributes not readable)\n", number.c_str(), hex16(file.fid).c_str());
      continue;
    }
    std::fprintf(streams.out, "%s  %s  %5u bytes  read %-6s  write %-6s  %s\n", number.c_str(), hex16(file.fid).c_str(),
                 static_cast<unsigned>(file.info.size), accessText(file.info.readAccess).c_str(),
                 accessText(file.info.writeAccess).c_str(), containerFile ? containerFileName(file.fid & 0x7) : "");
  }
  return kExitOk;
}

int catFile(HostConnection& host, const Options& options, const Streams& streams) {
  const std::string& folder = options.arguments[0];
  const unsigned number = parseFileNumber(options.arguments[1]);
  host.openFile(folder, number, false);
  const std::uint64_t size = host.length();
  bytes content;
  std::uint32_t failure = 0;
  while (content.size() < size) {
    const std::uint64_t chunk = std::min<std::uint64_t>(kMostTransfer, size - content.size());
    host.step(zvhost::READER_FUN_READ, std::to_string(chunk) + " bytes at " + std::to_string(content.size()));
    bytes part;
    failure = host.session().read(content.size(), chunk, part);
    content.insert(content.end(), part.begin(), part.end());
    if (failure != 0) break;
  }
  if (options.hexDump)
    hexDump(streams.out, content);
  else
    std::fwrite(content.data(), 1, content.size(), streams.out);
  std::fflush(streams.out);
  expectSuccess(failure, zvhost::READER_FUN_READ);
  return kExitOk;
}

int putFile(HostConnection& host, const Options& options, const Streams& streams, bytes data) {
  const std::string& folder = options.arguments[0];
  const unsigned number = parseFileNumber(options.arguments[1]);
  if (data.size() > kMostFileSize)
    throw Failure("the data has " + std::to_string(data.size()) + " bytes; a container file holds at most " +
                  std::to_string(kMostFileSize));
  host.openFile(folder, number, true);
  std::uint64_t size = host.length();
  if (data.size() > size) {
    host.step(zvhost::READER_FUN_CHSIZE, std::to_string(data.size()));
    std::uint64_t resulting = 0;
    expectSuccess(host.session().chsize(data.size(), &resulting), zvhost::READER_FUN_CHSIZE);
    size = resulting;
  }
  for (std::size_t offset = 0; offset < data.size(); offset += kMostTransfer) {
    const std::size_t chunk = std::min(kMostTransfer, data.size() - offset);
    host.step(zvhost::READER_FUN_WRITE, std::to_string(chunk) + " bytes at " + std::to_string(offset));
    const bytes part(data.begin() + static_cast<long>(offset), data.begin() + static_cast<long>(offset + chunk));
    expectSuccess(host.session().write(offset, part), zvhost::READER_FUN_WRITE);
  }
  std::fprintf(streams.err, "wrote %zu bytes to %s/%u; the file holds %llu bytes\n", data.size(), folder.c_str(), number,
               static_cast<unsigned long long>(size));
  return kExitOk;
}

int removeFile(HostConnection& host, const Options& options, const Streams& streams) {
  const std::string& folder = options.arguments[0];
  const unsigned number = parseFileNumber(options.arguments[1]);
  host.step(zvhost::READER_FUN_FOLDER_OPEN, folder);
  expectSuccess(host.session().openFolder(folder, false), zvhost::READER_FUN_FOLDER_OPEN);
  host.step(zvhost::READER_FUN_UNLINK, "file " + std::to_string(number));
  expectSuccess(host.session().unlink(number), zvhost::READER_FUN_UNLINK);
  std::fprintf(streams.err, "removed %s/%u\n", folder.c_str(), number);
  return kExitOk;
}

// The session is already logged in with the current PIN.
int changePin(HostConnection& host, PinSource& pins, const Streams& streams) {
  const Secret fresh = pins.readNew("New PIN: ");
  host.step(zvhost::READER_FUN_PASSWD_CHANGE);
  expectSuccess(host.session().passwdChange(fresh.value()), zvhost::READER_FUN_PASSWD_CHANGE);
  std::fprintf(streams.err, "PIN changed\n");
  return kExitOk;
}

int label(Target& target, const Options& options, const Streams& streams) {
  std::optional<TokenView> view;
  vuvozez::IToken& token = openView(view, target).token();
  vuvozez::IAppLabel* component = token.label();
  const int encoding = component->encoding();
  if (!options.arguments.empty()) {
    target.note("token library: label write");
    component->write(vuvozez::IConvert::string_to_bytes(options.arguments[0], encoding));
    std::fprintf(streams.err, "label written\n");
    return kExitOk;
  }
  target.note("token library: label read");
  vuvozez::bytes raw = component->read();
  while (!raw.empty() && raw.back() == 0) raw.pop_back();
  std::string text;
  try {
    text = vuvozez::IConvert::bytes_to_string(raw, encoding);
  } catch (const vuvozez::CAException&) {
    text = "(not text: " + zvsim::toHex(bytes(raw.begin(), raw.end())) + ")";
  }
  std::fprintf(streams.out, "%s\n", text.c_str());
  return kExitOk;
}

int onToken(const Options& options, const std::string& modulePath, const Streams& streams) {
  PinSource pins(options.pinStdin, streams.in);
  // put's data is read before the token is touched, so that a failure to read it changes nothing.
  bytes putData;
  if (options.command == "put") {
    if (options.arguments.size() == 3 && options.arguments[2] != "-")
      putData = readFile(options.arguments[2]);
    else
      putData = readAll(streams.in, "standard input");
  }

  // The PIN that opens the session is asked for before the token is touched.
  Secret pin;
  if (options.login || options.command == "login" || options.command == "passwd")
    pin = pins.read(options.command == "passwd" ? "Current PIN: " : "PIN: ");

  const zvhost::Module& module = loadModule(modulePath);
  Target target(options, streams);
  int status = kExitFailure;
  std::optional<std::string> failure;
  try {
    HostConnection host(module, target);
    if (!pin.empty()) host.login(pin);
    pin.wipe();
    const std::string& command = options.command;
    if (command == "info") {
      status = showInfo(host, target, streams);
    } else if (command == "ls") {
      status = listFolders(target, options, streams);
    } else if (command == "cat") {
      status = catFile(host, options, streams);
    } else if (command == "put") {
      status = putFile(host, options, streams, std::move(putData));
    } else if (command == "rm") {
      status = removeFile(host, options, streams);
    } else if (command == "login") {
      std::fprintf(streams.err, "PIN accepted; %s\n", triesText(host.lastTries()).c_str());
      status = kExitOk;
    } else if (command == "logout") {
      host.step(zvhost::READER_FUN_LOGOUT);
      expectSuccess(host.session().logout(), zvhost::READER_FUN_LOGOUT);
      std::fprintf(streams.err, "logged out\n");
      status = kExitOk;
    } else if (command == "passwd") {
      status = changePin(host, pins, streams);
    } else if (command == "label") {
      status = label(target, options, streams);
    } else {
      throw UsageError("unknown command '" + command + "'");
    }
  } catch (const vuvozez::CAException& e) {
    failure = "token library: " + describeTokenCode(e.rawCode());
  } catch (const UsageError&) {
    target.save();
    throw;
  } catch (const std::exception& e) {
    failure = e.what();
  }
  // The token keeps what the card did, also when the command failed part-way.
  target.save();
  if (failure) throw Failure(*failure);
  return status;
}

// ---------------------------------------------------------------------------------------------
// serve: the virtual token behind pcscd's vpcd reader.

volatile std::sig_atomic_t stopServing = 0;

extern "C" void onStopSignal(int) { stopServing = 1; }

int serve(const Options& options, const Streams& streams) {
  const VirtualChoice choice = chooseVirtual(options.virtualModel);
  zvhost::VpcdAddress address;
  try {
    address = zvhost::parseVpcdAddress(options.vpcd);
  } catch (const std::invalid_argument& e) {
    throw UsageError(std::string("--vpcd: ") + e.what());
  }
  VirtualToken token(*choice.model,
                     options.statePath.empty() ? defaultStatePath(*choice.model, choice.applets) : options.statePath,
                     choice.applets);
  token.save();

  stopServing = 0;
  struct sigaction action{};
  action.sa_handler = onStopSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);

  // pcscd may still be starting: try for a few seconds before giving up.
  std::unique_ptr<zvhost::VpcdConnection> connection;
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!connection) {
    try {
      connection = std::make_unique<zvhost::VpcdConnection>(address.host, address.port);
    } catch (const std::runtime_error& e) {
      if (stopServing || std::chrono::steady_clock::now() >= giveUp) throw Failure(e.what());
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  }

  zvhost::VpcdCard card(token.card());
  std::optional<std::string> saveFailure;
  card.onExchange = [&](const bytes& command, const bytes& response, std::chrono::microseconds elapsed) {
    if (options.verbose) {
      std::fprintf(streams.err, "%s\n", formatExchange(command, response, elapsed).c_str());
      std::fflush(streams.err);
    }
    try {
      token.save();
    } catch (const std::exception& e) {
      saveFailure = e.what();
      stopServing = 1;
    }
  };
  card.onControl = [&](std::uint8_t control) {
    if (!options.verbose) return;
    static const char* const kNames[] = {"power off", "power on", "reset", "control 3", "ATR request"};
    std::fprintf(streams.err, "# %s\n", control < 5 ? kNames[control] : ("control " + std::to_string(control)).c_str());
    std::fflush(streams.err);
  };
  std::fprintf(streams.err, "serving a virtual %s token (state %s) to the vpcd reader at %s:%u\n", shortName(*choice.model).c_str(),
               token.path().c_str(), address.host.c_str(), address.port);
  std::fflush(streams.err);

  serveVpcd(*connection, card, &stopServing);
  if (saveFailure) throw Failure(*saveFailure);
  token.save();
  std::fprintf(streams.err, "%s after %zu commands\n", stopServing ? "stopped" : "the reader closed the connection",
               card.commands());
  return kExitOk;
}

}  // namespace

const char* hostCodeSentence(std::uint32_t code) {
  switch (code) {
    case 0x0000: return "done";
    case 0x1001: return "the module made no context";
    case 0x1002: return "the token failed the operation";
    case 0x1003: return "an argument record was missing, too small or out of range";
    case 0x1004: return "the operation is not supported";
    case 0x1005: return "the context is not connected to a token, or an unexpected failure";
    case 0x3001: return "no usable applet on the token, or a status word the module does not know";
    case 0x3002: return "the token in the reader is another one";
    case 0x3003: return "the token's identifier could not be read";
    case 0x3005: return "end of file";
    case 0x3006: return "wrong PIN, or a PIN change without a login";
    case 0x3007: return "no PIN given, or the token refused the login";
    case 0x3008: return "the PIN is blocked";
    case 0x3009: return "not enough room on the token";
    case 0x300A: return "file not found";
    case 0x300B: return "the file already exists";
    case 0x300C: return "the data may be corrupted";
    case 0x300D: return "the container folder does not exist";
    case 0x30FC: return "fewer bytes were transferred than asked";
    default: return "a code the host does not know";
  }
}

int runCommand(const Options& options, const std::string& modulePath, const Streams& streams) {
  try {
    if (options.command == "models") return listModels(loadModule(modulePath), streams);
    if (options.command == "readers") return listReaders(streams);
    if (options.command == "serve") return serve(options, streams);
    return onToken(options, modulePath, streams);
  } catch (const UsageError& e) {
    std::fprintf(streams.err, "zvtool: %s\n", e.what());
    return kExitUsage;
  } catch (const vuvozez::CAException& e) {
    std::fprintf(streams.err, "zvtool: %s: token library: %s\n", options.command.c_str(), describeTokenCode(e.rawCode()).c_str());
  } catch (const std::exception& e) {
    std::fprintf(streams.err, "zvtool: %s: %s\n", options.command.c_str(), e.what());
  }
  return kExitFailure;
}

}  // namespace zvtool
