#pragma once
// The card side's crypto for the PRO protected format, on the virtual cards' OpenSSL primitives
// (never the module's crypto code): triple-DES CBC with a zero IV and no padding, and the retail
// MAC with zero padding when the data is not whole blocks.

#include "sim/card_crypto.h"
#include "token/vuvozez.h"

namespace zvtest {

using vuvozez::bytes;
using zvsim::cardcrypto::des3Cbc;

// ISO/IEC 9797-1 MAC algorithm 3 with zero padding when unaligned.
inline bytes proRetailMac(const bytes& key, bytes data) {
    data.resize((data.size() + 7) / 8 * 8, 0x00);
    return zvsim::cardcrypto::retailMac(key, data);
}

}  // namespace zvtest
