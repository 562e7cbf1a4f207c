/*
 * Gives every model a short name by cutting the handle function's fixed suffix and then one of two
 * maker prefixes, and matches typed names after normalising both sides. Lookups by name scan
 * kModels in order, so the first matching model wins. ATR lookup first lets the token library
 * detect the token type from the ATR, then maps that type through a fixed table to a handle
 * function, then to the model list.
 */
#include "tools/model_names.h"

#include <cctype>
#include <utility>

#include "token/token_type.h"

namespace zvtool {

namespace {

constexpr const char kHandleSuffix[] = "_media_get_handle";

std::string stem(const zvhost::ModelInfo& model) {
    std::string name = model.handleFunction;
    const std::string suffix = kHandleSuffix;
    // The suffix is cut only when the name is longer than the suffix. A name equal to the suffix,
    // or one without it, is returned whole.
    if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
        name.resize(name.size() - suffix.size());
    return name;
}

// Lower case, with every run of separators made one '_'.
std::string normalise(const std::string& text) {
    std::string result;
    for (char c : text) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (std::isalnum(u)) {
            result.push_back(static_cast<char>(std::tolower(u)));
        } else if (!result.empty() && result.back() != '_') {
            result.push_back('_');
        }
    }
    while (!result.empty() && result.back() == '_') result.pop_back();
    return result;
}

// Returns nullptr when no model in the list has this handle function.
const zvhost::ModelInfo* byHandle(const char* handleFunction) { return zvhost::findModel(handleFunction); }

}  // namespace

std::string shortName(const zvhost::ModelInfo& model) {
    std::string name = stem(model);
    for (const char* maker : {"zorvik_", "olvani_"}) {
        const std::string prefix = maker;
        if (name.compare(0, prefix.size(), prefix) == 0) return name.substr(prefix.size());
    }
    return name;
}

const zvhost::ModelInfo* findModelByName(const std::string& name) {
    const std::string wanted = normalise(name);
    if (wanted.empty()) return nullptr;
    for (const zvhost::ModelInfo& model : zvhost::kModels) {
        // The stored names are compared as written, so they match only if already lower case with
        // single underscores. The handle function and display name are normalised first.
        if (wanted == shortName(model) || wanted == stem(model) || wanted == normalise(model.handleFunction) ||
            wanted == normalise(model.uiName))
            return &model;
    }
    return nullptr;
}

const zvhost::ModelInfo* modelFromAtr(const zvhost::bytes& atr) {
    using vuvozez::TTokenType;
    // The token library gives one shared record per type, so entries match by address. Three
    // Tarvisk types map to the same handle function.
    static const std::pair<const TTokenType*, const char*> kByType[] = {
        {&TTokenType::TCorvaneR2, "zorvik_r2_media_get_handle"},
        {&TTokenType::TCorvanePro16, "zorvik_pro16_media_get_handle"},
        {&TTokenType::TCorvanePro32, "zorvik_pro32_media_get_handle"},
        {&TTokenType::TCorvanePro42, "zorvik_pro_m420_media_get_handle"},
        {&TTokenType::TCorvanePro42b, "zorvik_pro_m420b_media_get_handle"},
        {&TTokenType::TCorvaneJava10, "zorvik_java_10_media_get_handle"},
        {&TTokenType::TCorvaneJava10b, "zorvik_java_10b_media_get_handle"},
        {&TTokenType::TOlvaniWardshell, "olvani_wardshell_media_get_handle"},
        {&TTokenType::TOlvaniTarvisk, "tarvisk_media_get_handle"},
        {&TTokenType::TOlvaniTarviskEMVT1, "tarvisk_media_get_handle"},
        {&TTokenType::TOlvaniTarviskEMVT0, "tarvisk_media_get_handle"},
        {&TTokenType::TOlvaniTarviskLT, "tarvisk_lt_media_get_handle"},
    };
    const TTokenType& type = TTokenType::fromAtr(atr);
    // A type missing from the table, including any type fromAtr returns for an unknown ATR, gives
    // nullptr.
    for (const auto& [record, handleFunction] : kByType)
        if (record == &type) return byHandle(handleFunction);
    return nullptr;
}

// Short names are listed in kModels order and separated by ", ". An empty model list gives "".
std::string modelNameList() {
    std::string list;
    for (const zvhost::ModelInfo& model : zvhost::kModels) {
        if (!list.empty()) list += ", ";
        list += shortName(model);
    }
    return list;
}

}  // namespace zvtool
