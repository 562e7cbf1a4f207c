#pragma once
// Virtual tokens that carry the GOST and DataStore applets, selected by AID: alone or together
// under a Java model's ATR (no applet present by ATR), or DataStore beside the PRO card profile
// on a PRO32. Their state file holds every applet of the token.
//
// Version 2 (1: without the labels): "ZVAIDSIM" u16 version  u8 model (index in appletTokenModels())  u8 applets
//   (bit 0 GOST, bit 1 DataStore, bit 2 PRO profile)
//   PRO profile: u32 length, the PRO token's own state (sim/pro/pro_state.h)
//   GOST: sim/gost/gost_state.h   DataStore: sim/datastore/datastore_state.h
//   then the digest (sim/state_file.h)
#include <cstdint>
#include <memory>
#include <vector>

#include "sim/datastore/datastore_applet.h"
#include "sim/gost/gost_applet.h"
#include "sim/pro/pro_card.h"
#include "sim/token.h"

namespace zvsim {

enum AppletSet : std::uint8_t { kGostApplet = 0x01, kDataStoreApplet = 0x02, kProProfile = 0x04 };

struct AppletTokenModel {
    const char* name;            // "Java10"
    const char* handleFunction;  // the module's exported handle function of the model
    bytes atr;
    bool pro;  // a PRO card (ProModel::Pro32) whose profile is present by ATR
};

const std::vector<AppletTokenModel>& appletTokenModels();

// A fresh token of that model with these applets (a PRO model must have the PRO profile, the
// others must not); the serial, when not empty, is every applet's token identifier.
std::unique_ptr<Token> freshAppletToken(std::size_t model, std::uint8_t applets, const bytes& serial);
// The applets a token carries (0 for a token this file did not make), and its model's index.
std::uint8_t appletSetOf(const Token& card);
bool appletTokenModel(const Token& card, std::size_t& model);

bytes saveAppletToken(const Token& card);
// Throws StateError for anything that is not a whole, consistent state of this version.
std::unique_ptr<Token> loadAppletToken(const bytes& state);

// The token's applets; nullptr where it has none.
GostApplet* gostApplet(const Token& card);
DataStoreApplet* dataStoreApplet(const Token& card);

}  // namespace zvsim
