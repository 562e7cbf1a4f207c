#include "sim/datastore/datastore_rows.h"

#include <stdexcept>

#include "sim/datastore/applet_tokens.h"

namespace zvsim {

namespace {

constexpr std::size_t kJava10 = 0, kJava10b = 1, kPro32 = 2;

template <std::size_t model, std::uint8_t applets>
std::unique_ptr<Token> freshToken(const bytes& serial) {
    if (!serial.empty() && serial.size() != kDataStoreSerialLength)
        throw std::invalid_argument("a GOST or DataStore serial has 8 bytes");
    return freshAppletToken(model, applets, serial);
}

// A row loads the states of its own applet set, under any model.
template <std::uint8_t applets>
std::unique_ptr<Token> loadToken(const bytes& state) {
    std::unique_ptr<Token> card = loadAppletToken(state);
    if (appletSetOf(*card) != applets) throw StateError("a token with other applets");
    return card;
}

bytes saveToken(const Token& card) { return saveAppletToken(card); }

const char* modelOfToken(const Token& card) {
    std::size_t model = 0;
    return appletTokenModel(card, model) ? appletTokenModels()[model].handleFunction : nullptr;
}

template <std::size_t model, std::uint8_t applets>
VirtualCardRow rowOf(const char* family, const char* names) {
    const AppletTokenModel& profile = appletTokenModels()[model];
    return {family,
            profile.name,
            profile.handleFunction,
            names,
            (applets & kDataStoreApplet) ? kDataStoreDefaultUserPin : kGostDefaultUserPin,
            kDataStoreSerialLength,
            &freshToken<model, applets>,
            &loadToken<applets>,
            &saveToken,
            &modelOfToken,
            nullptr};
}

}  // namespace

// The family is the one a fresh token's containers go to: where GOST and DataStore both answer
// and neither holds folders, the first in probe order, DataStore; beside the PRO profile too.
std::vector<VirtualCardRow> appletTokenRows() {
    return {
        rowOf<kJava10, kGostApplet>("GOST", "gost"),
        rowOf<kJava10b, kDataStoreApplet>("DataStore", "datastore"),
        rowOf<kJava10, kGostApplet | kDataStoreApplet>("DataStore", "gost+datastore"),
        rowOf<kPro32, kProProfile | kDataStoreApplet>("DataStore", "pro+datastore"),
    };
}

}  // namespace zvsim
