#include "sim/java/java_rows.h"

#include <stdexcept>

#include "sim/java/java_pro_card.h"
#include "sim/java/java_state.h"
#include "sim/pro/pro_state.h"

namespace zvsim {

namespace {

enum class Layout { Java, Zovev, JavaZovev, JavaFips, ZovevFips };

std::vector<JavaAppletSpec> appletsOf(Layout layout) {
    switch (layout) {
        case Layout::Java: return {{JavaAppletKind::Java, false}};
        case Layout::Zovev: return {{JavaAppletKind::Zovev, false}};
        case Layout::JavaZovev: return {{JavaAppletKind::Java, false}, {JavaAppletKind::Zovev, false}};
        case Layout::JavaFips: return {{JavaAppletKind::Java, true}};
        case Layout::ZovevFips: return {{JavaAppletKind::Zovev, true}};
    }
    throw std::invalid_argument("not a Java token layout");
}

template <JavaModel model, Layout layout>
std::unique_ptr<Token> freshJavaCard(const bytes& serial) {
    if (!serial.empty() && serial.size() != kJavaSerialLength) throw std::invalid_argument("a Java serial has 8 bytes");
    return std::make_unique<JavaCard>(model, appletsOf(layout), serial);
}

// A row loads the states of its own applet set only, so that a state file of one set is never
// taken for a card of another.
template <Layout layout>
std::unique_ptr<Token> loadJavaCard(const bytes& state) {
    std::unique_ptr<JavaCard> card = loadJavaCardState(state);
    const std::vector<JavaAppletSpec> wantedApplets = appletsOf(layout);
    bool same = card->applets().size() == wantedApplets.size();
    for (const JavaAppletSpec& wanted : wantedApplets) {
        const JavaApplet* applet = card->applet(wanted.kind);
        same = same && applet && applet->options().fips == wanted.fips;
    }
    if (!same) throw StateError("a token with other applets");
    return card;
}

bytes saveJavaCard(const Token& card) {
    const auto* java = dynamic_cast<const JavaCard*>(&card);
    if (!java) throw StateError("not a virtual Java token");
    return saveJavaCardState(*java);
}

const char* javaModelOf(const Token& card) {
    const auto* java = dynamic_cast<const JavaCard*>(&card);
    return java ? javaProfile(java->model()).handleFunction : nullptr;
}

// Keys go to the card's first applet, the one its row's family names.
PlacedKeyPair addJavaKeyPair(Token& card, const KeyPairRequest& request) {
    auto* java = dynamic_cast<JavaCard*>(&card);
    if (!java) throw std::invalid_argument("not a virtual Java token");
    return java->first().addKeyPair(request);
}

template <JavaModel model, Layout layout>
VirtualCardRow rowOf(const char* family, const char* applets) {
    const JavaModelProfile& profile = javaProfile(model);
    return {family,
            profile.name,
            profile.handleFunction,
            applets,
            kJavaDefaultUserPin,
            kJavaSerialLength,
            &freshJavaCard<model, layout>,
            &loadJavaCard<layout>,
            &saveJavaCard,
            &javaModelOf,
            &addJavaKeyPair};
}

std::unique_ptr<Token> freshJavaProToken(const bytes& serial) {
    if (!serial.empty() && serial.size() != kProSerialLength) throw std::invalid_argument("a PRO serial has 6 bytes");
    return freshJavaProCard({{JavaAppletKind::Java, false}}, serial);
}

// A row loads the states of its own applet set only.
std::unique_ptr<Token> loadJavaProToken(const bytes& state) {
    std::unique_ptr<ProCard> card = loadJavaProCardState(state);
    if (!hostedJavaApplet(*card, JavaAppletKind::Java) || hostedJavaApplet(*card, JavaAppletKind::Zovev))
        throw StateError("a token with other applets");
    return card;
}

bytes saveJavaProToken(const Token& card) {
    const auto* pro = dynamic_cast<const ProCard*>(&card);
    if (!pro) throw StateError("not a virtual PRO token");
    return saveJavaProCardState(*pro);
}

const char* javaProModelOf(const Token& card) {
    return dynamic_cast<const ProCard*>(&card) && hostedJavaApplet(card, JavaAppletKind::Java)
               ? proProfile(ProModel::Pro32).handleFunction
               : nullptr;
}

// Keys go to the PRO profile, which holds the containers of a blank card.
PlacedKeyPair addJavaProKeyPair(Token& card, const KeyPairRequest& request) {
    auto* pro = dynamic_cast<ProCard*>(&card);
    if (!pro) throw std::invalid_argument("not a virtual PRO token");
    return pro->applet().addKeyPair(request);
}

template <JavaModel model>
std::vector<VirtualCardRow> rowsOf() {
    // The family is the applet that holds the containers: on a blank card with both applets,
    // the first in probe order (Java).
    return {
        rowOf<model, Layout::Java>("Java", "java"),
        rowOf<model, Layout::Zovev>("Zovev", "zovev"),
        rowOf<model, Layout::JavaZovev>("Java", "java+zovev"),
        rowOf<model, Layout::JavaFips>("Java", "java-fips"),
        rowOf<model, Layout::ZovevFips>("Zovev", "zovev-fips"),
    };
}

}  // namespace

VirtualCardRow javaProRow() {
    const ProModelProfile& profile = proProfile(ProModel::Pro32);
    return {"PRO",
            profile.name,
            profile.handleFunction,
            "pro+java",
            kProDefaultUserPin,
            kProSerialLength,
            &freshJavaProToken,
            &loadJavaProToken,
            &saveJavaProToken,
            &javaProModelOf,
            &addJavaProKeyPair};
}

std::vector<VirtualCardRow> javaRows(JavaModel model) {
    switch (model) {
        case JavaModel::Java10: return rowsOf<JavaModel::Java10>();
        case JavaModel::Java10b: return rowsOf<JavaModel::Java10b>();
    }
    throw std::invalid_argument("not a Java model");
}

}  // namespace zvsim
