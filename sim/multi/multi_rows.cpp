#include "sim/multi/multi_rows.h"

#include "sim/multi/applet_tokens.h"
#include "sim/multi/java_pro_card.h"
#include "sim/registry_row.h"

namespace zvsim {

namespace {

struct AppletTokens : AppletTokenFamily {
    static std::unique_ptr<Token> make(std::size_t model, std::uint8_t applets, const bytes& serial) {
        return freshAppletToken(model, applets, serial);
    }
    static std::unique_ptr<Token> load(const bytes& state) { return loadAppletToken(state); }
    // A state of any model, with the row's applets.
    static bool carries(const Token& card, std::size_t, std::uint8_t applets) { return appletSetOf(card) == applets; }
    static bytes save(const Token& card) { return saveAppletToken(card); }
    static const char* handleFunctionOf(const Token& card) {
        std::size_t model = 0;
        return appletTokenModel(card, model) ? appletTokenModels()[model].handleFunction : nullptr;
    }
};

template <std::size_t model, std::uint8_t applets>
VirtualCardRow appletTokenRow(const char* family, const char* names) {
    const AppletTokenModel& profile = appletTokenModels()[model];
    return CardRows<AppletTokens>::row<model, applets>(family, profile.name, profile.handleFunction, names,
                                                       kDataStoreDefaultUserPin);
}

struct JavaProCards : CardFamily {
    using Card = ProCard;
    static constexpr const char* kCardName = "PRO";
    static constexpr std::size_t kSerialLength = kProSerialLength;
    static constexpr const char* kSerialError = "a PRO serial has 6 bytes";

    static std::unique_ptr<Token> make(const bytes& serial) {
        return freshJavaProCard({{JavaAppletKind::Java, false}}, serial);
    }
    static std::unique_ptr<ProCard> load(const bytes& state) { return loadJavaProCardState(state); }
    static bool carries(const ProCard& card) {
        return hostedJavaApplet(card, JavaAppletKind::Java) && !hostedJavaApplet(card, JavaAppletKind::Zovev);
    }
    static bytes save(const ProCard& card) { return saveJavaProCardState(card); }
    static const char* handleFunctionOf(const ProCard& card) {
        return hostedJavaApplet(card, JavaAppletKind::Java) ? proProfile(ProModel::Pro32).handleFunction : nullptr;
    }
    // Keys go to the PRO profile, which holds the containers of a blank card (CardFamily::addKeyPair).
};

constexpr std::size_t kJava10 = 0, kPro32 = 2;

}  // namespace

// The family is the one a fresh token's containers go to: where GOST and DataStore both answer
// and neither holds folders, the first in probe order, DataStore; beside the PRO profile too.
std::vector<VirtualCardRow> appletTokenRows() {
    return {
        appletTokenRow<kJava10, kGostApplet | kDataStoreApplet>("DataStore", "gost+datastore"),
        appletTokenRow<kPro32, kProProfile | kDataStoreApplet>("DataStore", "pro+datastore"),
    };
}

VirtualCardRow javaProRow() {
    const ProModelProfile& profile = proProfile(ProModel::Pro32);
    return CardRows<JavaProCards>::row<>("PRO", profile.name, profile.handleFunction, "pro+java", kProDefaultUserPin);
}

}  // namespace zvsim
