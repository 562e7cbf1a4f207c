/*
 * Keeps the applet pointer for the token-information components and gathers random bytes by
 * repeating a caller-built command until the requested count is reached.
 */
#include "token/appinfo/info_common.h"

#include <algorithm>

#include "token/card_exchange.h"

namespace vuvozez {

namespace {
const wchar_t kSource[] = L"../token/appinfo/info_common.cpp";
}  // namespace

bytes CInfoCommon::randomInChunks(unsigned long count, std::size_t chunkSize,
                                  const std::function<bytes(std::size_t chunk)>& command) {
    bytes result;
    while (result.size() < count) {
        // Count 600 with chunkSize 256 asks for 256, 256, then 88 bytes; count 0 sends nothing.
        const std::size_t chunk = std::min<std::size_t>(chunkSize, count - result.size());
        const bytes data = ExchangeData(applet_, command(chunk));
        if (data.size() != chunk) ExternalRaise(0x6281, kSource, __LINE__);
        result.insert(result.end(), data.begin(), data.end());
    }
    return result;
}

}  // namespace vuvozez
