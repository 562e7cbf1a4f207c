/*
 * ProSmWrap turns a plain command into the PRO protected form. The data is encrypted into object
 * 87, 97 01 FF is appended, and an 8E MAC is computed over the zero-padded header block and both
 * objects. CPackPro::sm takes the keys from PRO_SLOT_MAC and PRO_SLOT_ENC, sends the wrapped
 * command, checks the 8E of the answer over the header block and 87, and decrypts 87 into the
 * plain data followed by the status word.
 */
#include "token/apppack/pack_pro.h"

#include "crypto/derive.h"
#include "token/card_exchange.h"
#include "token/tlv.h"

namespace vuvozez {

namespace {

const wchar_t kSource[] = L"../token/apppack/pack_pro.cpp";

// Zero bytes up to the next multiple of 8; an aligned input receives a whole block.
void padZeros(bytes& data) { data.insert(data.end(), 8 - data.size() % 8, 0x00); }

// The first four header bytes (CLA INS P1 P2) and four zeros form one 8-byte block, so the header
// must hold at least 4 bytes.
bytes macInputHeader(const bytes& header) {
    bytes input(header.begin(), header.begin() + 4);
    input.insert(input.end(), 4, 0x00);
    return input;
}

}  // namespace

bytes ProSmWrap(const bytes& command, const bytes& macKey, const bytes& encKey) {
    bytes header, data;
    unsigned short le = 0;
    IAPDUDefinitions::parse_capdu(command, header, data, le);
    // The CLA gets bits 0C, so 00 becomes 0C. The MAC covers this changed header.
    header[0] |= 0x0C;

    bytes cryptogram;
    crypto_sm_enc(encKey, data, cryptogram, bytes());
    // The length counts the leading 01 padding-indicator byte. A 16-byte cryptogram gives 87 11 01
    // and the 16 bytes.
    bytes d87 = {0x87, static_cast<unsigned char>(cryptogram.size() + 1), 0x01};
    d87.insert(d87.end(), cryptogram.begin(), cryptogram.end());
    const bytes d97 = {0x97, 0x01, 0xFF};

    bytes macInput = macInputHeader(header);
    macInput.insert(macInput.end(), d87.begin(), d87.end());
    // Each part is padded on its own. For example, 8 header bytes plus a 19-byte 87 make 27,
    // padded to 32; 97 01 FF makes 35, padded to 40.
    padZeros(macInput);
    macInput.insert(macInput.end(), d97.begin(), d97.end());
    padZeros(macInput);
    bytes mac;
    crypto_sm_mac_pro(macKey, macInput, mac);

    bytes out = header;
    // Lc is the 87 object plus 3 bytes of 97 01 FF and 10 bytes of 8E 08 and the MAC: 19 + 13 =
    // 32.
    out.push_back(static_cast<unsigned char>(d87.size() + 13));
    out.insert(out.end(), d87.begin(), d87.end());
    out.insert(out.end(), d97.begin(), d97.end());
    out.push_back(0x8E);
    out.push_back(0x08);
    out.insert(out.end(), mac.begin(), mac.end());
    // A one-byte Le of FF ends the command.
    out.push_back(0xFF);
    return out;
}

// Both keys are read first, so a missing key raises 0x6900 before anything is sent.
void CPackPro::sm(const bytes& command, bytes& response) {
    const SecretBytes macKey = keyGet(PRO_SLOT_MAC);
    const SecretBytes encKey = keyGet(PRO_SLOT_ENC);

    const bytes wrapped = ProSmWrap(command, macKey, encKey);
    // The status word travels back with the unwrapped answer; the caller checks it.
    const bytes answer = Transmit(applet_, wrapped, 257);
    const unsigned short sw = applet_->error()->extractSW(answer);
    const bytes statusWord = {static_cast<unsigned char>(sw >> 8), static_cast<unsigned char>(sw & 0xFF)};
    // An answer of only a status word is returned as it is, with no MAC to check.
    if (answer.size() <= 2) {
        response = statusWord;
        return;
    }
    const std::size_t dataEnd = answer.size() - 2;
    const CTlvItem d87Item = TlvFind(answer, 0, dataEnd, 0x87);
    // 8E is searched only once 87 is found; if either is missing, this throws before any MAC is
    // computed.
    const CTlvItem d8eItem = d87Item.found ? TlvFind(answer, 0, dataEnd, 0x8E) : CTlvItem();
    if (!d87Item.found || !d8eItem.found) throw 0;
    const bytes d87 = TlvValue(answer, d87Item);
    const bytes d8e = TlvValue(answer, d8eItem);
    // 87 must hold at least the padding-indicator byte and fit the one-byte length written into
    // the MAC input.
    if (d87.empty() || d87.size() > 0xFF) ExternalRaise(0x6281, kSource, __LINE__);

    // The response MAC covers the header block of the sent command, then 87, its length and its
    // value, without the status word or any padding added here.
    bytes macInput = macInputHeader(wrapped);
    macInput.push_back(0x87);
    macInput.push_back(static_cast<unsigned char>(d87.size()));
    macInput.insert(macInput.end(), d87.begin(), d87.end());
    bytes expected;
    crypto_sm_mac_pro(macKey, macInput, expected);
    if (expected != d8e) ExternalRaise(0x6281, kSource, __LINE__);

    // The first byte of 87 is the padding indicator, not part of the cryptogram.
    const bytes cryptogram(d87.begin() + 1, d87.end());
    SecretBytes plain;
    crypto_sm_dec(encKey, cryptogram, plain, bytes());
    // An empty result is either an empty plaintext (one padding block) or a cryptogram that does
    // not decrypt; the latter is an error, not an empty success.
    if (plain.empty()) {
        bytes emptyCryptogram;
        crypto_sm_enc(encKey, bytes(), emptyCryptogram, bytes());
        if (emptyCryptogram != cryptogram) ExternalRaise(0x6281, kSource, __LINE__);
    }
    // The plain data is followed by SW1 SW2, so 3 data bytes and 90 00 give 5 bytes.
    response = plain;
    response.insert(response.end(), statusWord.begin(), statusWord.end());
}

// Chaining is not offered in this format and raises 0xFACE.
void CPackPro::chain(const bytes&, bytes&) { ExternalRaise(0xFACE, kSource, __LINE__); }

}  // namespace vuvozez
