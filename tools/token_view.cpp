/*
 * Connects the token library to the tool's transport and reads what the host interface cannot
 * report. TransportSender turns each library command into a transport exchange and raises the
 * library's codes on failure. TokenView owns the library token built on that sender and keeps the
 * applet chooseApplet picked. The free functions select paths under the container root before they
 * list or remove, so each call changes the token's current selection.
 */
#include "tools/token_view.h"

#include <cstdio>

#include "core/exception.h"
#include "host/transmit_callback.h"
#include "token/conv.h"
#include "token/secret.h"

namespace zvtool {

namespace {

// The transmit failure a host reports when the exchange itself fails.
constexpr std::uint32_t kTransmitFailure = 0x8010002F;

// Hands the token library's commands to the transport. Like the module's sender, it takes a
// response buffer sized to the largest answer accepted and leaves data followed by SW1 SW2.
class TransportSender : public vuvozez::ISender {
public:
    TransportSender(zvhost::ITransport& transport, vuvozez::bytes atr) : transport_(transport), atr_(std::move(atr)) {}

    // On entry, response.size() is the largest answer the caller accepts; the ISO conversion gets
    // it as the expected length.
    void send(const vuvozez::bytes& command, vuvozez::bytes& response) override {
        zvhost::bytes answer;
        try {
            zvhost::bytes sent(command.begin(), command.end());
            // A card in a reader takes the strict form the module's commands have through the host.
            if (transport_.commandForm() == zvhost::CommandForm::Iso)
                sent = zvhost::isoCommandOfModuleCommand(sent, response.size());
            answer = transport_.transmit(sent);
        } catch (const zvhost::TransportError& error) {
            // A TransportError with code 0 falls back to kTransmitFailure, so a failed exchange
            // never raises code 0.
            vuvozez::RaisePlain(error.code() ? error.code() : kTransmitFailure);
        } catch (const std::exception&) {
            vuvozez::RaisePlain(kTransmitFailure);
        }
        // An answer shorter than two bytes has no SW1 SW2 to give back.
        if (answer.size() < 2) vuvozez::RaisePlain(kTransmitFailure);
        // An empty buffer sets no limit. A longer answer raises 0x6281, which describeTokenCode
        // reads as an answer of the wrong length.
        if (!response.empty() && answer.size() > response.size()) vuvozez::RaisePlain(0x6281);
        response.assign(answer.begin(), answer.end());
    }

    vuvozez::bytes atr() override { return atr_; }

private:
    zvhost::ITransport& transport_;
    vuvozez::bytes atr_;
};

}  // namespace

std::string describeTokenCode(std::uint64_t code) {
    // Only the low 16 bits choose a meaning. For example, 0x8010002F has low bits 0x002F and no
    // meaning, so it prints as "0x8010002F (transmission failed)".
    const unsigned low = static_cast<unsigned>(code & 0xFFFF);
    const char* meaning = nullptr;
    switch (low) {
        case 0x6200: meaning = "warning, memory unchanged"; break;
        case 0x6281: meaning = "returned data may be corrupted, or an answer of the wrong length"; break;
        case 0x6282: meaning = "end of file reached"; break;
        case 0x6283: meaning = "selected file deactivated, or not a directory"; break;
        case 0x6300: meaning = "verification failed"; break;
        case 0x6400: meaning = "execution error, or no room on the token"; break;
        case 0x6900: meaning = "command not allowed: security status not satisfied"; break;
        case 0x6982: meaning = "security status not satisfied: the user PIN is needed"; break;
        case 0x6983: meaning = "authentication method blocked"; break;
        case 0x6A82: meaning = "file or application not found"; break;
        case 0x6A89: meaning = "file already exists"; break;
        case 0x6B00: meaning = "wrong parameters"; break;
        case 0x6F00: meaning = "no precise diagnosis"; break;
        case 0xFACE: meaning = "not offered by this token's applet"; break;
        case 0xFFFF: meaning = "unknown status"; break;
        default: break;
    }
    char text[32];
    // Codes above 0xFFFF keep all their digits, so transport codes are not cut to a status word.
    if (code > 0xFFFF)
        std::snprintf(text, sizeof text, "0x%08llX", static_cast<unsigned long long>(code));
    else
        std::snprintf(text, sizeof text, "0x%04X", low);
    // A status word without a listed meaning is printed bare: 0x6A80 gives "0x6A80".
    return meaning ? std::string(text) + " (" + meaning + ")"
                   : std::string(text) + (code > 0xFFFF ? " (transmission failed)" : "");
}

TokenView::TokenView(zvhost::ITransport& transport, const zvhost::bytes& referenceAtr) {
    std::unique_ptr<vuvozez::ISender> sender =
        std::make_unique<TransportSender>(transport, vuvozez::bytes(referenceAtr.begin(), referenceAtr.end()));
    token_ = vuvozez::IToken::create(sender);
}

TokenView::~TokenView() = default;

unsigned short TokenView::chooseApplet() {
    unsigned short chosen = 0;
    try {
        // When no applet answers, the probe raises CAException; applet_ then keeps its old value
        // and nothing is selected.
        chosen = vuvozez::ProbeContainerApplet(*token_);
    } catch (const vuvozez::CAException&) {
        return 0;  // no applet answered
    }
    // The chosen applet is selected explicitly, so the token's later commands go to it.
    token_->selectApplet(chosen);
    applet_ = chosen;
    return chosen;
}

std::vector<std::uint16_t> listContainerFolders(vuvozez::IToken& token) {
    try {
        token.fs()->select(kContainerRoot);
    } catch (const vuvozez::IException& e) {
        // 0x6A82 at the root means there is no container root yet, which counts as no folders; any
        // other code is rethrown.
        if (e.code() == 0x6A82) return {};
        throw;
    }
    const std::vector<unsigned short> folders = token.fs()->list(2);
    return {folders.begin(), folders.end()};
}

std::vector<ContainerFile> listContainerFiles(vuvozez::IToken& token, std::uint16_t folder) {
    vuvozez::path_t path = kContainerRoot;
    path.push_back(folder);
    token.fs()->select(path);
    const std::vector<unsigned short> ids = token.fs()->list(1);
    std::vector<ContainerFile> files;
    for (unsigned short id : ids) {
        ContainerFile file;
        file.fid = id;
        vuvozez::path_t filePath = path;
        filePath.push_back(id);
        // Only CAException is swallowed here: a file whose attributes cannot be read is still
        // listed, with infoRead false.
        try {
            token.fs()->select(filePath);
            file.info = token.fs()->info();
            file.infoRead = true;
        } catch (const vuvozez::CAException&) {}
        files.push_back(file);
    }
    return files;
}

std::vector<std::uint16_t> removeContainerFolder(vuvozez::IToken& token, std::uint16_t folder) {
    vuvozez::path_t path = kContainerRoot;
    path.push_back(folder);
    token.fs()->select(path);
    std::vector<std::uint16_t> removed;
    // Each file is selected and removed before the folder, because the folder is removed last. An
    // exception here leaves the files removed so far gone.
    for (unsigned short id : token.fs()->list(1)) {
        vuvozez::path_t filePath = path;
        filePath.push_back(id);
        token.fs()->select(filePath);
        token.fs()->remove();
        removed.push_back(id);
    }
    // The folder is selected again because selecting each file moved the selection off it.
    token.fs()->select(path);
    token.fs()->remove();
    return removed;
}

void TokenView::logIn(const std::string& pin) {
    vuvozez::IAppPin* component = token_->pin();
    component->select(component->pathUser());
    // The PIN text is encoded the way the PIN component asks, into SecretBytes.
    const vuvozez::SecretBytes encoded = vuvozez::IConvert::string_to_bytes(pin, component->encoding());
    component->login(encoded);
}

PinState readUserPinState(vuvozez::IToken& token) {
    vuvozez::IAppPin* pin = token.pin();
    pin->select(pin->pathUser());
    const std::uint64_t status = pin->info();
    PinState state;
    // The info value holds tries left in bits 32–39 and the maximum in bits 40–47. For example,
    // 0x0A0300000000 gives triesLeft 3 and triesMax 10.
    state.triesLeft = static_cast<unsigned>((status >> 32) & 0xFF);
    state.triesMax = static_cast<unsigned>((status >> 40) & 0xFF);
    return state;
}

}  // namespace zvtool
