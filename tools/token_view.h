#pragma once
// What the host interface cannot tell, read through the token library on the same transport as
// the module: the applet a connect chooses, the token's information, its container folders and
// files, and its label.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/transport.h"
#include "token/probe.h"
#include "token/vuvozez.h"
#include "tools/applet_names.h"

namespace zvtool {

// The container root under the applet's file system.
using vuvozez::kContainerRoot;

// A token library failure as text: "0x6A82 (file or application not found)".
std::string describeTokenCode(std::uint64_t code);

class TokenView {
public:
    // The sender gets the model's reference ATR, as the module's sender does.
    TokenView(zvhost::ITransport& transport, const zvhost::bytes& referenceAtr);
    ~TokenView();

    // Selects the applets in the order a connect probes them and keeps the one that holds the
    // containers: of several that answer, the last with folders under the container root, else
    // the first. Returns its identifier, 0 when no applet answered (nothing selected then).
    unsigned short chooseApplet();

    vuvozez::IToken& token() { return *token_; }
    // Logs in with the user PIN through the token library's PIN component, in the session whose
    // keys the token library's other components then use. Raises the token library's exception.
    void logIn(const std::string& pin);
    // The applet chooseApplet kept, 0 before.
    unsigned short applet() const { return applet_; }

private:
    unsigned short applet_ = 0;
    std::unique_ptr<vuvozez::IToken> token_;
};

struct ContainerFile {
    std::uint16_t fid = 0;
    vuvozez::CFileInfo info;
    bool infoRead = false;
};

// Folder identifiers under the container root; empty when there is no root yet. Raises the token
// library's exception for anything else.
std::vector<std::uint16_t> listContainerFolders(vuvozez::IToken& token);
// The files of one folder with their attributes. Raises 0x6A82 when the folder does not exist.
std::vector<ContainerFile> listContainerFiles(vuvozez::IToken& token, std::uint16_t folder);
// Removes a container folder: each of its files, then the folder itself (the host interface has
// no folder removal). Returns the identifiers of the files removed; raises the token library's
// exception (0x6A82 when the folder does not exist).
std::vector<std::uint16_t> removeContainerFolder(vuvozez::IToken& token, std::uint16_t folder);

// The user PIN's state as the token library reads it.
struct PinState {
    unsigned triesLeft = 0xFF;  // 0xFF: unknown
    unsigned triesMax = 0xFF;
    bool blocked() const { return triesLeft == 0; }
};
// Selects the user PIN and reads its state. Raises the token library's exception.
PinState readUserPinState(vuvozez::IToken& token);

}  // namespace zvtool
