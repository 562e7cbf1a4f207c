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

namespace zvtool {

// "PRO", "Java", ... for an applet identifier; "none" for 0.
const char* appletName(unsigned short appletId);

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

 private:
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

}  // namespace zvtool
