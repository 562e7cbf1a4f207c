/*
 * Supplies the R2 traits to the shared registry row builder: making a card from a serial, loading
 * and saving state, and the handle function name. R2 cards take no keys. r2Row returns the single
 * row for the one R2 model.
 */
#include "sim/r2/r2_rows.h"

#include "sim/r2/r2_state.h"
#include "sim/registry_row.h"

namespace zvsim {

namespace {

constexpr const char* kR2HandleFunction = "zorvik_r2_media_get_handle";

struct R2Cards : CardFamily {
    using Card = R2Card;
    static constexpr const char* kCardName = "R2";
    static constexpr std::size_t kSerialLength = kR2SerialLength;
    static constexpr const char* kSerialError = "an R2 serial has 4 bytes";
    // The R2 state format has no key section, unlike the PRO one.
    static constexpr bool kTakesKeys = false;

    static std::unique_ptr<Token> make(const bytes& serial) { return withSerial<R2Card, R2CardOptions>(serial); }
    static std::unique_ptr<R2Card> load(const bytes& state) { return loadR2CardState(state); }
    static bytes save(const R2Card& card) { return saveR2CardState(card); }
    static const char* handleFunctionOf(const R2Card&) { return kR2HandleFunction; }
};

}  // namespace

VirtualCardRow r2Row() { return CardRows<R2Cards>::row<>("R2", "R2", kR2HandleFunction, "r2", kR2DefaultUserPin); }

}  // namespace zvsim
