/*
 * Makes, saves and restores a PRO32 card that hosts Java and/or Zovev applets beside its PRO
 * profile. host refuses a kind the card already has, so both the fresh path and the load path
 * reject duplicates. The state holds the PRO profile, an applet count and each hosted applet in
 * kKinds order.
 */
#include "sim/multi/java_pro_card.h"

#include <stdexcept>

#include "sim/java/java_dialect.h"
#include "sim/java/java_state.h"
#include "sim/multi/pro_profile_state.h"

namespace zvsim {

namespace {

const char kMagic[] = "ZVPJVSIM";
const JavaAppletKind kKinds[] = {JavaAppletKind::Java, JavaAppletKind::Zovev};

JavaApplet& host(ProCard& card, const JavaAppletSpec& wanted, const bytes& serial) {
    if (hostedJavaApplet(card, wanted.kind)) throw std::invalid_argument("the same applet twice");
    JavaAppletOptions options;
    if (!serial.empty()) options.serial = serial;
    options.fips = wanted.fips;
    // Every hosted applet reports the Java10 model's version, whatever its kind.
    options.version = javaProfile(JavaModel::Java10).version;
    return static_cast<JavaApplet&>(
        card.install(javaDialect(wanted.kind).aid, std::make_unique<JavaApplet>(wanted.kind, options)));
}

std::vector<const JavaApplet*> hostedApplets(const Token& card) {
    std::vector<const JavaApplet*> applets;
    for (JavaAppletKind kind : kKinds)
        if (const JavaApplet* applet = hostedJavaApplet(card, kind)) applets.push_back(applet);
    return applets;
}

}  // namespace

std::unique_ptr<ProCard> freshJavaProCard(const std::vector<JavaAppletSpec>& applets, const bytes& serial) {
    if (applets.empty()) throw std::invalid_argument("a Java applet is needed");
    ProCardOptions options;
    if (!serial.empty()) options.serial = serial;
    auto card = std::make_unique<ProCard>(ProModel::Pro32, options);
    // Applets get an empty serial here, so they keep their own. The serial argument goes only to
    // the PRO profile.
    for (const JavaAppletSpec& wanted : applets) host(*card, wanted, {});
    return card;
}

JavaApplet* hostedJavaApplet(const Token& card, JavaAppletKind kind) {
    return dynamic_cast<JavaApplet*>(card.applet(javaDialect(kind).aid));
}

bytes saveJavaProCardState(const ProCard& card) {
    const std::vector<const JavaApplet*> applets = hostedApplets(card);
    if (applets.empty()) throw StateError("not a PRO token with the Java applet");
    StateWriter writer(kMagic, kJavaProStateVersion);
    writeProProfile(writer, card);
    writer.u8(static_cast<std::uint8_t>(applets.size()));
    for (const JavaApplet* applet : applets) writeJavaApplet(writer, *applet);
    return writer.seal();
}

std::unique_ptr<ProCard> loadJavaProCardState(const bytes& state) {
    StateReader reader(state, kMagic, kJavaProStateVersion, "not a state of a PRO token with the Java applet");
    std::unique_ptr<ProCard> card = readProProfile(reader);
    const std::uint8_t count = reader.u8();
    // There is one applet per kind, so any count above two is invalid. A repeated kind within the
    // count is caught by host.
    if (count == 0 || count > std::size(kKinds)) throw StateError("wrong number of applets");
    for (std::uint8_t i = 0; i < count; ++i) {
        SavedJavaApplet saved = readJavaApplet(reader);
        // The saved serial goes to host so the applet is created with it before the rest of its
        // state is restored.
        restoreJavaApplet(host(*card, saved.wanted, saved.options.serial), std::move(saved));
    }
    if (!reader.atEnd()) throw StateError("trailing bytes in the state");
    return card;
}

}  // namespace zvsim
