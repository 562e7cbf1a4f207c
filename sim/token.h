#pragma once
// A virtual token: an ATR and a set of applets, one of them current. The applet present by ATR
// is current after reset; SELECT by AID (00 A4 04 xx) switches between applets that have an AID,
// so one card can host several families' applets side by side.
#include <memory>
#include <vector>

#include "sim/instruction_table.h"
#include "sim/virtual_card.h"

namespace zvsim {

class Applet {
public:
    virtual ~Applet() = default;
    // Power cycle: back to the state the applet has after reset (persistent data stays).
    virtual void reset() {}
    // Answer to the SELECT by AID that makes this applet current; throwing SwException refuses
    // the selection and leaves the current applet as it was.
    virtual bytes select(const Apdu& command);
    virtual void deselect() {}
    // Every command other than a SELECT by AID that the token routes itself.
    virtual bytes process(const Apdu& command) = 0;
};

// An applet whose commands are a CommandTable.
class TableApplet : public Applet {
public:
    bytes process(const Apdu& command) override { return commands.dispatch(command); }
    CommandTable commands;
};

class Token : public VirtualCard {
public:
    explicit Token(bytes atr = {});

    // Adds an applet owned by the token. An empty AID makes it reachable only as the default;
    // isDefault makes it the applet present by ATR (current after reset, and now if none is).
    Applet& install(bytes aid, std::unique_ptr<Applet> applet, bool isDefault = false);

    void setAtr(bytes atr) { atr_ = std::move(atr); }
    void reset() override;
    bytes atr() const override { return atr_; }
    // Empty (no status word: a transmission failure for the harness) while the token does not answer.
    // Strict ISO/IEC 7816-4: a frame of no valid length form answers 67 00, and a command without
    // Le (case 1 or 3) gets its status word without data.
    bytes transmit(const bytes& apdu) override;

    Applet* current() const { return current_; }
    Applet* defaultApplet() const { return default_; }
    // The installed applet with this AID; nullptr when there is none.
    Applet* applet(const bytes& aid) const;
    std::size_t appletCount() const { return applets_.size(); }

    // A token that stops answering is what a removed token looks like to the host.
    void setAnswering(bool answering) { answering_ = answering; }
    bool answering() const { return answering_; }

    // Answer when no applet is current and the command is not a SELECT by AID.
    std::uint16_t noAppletStatus = sw::kInsNotSupported;

protected:
    // Routes a well-formed command: SELECT by AID here, anything else to the current applet.
    virtual bytes route(const Apdu& command);
    static bool isSelectByAid(const Apdu& command);
    // Makes an installed applet current, deselecting the one that was.
    void makeCurrent(Applet& applet);

private:
    struct Installed {
        bytes aid;
        std::unique_ptr<Applet> applet;
    };
    bytes atr_;
    std::vector<Installed> applets_;
    Applet* default_ = nullptr;
    Applet* current_ = nullptr;
    bool answering_ = true;
};

}  // namespace zvsim
