#pragma once
// Tokens with the GOST and DataStore applets in any of their sets (sim/applet_token.h): both
// under a Java model's ATR, DataStore beside the PRO card profile on a PRO32, or either alone.
// Their state file holds every applet of the token.
#include <cstdint>
#include <memory>

#include "sim/applet_token.h"
#include "sim/datastore/datastore_rows.h"
#include "sim/gost/gost_rows.h"
#include "sim/pro/pro_card.h"

namespace zvsim {

// A fresh token of that model with these applets (a PRO model must have the PRO profile, the
// others must not); the serial, when not empty, is every applet's token identifier.
std::unique_ptr<Token> freshAppletToken(std::size_t model, std::uint8_t applets, const bytes& serial);
// The applets a token carries (0 for a token without them), and its model's index.
std::uint8_t appletSetOf(const Token& card);
bool appletTokenModel(const Token& card, std::size_t& model);

bytes saveAppletToken(const Token& card);
// Throws StateError for anything that is not a whole, consistent state of this format.
std::unique_ptr<Token> loadAppletToken(const bytes& state);

}  // namespace zvsim
