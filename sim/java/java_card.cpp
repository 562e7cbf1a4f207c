/*
 * Builds the two Java token models from a fixed profile table and installs one JavaApplet per
 * requested kind under that kind's AID. The install call takes ownership of each applet, and the
 * card keeps raw pointers in installation order. The chosen profile supplies both the ATR the
 * Token base starts with and the version every applet is given. Incoming frames go through
 * transmit, which turns the protected short form into the extended form before the base dispatches
 * them.
 */
#include "sim/java/java_card.h"

#include <array>
#include <stdexcept>

namespace zvsim {

namespace {

// Indexed by the enum's numeric value, so the rows must stay in JavaModel order.
const std::array<JavaModelProfile, 2>& profiles() {
    static const std::array<JavaModelProfile, 2> table = {{
        {JavaModel::Java10, "Java10", "zorvik_java_10_media_get_handle",
         hex("3B D5 18 00 81 31 FE 7D 80 73 C8 21 10 F4"), hex("01 00")},
        {JavaModel::Java10b, "Java10b", "zorvik_java_10b_media_get_handle",
         hex("3B D5 18 00 81 31 3A 7D 80 73 C8 21 10 30"), hex("01 0B")},
    }};
    return table;
}

}  // namespace

const JavaModelProfile& javaProfile(JavaModel model) { return profiles()[static_cast<std::size_t>(model)]; }

bool javaModelFromCode(std::uint8_t code, JavaModel& model) {
    // Rejects codes past the end of the table, so only 0 and 1 give a model.
    if (code >= profiles().size()) return false;
    model = static_cast<JavaModel>(code);
    return true;
}

JavaCard::JavaCard(JavaModel model, const std::vector<JavaAppletSpec>& applets, const bytes& serial)
    : Token(javaProfile(model).atr), model_(model) {
    if (applets.empty()) throw std::invalid_argument("a Java token needs an applet");
    for (const JavaAppletSpec& wanted : applets) {
        // applet() searches only the applets installed so far, so a kind listed twice is caught
        // before its second install.
        if (applet(wanted.kind)) throw std::invalid_argument("the same applet twice");
        JavaAppletOptions options;
        if (!serial.empty()) options.serial = serial;
        options.fips = wanted.fips;
        options.version = javaProfile(model).version;
        auto made = std::make_unique<JavaApplet>(wanted.kind, options);
        JavaApplet* raw = made.get();
        install(javaDialect(wanted.kind).aid, std::move(made));
        applets_.push_back(raw);
    }
}

JavaApplet* JavaCard::applet(JavaAppletKind kind) const {
    for (JavaApplet* candidate : applets_)
        if (candidate->dialect().kind == kind) return candidate;
    return nullptr;
}

bytes JavaCard::transmit(const bytes& frame) {
    // Example: Lc 10 makes a 23-byte frame (4 header bytes, Lc, 16 data bytes, 2 Le bytes). It is
    // rewritten to 25 bytes: the header, 00, then 00 10 as the three-byte extended Lc, followed by
    // the data and the Le.
    if (frame.size() >= 7 && frame[0] == 0x84 && frame[4] != 0 && frame.size() == 5u + frame[4] + 2u) {
        // Read as the extended form it stands for: the same body and the same two-byte Le.
        bytes extended;
        extended.reserve(frame.size() + 2);
        for (std::size_t i = 0; i < 4; ++i) extended.push_back(frame[i]);
        extended.push_back(0x00);
        extended.push_back(0x00);
        extended.insert(extended.end(), frame.begin() + 4, frame.end());
        return Token::transmit(extended);
    }
    return Token::transmit(frame);
}

void JavaCard::setSerial(const bytes& serial) {
    if (serial.empty() || serial.size() > 0xFF) throw std::invalid_argument("a Java serial length");
    for (JavaApplet* each : applets_) each->options().serial = serial;
}

}  // namespace zvsim
