#pragma once
// The virtual token of the two Java models: the model's ATR and one or two applets (Java, Zovev)
// selected by AID, no applet present by ATR. Tests reach the applets' state through it.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/java/java_applet.h"
#include "sim/token.h"

namespace zvsim {

enum class JavaModel : std::uint8_t { Java10 = 0, Java10b = 1 };

struct JavaModelProfile {
    JavaModel model;
    const char* name;
    const char* handleFunction;
    bytes atr;
    bytes version;  // GET DATA 11
};

const JavaModelProfile& javaProfile(JavaModel model);
bool javaModelFromCode(std::uint8_t code, JavaModel& model);

// One applet of a card and how it is made.
struct JavaAppletSpec {
    JavaAppletKind kind;
    bool fips = false;
};

class JavaCard : public Token {
public:
    // The applets in installation order, each with the card's serial and the model's version.
    JavaCard(JavaModel model, const std::vector<JavaAppletSpec>& applets, const bytes& serial = {});

    JavaModel model() const { return model_; }
    const std::vector<JavaApplet*>& applets() const { return applets_; }
    // The applet of that kind; nullptr when the card has none.
    JavaApplet* applet(JavaAppletKind kind) const;
    // The first applet (the one the module chooses on a blank card).
    JavaApplet& first() const { return *applets_.front(); }

    // The protected command format ends in a two-byte Le after a one-byte Lc, as the token library
    // writes it; the card reads such a frame as the extended command with that body and Le (a host
    // in front of a reader sends the extended form itself).
    bytes transmit(const bytes& frame) override;

    // Every applet reports this token identifier. Throws std::invalid_argument for an empty one or
    // one longer than 255 bytes.
    void setSerial(const bytes& serial);
    const bytes& serial() const { return first().options().serial; }

private:
    JavaModel model_;
    std::vector<JavaApplet*> applets_;
};

}  // namespace zvsim
