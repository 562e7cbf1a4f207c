/*
 * Builds what a command talks to: a virtual token opened from a state file when --virtual names a
 * model, or else a PC/SC reader. Target owns whichever transport it built, and base_ points at it.
 * A TracingTransport wraps base_ and writes the trace. The token model then comes from --model, or
 * else from the ATR. save acts only for a virtual token.
 */
#include "tools/target.h"

#include <sstream>

#include "sim/apdu.h"
#include "tools/applet_names.h"
#include "tools/model_names.h"

namespace zvtool {

// The text is "MODEL:A+B", split at the first colon; without a colon substr(0, npos) keeps the
// whole text as the name and applets stay empty.
VirtualChoice chooseVirtual(const std::string& text) {
    const std::size_t colon = text.find(':');
    VirtualChoice choice;
    const std::string name = text.substr(0, colon);
    if (colon != std::string::npos) choice.applets = text.substr(colon + 1);
    choice.model = findModelByName(name);
    if (!choice.model) throw UsageError("unknown model '" + name + "' (models: " + modelNameList() + ")");
    // When no virtual token matches, each applet name is checked first, so a misspelt applet gives
    // a usage error listing the applets; only known names reach the Failure that lists the virtual
    // tokens. Empty applets give no getline parts.
    if (!findVirtualToken(*choice.model, choice.applets)) {
        std::istringstream parts(choice.applets);
        std::string applet;
        while (std::getline(parts, applet, '+'))
            if (!isAppletShortName(applet))
                throw UsageError("unknown applet '" + applet + "' in --virtual (applets: " + appletShortNameList() +
                                 ")");
        throw Failure("there is no virtual token for the model " + shortName(*choice.model) +
                      (choice.applets.empty() ? "" : " with the applets " + choice.applets) +
                      " (virtual tokens: " + virtualModelList() + ")");
    }
    return choice;
}

std::unique_ptr<VirtualToken> openVirtualToken(const Options& options, const VirtualChoice& choice,
                                               std::FILE* notices) {
    const bool defaultPath = options.statePath.empty();
    // The default path is derived from the model and applets; the flag telling the token whether
    // it was defaulted goes with it.
    const std::string path = defaultPath ? defaultStatePath(*choice.model, choice.applets) : options.statePath;
    auto token = std::make_unique<VirtualToken>(*choice.model, path, choice.applets, defaultPath, notices);
    // A fresh token's user PIN is announced, since nothing else tells the user what it is.
    if (token->fresh()) {
        std::fprintf(notices, "zvtool: new virtual %s token; its user PIN is %s (kept in %s)\n",
                     (shortName(*choice.model) + (choice.applets.empty() ? "" : ":" + choice.applets)).c_str(),
                     token->row().defaultUserPin, path.c_str());
        std::fflush(notices);
    }
    return token;
}

#ifdef ZVTOOL_HAVE_PCSC
std::unique_ptr<zvhost::PcscContext> openPcsc() {
    try {
        return std::make_unique<zvhost::PcscContext>();
    } catch (const zvhost::PcscError& e) {
        // Only this one PC/SC code gets a hint about pcscd added; any other PcscError passes on
        // unchanged.
        if (e.scardCode() == static_cast<long>(0x8010001D))
            throw Failure(std::string(e.what()) + "; is pcscd running?");
        throw;
    }
}
#endif

Target::Target(const Options& options, std::FILE* messages) {
    if (!options.virtualModel.empty()) {
        virtualToken_ = openVirtualToken(options, chooseVirtual(options.virtualModel), messages);
        virtualTransport_ = std::make_unique<zvhost::VirtualTokenTransport>(virtualToken_->card());
        base_ = virtualTransport_.get();
    } else {
#ifdef ZVTOOL_HAVE_PCSC
        pcsc_ = openPcsc();
        const std::string name = pcsc_->resolve(options.reader);
        try {
            // A reader with no card fails here with a code that cardIsGone recognises, and that
            // case is turned into a message telling how to put a token in.
            reader_ = std::make_unique<zvhost::PcscTransport>(*pcsc_, name);
        } catch (const zvhost::PcscError& e) {
            // Right after a served virtual token stops, its reader is empty: said as for a card taken out.
            if (cardIsGone(static_cast<std::uint32_t>(e.scardCode())))
                throw Failure("no card in the reader '" + name +
                              "': put a token in, or serve a virtual token into it (" + e.what() + ")");
            throw;
        }
        base_ = reader_.get();
        if (options.verbosity > 0) std::fprintf(messages, "# reader '%s', %s\n", name.c_str(), reader_->protocolName());
#else
        throw Failure("this zvtool was built without PC/SC (pcsc-lite was missing)");
#endif
    }
    // The trace goes to messages only with verbosity above 0; with nullptr nothing is written, and
    // a verbosity above 1 sets the second switch.
    tracing_ =
        std::make_unique<TracingTransport>(*base_, options.verbosity > 0 ? messages : nullptr, options.verbosity > 1,
                                           options.traceData ? FileDataInTrace::Shown : FileDataInTrace::Hidden);

    if (!options.model.empty()) {
        model_ = findModelByName(options.model);
        if (!model_) throw UsageError("unknown model '" + options.model + "' (models: " + modelNameList() + ")");
    } else {
        // Without --model the ATR must map to a known model, or the command stops, telling the
        // user to name one.
        model_ = modelFromAtr(base_->atr());
        if (!model_)
            throw Failure("the ATR " + zvsim::toHex(base_->atr()) +
                          " is of no known token type; name the model with --model");
    }
    if (options.verbosity > 0)
        std::fprintf(messages, "# ATR %s, model %s\n", zvsim::toHex(base_->atr()).c_str(), model_->uiName);
}

Target::~Target() = default;

// A reader has no state to keep, so save does nothing for it.
void Target::save() {
    if (virtualToken_) virtualToken_->save();
}

}  // namespace zvtool
