/*
 * Builds the Java models' rows of the virtual card registry. Each of the five layouts maps to the
 * applet list a card is made with. JavaCards gives CardRows the hooks it needs to make, load,
 * check, save and fill a card of that list. rowOf joins a model's profile (name, handle function)
 * with a family name, an applet label and the default user PIN. javaRows turns a runtime model
 * into the matching template instantiation.
 */
#include "sim/java/java_rows.h"

#include <stdexcept>

#include "sim/java/java_state.h"
#include "sim/registry_row.h"

namespace zvsim {

namespace {

enum class Layout { Java, Zovev, JavaZovev, JavaFips, ZovevFips };

// The list order is the order the card's applets are made in, so on a JavaZovev card the Java
// applet comes before the Zovev one; the bool is the applet's FIPS flag.
std::vector<JavaAppletSpec> appletsOf(Layout layout) {
    switch (layout) {
        case Layout::Java: return {{JavaAppletKind::Java, false}};
        case Layout::Zovev: return {{JavaAppletKind::Zovev, false}};
        case Layout::JavaZovev: return {{JavaAppletKind::Java, false}, {JavaAppletKind::Zovev, false}};
        case Layout::JavaFips: return {{JavaAppletKind::Java, true}};
        case Layout::ZovevFips: return {{JavaAppletKind::Zovev, true}};
    }
    // Reached only for a value outside the five enumerators, such as one made by a cast.
    throw std::invalid_argument("not a Java token layout");
}

// The static members are the hooks CardRows<JavaCards> calls; the card name, serial length and
// error text go with them.
struct JavaCards : CardFamily {
    using Card = JavaCard;
    static constexpr const char* kCardName = "Java";
    static constexpr std::size_t kSerialLength = kJavaSerialLength;
    static constexpr const char* kSerialError = "a Java serial has 8 bytes";

    static std::unique_ptr<Token> make(JavaModel model, Layout layout, const bytes& serial) {
        return std::make_unique<JavaCard>(model, appletsOf(layout), serial);
    }
    static std::unique_ptr<JavaCard> load(const bytes& state) { return loadJavaCardState(state); }
    // A state of any model, with the row's applets.
    static bool carries(const JavaCard& card, JavaModel, Layout layout) {
        // The model is ignored, so any model's state fits the row. The layout must match exactly:
        // a state holding Java and Zovev fails the Java row on the count (2 against 1), and one
        // whose Java applet is in FIPS mode fails it on the flag.
        const std::vector<JavaAppletSpec> wantedApplets = appletsOf(layout);
        bool same = card.applets().size() == wantedApplets.size();
        for (const JavaAppletSpec& wanted : wantedApplets) {
            const JavaApplet* applet = card.applet(wanted.kind);
            same = same && applet && applet->options().fips == wanted.fips;
        }
        return same;
    }
    static bytes save(const JavaCard& card) { return saveJavaCardState(card); }
    // The handle function comes from the card's own model profile, not the row's.
    static const char* handleFunctionOf(const JavaCard& card) { return javaProfile(card.model()).handleFunction; }
    // Keys go to the card's first applet, the one its row's family names.
    static PlacedKeyPair addKeyPair(JavaCard& card, const KeyPairRequest& request) {
        return card.first().addKeyPair(request);
    }
};

// Model and layout are template arguments so that CardRows::row gets one instantiation per row;
// the profile gives the row its name and handle function.
template <JavaModel model, Layout layout>
VirtualCardRow rowOf(const char* family, const char* applets) {
    const JavaModelProfile& profile = javaProfile(model);
    return CardRows<JavaCards>::row<model, layout>(family, profile.name, profile.handleFunction, applets,
                                                   kJavaDefaultUserPin);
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

// Turns the runtime model into a compile-time one, giving five rows per model.
std::vector<VirtualCardRow> javaRows(JavaModel model) {
    switch (model) {
        case JavaModel::Java10: return rowsOf<JavaModel::Java10>();
        case JavaModel::Java10b: return rowsOf<JavaModel::Java10b>();
    }
    // Reached only for a value outside the two enumerators.
    throw std::invalid_argument("not a Java model");
}

}  // namespace zvsim
