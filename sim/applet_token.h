#pragma once
// Tokens that carry the GOST and DataStore applets, selected by AID: alone or together under a
// Java model's ATR (no applet present by ATR), or DataStore beside the PRO card profile on a
// PRO32. sim/gost and sim/datastore make the tokens with their own applet alone, sim/multi the
// others; this is what they share: the models, the state file's frame, and the rows of a token
// with one applet. A state names its model and applets the same way whoever made it.
//
// Version 2 (1: without the labels): "ZVAIDSIM" u16 version  u8 model (index in appletTokenModels())  u8 applets
//   (bit 0 GOST, bit 1 DataStore, bit 2 PRO profile)
//   PRO profile: u32 length, the PRO token's own state (sim/pro/pro_state.h)
//   GOST: sim/gost/gost_state.h   DataStore: sim/datastore/datastore_state.h
//   then the digest (sim/state_file.h)
#include <cstdint>
#include <memory>
#include <vector>

#include "sim/registry_row.h"
#include "sim/state_file.h"
#include "sim/token.h"

namespace zvsim {

enum AppletSet : std::uint8_t { kGostApplet = 0x01, kDataStoreApplet = 0x02, kProProfile = 0x04 };

// Every applet of such a token takes a token identifier of this length.
constexpr std::size_t kAppletTokenSerialLength = 8;

struct AppletTokenModel {
    const char* name;            // "Java10"
    const char* handleFunction;  // the module's exported handle function of the model
    bytes atr;
    bool pro;  // a PRO card (ProModel::Pro32) whose profile is present by ATR
};

const std::vector<AppletTokenModel>& appletTokenModels();

// The index of the model of a token that carries these applets: the one with the token's ATR and
// a PRO profile where the applets have one. False for a token without the GOST or DataStore applet.
bool appletTokenModel(const Token& card, std::uint8_t applets, std::size_t& model);

// A state begun with its header.
StateWriter appletTokenWriter(std::size_t model, std::uint8_t applets);

// A state being read, past its header: a known model and applets that fit it.
class AppletTokenReader : public StateReader {
public:
    // Throws StateError for anything that is not a sound header of this format.
    explicit AppletTokenReader(const bytes& state);
    std::size_t model() const { return model_; }
    std::uint8_t applets() const { return applets_; }
    // Version 1 states have no labels.
    bool withLabel() const { return withLabel_; }

private:
    std::size_t model_ = 0;
    std::uint8_t applets_ = 0;
    bool withLabel_ = true;
};

// A token of a model without the PRO profile, its applets still to install.
std::unique_ptr<Token> appletTokenOf(std::size_t model);

// What the rows' descriptions (sim/registry_row.h) of these tokens share.
struct AppletTokenFamily : CardFamily {
    using Card = Token;
    static constexpr const char* kCardName = "GOST or DataStore";
    static constexpr std::size_t kSerialLength = kAppletTokenSerialLength;
    static constexpr const char* kSerialError = "a GOST or DataStore serial has 8 bytes";
    static constexpr bool kTakesKeys = false;
};

// The rows' description of a token that carries one applet, kApplet at aid, whose fields write
// and read save and load.
template <class AppletClass, class Options, std::uint8_t kApplet, const bytes& aid,
          void (*write)(StateWriter&, const AppletClass&), std::unique_ptr<AppletClass> (*read)(StateReader&, bool)>
struct OneAppletToken : AppletTokenFamily {
    static AppletClass* appletOf(const Token& card) { return dynamic_cast<AppletClass*>(card.applet(aid)); }

    static std::unique_ptr<Token> make(std::size_t model, const bytes& serial) {
        std::unique_ptr<Token> card = appletTokenOf(model);
        card->install(aid, withSerial<AppletClass, Options>(serial));
        return card;
    }
    static std::unique_ptr<Token> load(const bytes& state) {
        AppletTokenReader reader(state);
        if (reader.applets() != kApplet) throw StateError("a token with other applets");
        std::unique_ptr<AppletClass> applet = read(reader, reader.withLabel());
        if (!reader.atEnd()) throw StateError("trailing bytes in the state");
        std::unique_ptr<Token> card = appletTokenOf(reader.model());
        card->install(aid, std::move(applet));
        return card;
    }
    // Refuses a token with other applets too, whose state this row cannot hold.
    static bytes save(const Token& card) {
        std::size_t model = 0;
        const AppletClass* applet = appletOf(card);
        if (!applet || !appletTokenModel(card, kApplet, model))
            throw StateError("not a virtual token with GOST or DataStore applets");
        if (card.appletCount() != 1) throw StateError("a token with other applets");
        StateWriter writer = appletTokenWriter(model, kApplet);
        write(writer, *applet);
        return writer.seal();
    }
    static const char* handleFunctionOf(const Token& card) {
        std::size_t model = 0;
        return appletOf(card) && appletTokenModel(card, kApplet, model) ? appletTokenModels()[model].handleFunction
                                                                        : nullptr;
    }
};

}  // namespace zvsim
