/*
 * Embeds the PRO32 profile's own state inside a larger state as a u32 length followed by those
 * bytes, and reads it back. The intermediate copy is wiped on every path, including a failed load.
 */
#include "sim/multi/pro_profile_state.h"

#include "sim/pro/pro_state.h"

namespace zvsim {

void writeProProfile(StateWriter& writer, const ProCard& card) {
    bytes pro = saveProCardState(card);
    writer.u32(static_cast<std::uint32_t>(pro.size()));
    writer.raw(pro);
    wipe(pro);
}

std::unique_ptr<ProCard> readProProfile(StateReader& reader) {
    bytes proState = reader.raw(reader.u32());
    std::unique_ptr<ProCard> card;
    try {
        card = loadProCardState(proState);
    } catch (...) {
        wipe(proState);
        throw;
    }
    wipe(proState);
    if (card->model() != ProModel::Pro32) throw StateError("the PRO profile of another model");
    return card;
}

}  // namespace zvsim
