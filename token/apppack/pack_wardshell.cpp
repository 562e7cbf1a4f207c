/*
 * Runs secure messaging and command chaining for Wardshell cards. For each protected command, sm()
 * asks the card for Diffie-Hellman parameters, checks them, and derives one-use encryption and MAC
 * keys by XORing the shared secret with the card's answer to the host value. It then sends the
 * command wrapped in an 87 cryptogram and an 8E MAC, and closes the channel. chain() carries the
 * parameter request and any long command, sending parts with the chaining bit set and collecting
 * answer data through GET RESPONSE into a wiping buffer.
 */
#include "token/apppack/pack_wardshell.h"

#include <algorithm>

#include "crypto/derive.h"
#include "crypto/vlong.h"
#include "token/card_exchange.h"
#include "token/secret.h"

namespace vuvozez {

namespace {

const wchar_t kSource[] = L"../token/apppack/pack_wardshell.cpp";

const std::size_t kExponentBytes = 20;
// The key offsets read from the shared secret (Z bytes 0-15 and 24-39) and from R (bytes 0-31).
const std::size_t kMinSecretBytes = 40;
const std::size_t kMinCardAnswer = 32;
const std::size_t kChainCapacity = 1024;

vlong toVlong(const bytes& value) { return vlong(value.data(), static_cast<unsigned>(value.size())); }

// The big-endian byte form of 4 bytes per word in use, so it may begin with zero bytes.
SecretBytes wordForm(const vlong& value) {
    SecretBytes out(value.size(), 0);
    value.to_hex(out.data(), static_cast<unsigned>(out.size()));
    return out;
}

// Appends count bytes to a wiping buffer; when it must grow, the old storage is wiped, not just freed.
void appendWiped(SecretBytes& target, const unsigned char* first, std::size_t count) {
    // Example: capacity 8, size 6, count 5 reserves max(11, 16) = 16 bytes. The old storage leaves
    // with grown at scope end.
    if (target.capacity() - target.size() < count) {
        SecretBytes grown;
        grown.reserve(std::max(target.size() + count, 2 * target.capacity()));
        grown.insert(grown.end(), target.begin(), target.end());
        target.swap(grown);
    }
    target.insert(target.end(), first, first + count);
}

bytes statusWordOf(unsigned short sw) {
    // Example: 0x6A82 becomes {0x6A, 0x82}.
    return {static_cast<unsigned char>(sw >> 8), static_cast<unsigned char>(sw & 0xFF)};
}

}  // namespace

CWardshellParameters WardshellParseParameters(const bytes& answer) {
    if (answer.size() < 2) ExternalRaise(0x6281, kSource, __LINE__);
    // The last two bytes are SW1 SW2, so parsing stops before them; next() raises 0x6281 on any
    // read that would reach them.
    const std::size_t end = answer.size() - 2;
    auto next = [&](std::size_t& position) {
        if (position >= end) ExternalRaise(0x6281, kSource, __LINE__);
        return answer[position++];
    };
    CWardshellParameters parameters;
    bool found[3] = {false, false, false};
    bytes* values[3] = {&parameters.g, &parameters.p, &parameters.Y};
    std::size_t position = 0;
    while (position < end) {
        const unsigned char tag = next(position);
        const bool longTag = tag == 0x1F;
        if (longTag) {
            const unsigned char second = next(position);
            if (second == 0x00 || second == 0x80 || second == 0x1E) ExternalRaise(0x6281, kSource, __LINE__);
            if ((second & 0x80) && (next(position) & 0x80)) ExternalRaise(0x6281, kSource, __LINE__);
        }
        std::size_t length = next(position);
        // Long form: 81 to 84 gives the count of length bytes that follow. Example: 82 01 00 gives
        // 256; 80 or 85 and above raise.
        if (length >= 0x80) {
            const std::size_t count = length - 0x80;
            if (count == 0 || count > 4) ExternalRaise(0x6281, kSource, __LINE__);
            length = 0;
            for (std::size_t i = 0; i < count; ++i) length = (length << 8) | next(position);
        }
        // Written as a subtraction so that a huge length cannot wrap past end.
        if (end - position < length) ExternalRaise(0x6281, kSource, __LINE__);
        // Wraps for tags below 0x80, but such tags fail the tag >= 0x80 test. Example: tag 81
        // gives slot 1, which is p.
        const std::size_t slot = tag - 0x80;
        if (!longTag && tag >= 0x80 && slot < 3 && !found[slot]) {
            values[slot]->assign(answer.begin() + position, answer.begin() + position + length);
            found[slot] = true;
        }
        position += length;
    }
    if (!found[0] || !found[1] || !found[2]) ExternalRaise(0x6281, kSource, __LINE__);
    return parameters;
}

void WardshellCheckParameters(const CWardshellParameters& parameters) {
    const vlong p = toVlong(parameters.p);
    const vlong g = toVlong(parameters.g);
    const vlong Y = toVlong(parameters.Y);
    const vlong one(1);
    // 313 or more bits means at least 40 bytes, so a 312-bit p is refused. An even p, or a p of
    // zero, is also refused.
    if (p.bits() <= 8 * (kMinSecretBytes - 1) || !(p.bits() && (static_cast<std::uint32_t>(p) & 1)))
        ExternalRaise(0x6281, kSource, __LINE__);
    // The host value has as many bytes as p has words times four; Lc is one byte.
    if (p.size() > 255) ExternalRaise(0x6281, kSource, __LINE__);
    // Values are compared as numbers, so leading zero bytes in g do not matter.
    if (g <= one || g >= p) ExternalRaise(0x6281, kSource, __LINE__);
    if (Y <= one || Y >= p - one) ExternalRaise(0x6281, kSource, __LINE__);
}

void CPackWardshell::sm(const bytes& command, bytes& response) {
    if (!applet_ || !applet_->sender()) ExternalRaise(0xFACE, kSource, __LINE__);
    IAppError* error = applet_->error();

    // Split first: a command that cannot travel protected fails before any exchange.
    bytes header;
    SecretBytes data;
    unsigned short le = 0;
    IAPDUDefinitions::parse_capdu(command, header, data, le);
    // Checked before the random exponent and any card exchange, so an oversized command costs
    // nothing on the card.
    if (data.size() > kMaxProtectedData) ExternalRaise(0x6B00, kSource, __LINE__);

    SecretBytes exponent(kExponentBytes, 0);
    crypto_random(exponent.data(), static_cast<int>(exponent.size()));

    bytes answer;
    // Parameter request. It goes through chain() because the answer may need GET RESPONSE.
    chain({0x80, 0x48, 0x00, 0x80, 0x00}, answer);
    error->raiseSW(error->extractSW(answer));
    CWardshellParameters parameters = WardshellParseParameters(answer);
    // g is left-padded with zeros to the length of p. This does not change its value.
    if (parameters.g.size() < parameters.p.size())
        parameters.g.insert(parameters.g.begin(), parameters.p.size() - parameters.g.size(), 0x00);
    WardshellCheckParameters(parameters);

    const vlong p = toVlong(parameters.p);
    const vlong x = toVlong(exponent);
    // X = g^x mod p is the host public value, and Z = Y^x mod p is the shared secret.
    const bytes X = wordForm(modexp(toVlong(parameters.g), x, p));
    const SecretBytes Z = wordForm(modexp(toVlong(parameters.Y), x, p));
    // Z must reach byte 39 because the MAC key uses Z bytes 24 to 39. X must fit the one-byte Lc.
    if (Z.size() < kMinSecretBytes || X.empty() || X.size() > 255) ExternalRaise(0x6281, kSource, __LINE__);

    // 80 86 00 00 Lc X 00 sends the host value and asks for the card's answer R.
    bytes hostValue = {0x80, 0x86, 0x00, 0x00, static_cast<unsigned char>(X.size())};
    hostValue.insert(hostValue.end(), X.begin(), X.end());
    hostValue.push_back(0x00);
    const SecretBytes R = ExchangeData(applet_, hostValue, 258);
    // R must reach byte 31 because the MAC key uses R bytes 16 to 31.
    if (R.size() < kMinCardAnswer) ExternalRaise(0x6281, kSource, __LINE__);

    // Encryption key = Z[0..15] XOR R[0..15]. MAC key = Z[24..39] XOR R[16..31]. Z bytes 16 to 23
    // are not used.
    SecretBytes encKey(16, 0), macKey(16, 0);
    for (std::size_t i = 0; i < 16; ++i) {
        encKey[i] = Z[i] ^ R[i];
        macKey[i] = Z[24 + i] ^ R[16 + i];
    }

    // Sets the secure-messaging bits of CLA. The MAC covers this modified header, so the order
    // matters.
    header[0] |= 0x0C;
    SecretBytes cryptogram;
    crypto_sm_enc_olvani(encKey, data, cryptogram, bytes());
    if (cryptogram.empty()) ExternalRaise(0xFFFF, kSource, __LINE__);
    // The length counts the 01 indicator byte in front of the cryptogram.
    bytes d87 = {0x87, static_cast<unsigned char>(cryptogram.size() + 1), 0x01};
    d87.insert(d87.end(), cryptogram.begin(), cryptogram.end());

    // MAC input is an 8-byte block ending in 01, then the 4-byte header padded to 8 bytes with 80
    // 00 00 00, then the 87 object.
    bytes macInput = {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01};
    macInput.insert(macInput.end(), header.begin(), header.end());
    macInput.insert(macInput.end(), {0x80, 0x00, 0x00, 0x00});
    macInput.insert(macInput.end(), d87.begin(), d87.end());
    bytes mac;
    crypto_sm_mac_olvani(macKey, macInput, mac);
    if (mac.size() != 8) ExternalRaise(0xFFFF, kSource, __LINE__);

    bytes protectedCommand = header;
    // Lc is the 87 object plus 10 for 8E 08 and the 8 MAC bytes.
    protectedCommand.push_back(static_cast<unsigned char>(d87.size() + 10));
    protectedCommand.insert(protectedCommand.end(), d87.begin(), d87.end());
    protectedCommand.push_back(0x8E);
    protectedCommand.push_back(0x08);
    protectedCommand.insert(protectedCommand.end(), mac.begin(), mac.end());
    bytes protectedAnswer(258, 0);
    applet_->sender()->send(protectedCommand, protectedAnswer);
    // The status is taken before the close, which may fail or answer differently.
    const unsigned short sw = error->extractSW(protectedAnswer);

    // The close is always sent; what the protected command did stands whatever the close answers.
    try {
        // Channel close. Any CAException from it is swallowed so the protected command's status
        // stands.
        Exchange(applet_, {0x80, 0x86, 0xFF, 0xFF}, 2);
    } catch (const CAException&) {}
    response = statusWordOf(sw);
}

void CPackWardshell::chain(const bytes& command, bytes& response) {
    if (!applet_ || !applet_->sender()) ExternalRaise(0xFACE, kSource, __LINE__);
    IAppError* error = applet_->error();
    bytes header;
    SecretBytes data;
    unsigned short le = 0;
    IAPDUDefinitions::parse_capdu(command, header, data, le);

    // The answers may carry a plaintext: collected in a wiping buffer that never leaves a copy behind.
    SecretBytes collected;
    bytes status;  // SW1 SW2 of the last answer
    // Appends the data of one answer; true while the card has more (61 xx).
    auto take = [&](const SecretBytes& part, bool getResponse) {
        // Everything before SW1 SW2 is data.
        const std::size_t length = part.size() - 2;
        const bool more = part[part.size() - 2] == 0x61;
        // A GET RESPONSE that brings nothing and asks for more again would never end; one that brings
        // nothing with a final status word ends the chain.
        if (getResponse && length == 0 && more) ExternalRaise(0x6281, kSource, __LINE__);
        // Compared against the remaining room so the sum cannot overflow.
        if (length > kMaxChainData - collected.size()) ExternalRaise(0x6281, kSource, __LINE__);
        appendWiped(collected, part.data(), length);
        status.assign(part.end() - 2, part.end());
        return more;
    };
    auto sendPart = [&](const bytes& part) {
        bool more = take(Exchange(applet_, part, kChainCapacity), false);
        while (more) more = take(Exchange(applet_, {0x00, 0xC0, 0x00, 0x00, status[1]}, kChainCapacity), true);
    };

    std::size_t done = 0;
    // Example: 600 data bytes go out as two chained parts of 255 (done = 510), then a last part of
    // 90 bytes with Le 00. Exactly 255 bytes skip the loop.
    while (data.size() - done > 255) {
        // CLA | 0x10 marks each part that is not the last. Its Lc is always FF.
        SecretBytes part(bytes{static_cast<unsigned char>(header[0] | 0x10), header[1], header[2], header[3], 0xFF});
        part.insert(part.end(), data.begin() + done, data.begin() + done + 255);
        done += 255;
        sendPart(part);
    }
    if (data.empty()) {
        // With no data the command goes out unchanged, keeping its own Le.
        sendPart(command);
    } else {
        SecretBytes last = header;
        last.push_back(static_cast<unsigned char>(data.size() - done));
        last.insert(last.end(), data.begin() + done, data.end());
        last.push_back(0x00);
        sendPart(last);
    }
    // The status word of the final answer is placed after all collected data.
    const bytes statusWord = statusWordOf(error->extractSW(status));
    // Clears the caller's old contents before response is refilled.
    wipe(response);
    response.reserve(collected.size() + statusWord.size());
    response.insert(response.end(), collected.begin(), collected.end());
    response.insert(response.end(), statusWord.begin(), statusWord.end());
}

}  // namespace vuvozez
