#pragma once
// The registry of virtual cards: one row per family and model, saying how to make a fresh card,
// how to save it and bring it back, and which of the module's handle functions it answers. Every
// place that needs a virtual card (zvtool --virtual, the round trip, the fuzz seeds and model
// choice, the module benchmark, the end-to-end suite) reads this table; a new family adds its
// folder in sim/ and its rows (built with CardRows, sim/registry_row.h) in registry.cpp.
#include <memory>
#include <string>
#include <vector>

#include "sim/card_keys.h"
#include "sim/state_file.h"
#include "sim/token.h"

namespace zvsim {

struct VirtualCardRow {
    const char* family;          // "PRO", "Java", ...
    const char* model;           // the model's name on the card side: "PRO32"
    const char* handleFunction;  // the exported <model>_media_get_handle the card answers
    // The applets on the card, by short name joined with '+' ("pro", "java+zovev", "pro+datastore").
    // A model's first row is its default card; further rows carry other applet sets.
    const char* applets;
    const char* defaultUserPin;  // the user PIN of a fresh card
    std::size_t serialLength;    // bytes of the token identifier a fresh card takes
    // A fresh card; an empty serial keeps the family's default token identifier. Throws
    // std::invalid_argument for a serial of another length.
    std::unique_ptr<Token> (*fresh)(const bytes& serial);
    // The card a saved state of this family holds (of any of its models); throws StateError.
    std::unique_ptr<Token> (*load)(const bytes& state);
    // The card's saved state; throws StateError for a card this family did not make.
    bytes (*save)(const Token& card);
    // The handle function of the model the card is; nullptr for a card of another family.
    const char* (*modelOf)(const Token& card);
    // Lays an RSA key pair and its self-signed certificate (or the certificate alone) on a card of
    // this row, where its family keeps keys, and says where; nullptr for a family without keys.
    // Throws std::invalid_argument for a card this family did not make or a request it cannot
    // take, SwException (6A84) when the card's memory is short.
    PlacedKeyPair (*addKeyPair)(Token& card, const KeyPairRequest& request);
};

// Every virtual card, in a fixed order (the fuzz inputs' model choice indexes it).
const std::vector<VirtualCardRow>& virtualCards();
// The row of that handle function and applet set (an empty set: the model's default card);
// nullptr when there is none.
const VirtualCardRow* findVirtualCard(const std::string& handleFunction, const std::string& applets = std::string());

// A card of the row's family kept in a state file (saveStateFile, loadStateFile).
std::unique_ptr<Token> loadVirtualCardFile(const VirtualCardRow& row, const std::string& path);
void saveVirtualCardFile(const VirtualCardRow& row, const Token& card, const std::string& path);

}  // namespace zvsim
