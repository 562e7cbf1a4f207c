#pragma once
// The one adapter between a family's card class and its rows in the registry. A family describes
// its cards in a small struct derived from CardFamily and builds its rows with
// CardRows<Description>::row; the casts from Token, the refusal of another family's card, the
// serial check and the applet-set check of a loaded state are written here once.
//
// A description holds:
//   using Card                       the card class the family makes (Token where any token will do)
//   kCardName                        "PRO": "not a virtual PRO token" refuses another family's card
//   kSerialLength, kSerialError      the token identifier a fresh card takes, and the refusal of another length
//   make(choice..., serial)          a fresh card of the row's choices (a model, an applet set)
//   load(state)                      the card a saved state of the family holds, as a std::unique_ptr<Card>
//   save(card), handleFunctionOf(card)
//   addKeyPair(card, request)        unless kTakesKeys is false
//   carries(card, choice...)         whether a loaded card is one of that row (CardFamily: always)
#include <memory>
#include <stdexcept>
#include <string>

#include "sim/registry.h"

namespace zvsim {

// What a description hides where its family differs.
struct CardFamily {
    static constexpr bool kTakesKeys = true;
    // Every state of the family is a card of every one of its rows.
    template <class Card, class... Choice>
    static bool carries(const Card&, Choice...) {
        return true;
    }
    // A card (or applet) built from its options, with the serial, when one is given, in options.serial.
    template <class Card, class Options, class... Model>
    static std::unique_ptr<Card> withSerial(const bytes& serial, Model... model) {
        Options options;
        if (!serial.empty()) options.serial = serial;
        return std::make_unique<Card>(model..., options);
    }
    // Key pairs go to the card's own applet.
    template <class Card>
    static PlacedKeyPair addKeyPair(Card& card, const KeyPairRequest& request) {
        return card.applet().addKeyPair(request);
    }
};

// The description of a family whose cards are made from a model and options and kept by a pair of
// state functions; the family adds its names and serial.
template <class CardClass, class Options, auto loadState, auto saveState, auto profileOf>
struct ModelCardFamily : CardFamily {
    using Card = CardClass;
    template <class Model>
    static std::unique_ptr<Token> make(Model model, const bytes& serial) {
        return withSerial<CardClass, Options>(serial, model);
    }
    static std::unique_ptr<CardClass> load(const bytes& state) { return loadState(state); }
    static bytes save(const CardClass& card) { return saveState(card); }
    static const char* handleFunctionOf(const CardClass& card) { return profileOf(card.model()).handleFunction; }
};

template <class Family>
struct CardRows {
    using Card = typename Family::Card;

    template <auto... choice>
    static std::unique_ptr<Token> fresh(const bytes& serial) {
        if (!serial.empty() && serial.size() != Family::kSerialLength)
            throw std::invalid_argument(Family::kSerialError);
        return Family::make(choice..., serial);
    }

    // A row loads the states of its own applet set only, so that a state file of one set is never
    // taken for a card of another.
    template <auto... choice>
    static std::unique_ptr<Token> load(const bytes& state) {
        std::unique_ptr<Card> card = Family::load(state);
        if (!Family::carries(*card, choice...)) throw StateError("a token with other applets");
        return card;
    }

    static bytes save(const Token& token) {
        const auto* card = dynamic_cast<const Card*>(&token);
        if (!card) throw StateError(notThisFamily());
        return Family::save(*card);
    }

    static const char* modelOf(const Token& token) {
        const auto* card = dynamic_cast<const Card*>(&token);
        return card ? Family::handleFunctionOf(*card) : nullptr;
    }

    static PlacedKeyPair addKeyPair(Token& token, const KeyPairRequest& request) {
        auto* card = dynamic_cast<Card*>(&token);
        if (!card) throw std::invalid_argument(notThisFamily());
        return Family::addKeyPair(*card, request);
    }

    // The row whose fresh card is Family::make(choice..., serial) and which loads the states that
    // Family::carries(card, choice...).
    template <auto... choice>
    static VirtualCardRow row(const char* family, const char* model, const char* handleFunction, const char* applets,
                              const char* defaultUserPin) {
        PlacedKeyPair (*keys)(Token&, const KeyPairRequest&) = nullptr;
        if constexpr (Family::kTakesKeys) keys = &addKeyPair;
        return {
            family,           model, handleFunction, applets, defaultUserPin, Family::kSerialLength, &fresh<choice...>,
            &load<choice...>, &save, &modelOf,       keys};
    }

private:
    static std::string notThisFamily() { return std::string("not a virtual ") + Family::kCardName + " token"; }
};

}  // namespace zvsim
