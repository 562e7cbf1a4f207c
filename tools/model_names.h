#pragma once
// Token models by the names a person types, and by the ATR of an inserted card.
#include <string>

#include "host/host_models.h"

namespace zvtool {

// "pro32", "tarvisk_lt", "wardshell": the handle function's stem without the maker's prefix.
std::string shortName(const zvhost::ModelInfo& model);

// A model by its short name, its handle function's stem ("zorvik_pro32"), its handle function or
// its display name ("Zorvik PRO32"); case, '-', '.', '/' and spaces are ignored. nullptr when
// nothing matches.
const zvhost::ModelInfo* findModelByName(const std::string& name);

// The model whose token type the token library gives for this ATR. The Tarvisk's EMV forms (T=0
// and T=1) are served by the Tarvisk handle. nullptr for an ATR of no known token type.
const zvhost::ModelInfo* modelFromAtr(const zvhost::bytes& atr);

// The short names, comma-separated, for messages.
std::string modelNameList();

}  // namespace zvtool
