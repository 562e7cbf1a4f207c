#pragma once
// The common base of the token-information components.

#include <cstddef>
#include <functional>

#include "token/vuvozez.h"

namespace vuvozez {

class CInfoCommon : public IAppInfo {
public:
    explicit CInfoCommon(IApplet* applet) : applet_(applet) {}

    IApplet* applet() const { return applet_; }

protected:
    // count random bytes gathered in chunks of at most chunkSize: command(c) is the command asking for
    // c bytes; each answer must carry exactly c bytes (else 0x6281), as a shorter one would keep the loop going.
    bytes randomInChunks(unsigned long count, std::size_t chunkSize,
                         const std::function<bytes(std::size_t chunk)>& command);

    IApplet* applet_;
};

}  // namespace vuvozez
