#pragma once
// Token selection: the token a command works on, a PC/SC reader or a virtual token kept in a
// state file, with the trace in front of it, and the model that drives it.
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>

#include "host/host_models.h"
#include "host/transport.h"
#include "tools/cli.h"
#include "tools/trace.h"
#include "tools/virtual_token.h"

#ifdef ZVTOOL_HAVE_PCSC
#include "host/pcsc_transport.h"
#endif

namespace zvtool {

// A failure already put into words; the command ends with status 1.
class Failure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// --virtual MODEL, or MODEL:APPLETS for a card with another applet set (java_10:java+zovev).
struct VirtualChoice {
    const zvhost::ModelInfo* model = nullptr;
    std::string applets;
};
// Throws UsageError for an unknown model or applet, Failure when the registry has no such card.
VirtualChoice chooseVirtual(const std::string& text);

// Opens the virtual token that --virtual and --state name: the state file locked and checked
// for writing, a new token announced on notices.
std::unique_ptr<VirtualToken> openVirtualToken(const Options& options, const VirtualChoice& choice, std::FILE* notices);

#ifdef ZVTOOL_HAVE_PCSC
// The PC/SC context, with a hint when no pcscd answers.
std::unique_ptr<zvhost::PcscContext> openPcsc();
#endif

class Target {
public:
    Target(const Options& options, std::FILE* messages);
    ~Target();

    zvhost::ITransport& transport() { return *tracing_; }
    TracingTransport& trace() { return *tracing_; }
    const zvhost::ModelInfo& model() const { return *model_; }
    zvhost::bytes atr() const { return base_->atr(); }
    void note(const std::string& text) { tracing_->note(text); }
    // The virtual token; nullptr for a reader.
    VirtualToken* virtualToken() { return virtualToken_.get(); }
    // Writes a virtual token's state back; nothing for a reader. Throws StateFileError.
    void save();

private:
    std::unique_ptr<VirtualToken> virtualToken_;
    std::unique_ptr<zvhost::VirtualTokenTransport> virtualTransport_;
#ifdef ZVTOOL_HAVE_PCSC
    std::unique_ptr<zvhost::PcscContext> pcsc_;
    std::unique_ptr<zvhost::PcscTransport> reader_;
#endif
    std::unique_ptr<TracingTransport> tracing_;
    zvhost::ITransport* base_ = nullptr;
    const zvhost::ModelInfo* model_ = nullptr;
};

}  // namespace zvtool
