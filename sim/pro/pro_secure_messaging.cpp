/*
 * Adds and removes the PRO secure messaging wrapper. unwrap refuses the command unless FIPS mode
 * is on and a secure session exists. It then parses the protected body and recomputes the retail
 * MAC over the header, four zero bytes, the 87 object and 97 01 FF. It compares that MAC with the
 * sent checksum and decrypts the cryptogram into a copy of the command. wrap encrypts the answer
 * data into an 87 object and appends an 8E checksum. Both methods read the session's encryption
 * and MAC keys from the shared security state.
 */
#include "sim/pro/pro_secure_messaging.h"

#include <openssl/crypto.h>

#include <optional>

#include "sim/pro/pro_crypto.h"

namespace zvsim {

namespace {

// Appends zeros up to the next multiple of 8, a whole block when already aligned.
void padAlways(bytes& data) { data.resize((data.size() / 8 + 1) * 8, 0x00); }

// object87 keeps the whole TLV because the MAC covers it. cryptogram drops the tag, the length and
// the leading 01 indicator byte.
struct ProtectedBody {
    bytes object87;  // tag, length and value
    bytes cryptogram;
    bytes checksum;
};

std::optional<ProtectedBody> parseProtected(const bytes& data) {
    if (data.size() < 2 || data[0] != 0x87) return std::nullopt;
    const std::size_t length87 = data[1];
    // For example, a length87 of 17 is the indicator plus two 8-byte blocks, so the body must be
    // exactly 2 + 17 + 3 + 10 = 32 bytes. Nothing may follow the 8-byte checksum.
    if (length87 < 9 || (length87 - 1) % 8 != 0 || data.size() != 2 + length87 + 3 + 10) return std::nullopt;
    if (data[2] != 0x01) return std::nullopt;
    const std::size_t at97 = 2 + length87;
    if (data[at97] != 0x97 || data[at97 + 1] != 0x01 || data[at97 + 2] != 0xFF) return std::nullopt;
    const std::size_t at8E = at97 + 3;
    if (data[at8E] != 0x8E || data[at8E + 1] != 0x08) return std::nullopt;
    ProtectedBody body;
    // object87 runs from the 87 tag up to the 97 tag. cryptogram starts at offset 3, after the
    // tag, the length and the indicator.
    body.object87.assign(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(at97));
    body.cryptogram.assign(data.begin() + 3, data.begin() + static_cast<std::ptrdiff_t>(at97));
    body.checksum.assign(data.begin() + static_cast<std::ptrdiff_t>(at8E + 2), data.end());
    return body;
}

bytes headerOf(const Apdu& command) { return {command.cla, command.ins, command.p1, command.p2}; }

}  // namespace

Apdu ProSecureMessaging::unwrap(const Apdu& command) {
    if (!fips_ || !security_.hasSecureSession()) fail(sw::kSecurityNotSatisfied);
    const std::optional<ProtectedBody> body = parseProtected(command.data);
    if (!body) fail(sw::kSmObjectsMissing);

    // The four-byte header plus four zero bytes make one full block. Example with a 16-byte
    // cryptogram: 8 bytes, plus the 19-byte 87 object, gives 27 bytes, padded to 32. Adding 97 01
    // FF gives 35 bytes, padded to 40.
    bytes macInput = headerOf(command);
    macInput.insert(macInput.end(), 4, 0x00);
    macInput.insert(macInput.end(), body->object87.begin(), body->object87.end());
    padAlways(macInput);
    macInput.insert(macInput.end(), {0x97, 0x01, 0xFF});
    padAlways(macInput);
    const bytes mac = procrypto::retailMac(security_.sessionMacKey(), macInput);
    // CRYPTO_memcmp takes the same time however many leading bytes match. A mismatch ends the
    // command with 6988 before anything is decrypted.
    if (CRYPTO_memcmp(mac.data(), body->checksum.data(), mac.size()) != 0) fail(sw::kSmObjectsIncorrect);
    std::optional<bytes> data = procrypto::des3CbcDecrypt(security_.sessionEncryptionKey(), body->cryptogram);
    // A cryptogram that does not decrypt gets the same status as a wrong checksum.
    if (!data) fail(sw::kSmObjectsIncorrect);

    // The copy keeps the header and the Le fields; only the data is replaced by the plaintext.
    Apdu plain = command;
    plain.data = std::move(*data);
    return plain;
}

bytes ProSecureMessaging::wrap(const Apdu& command, const bytes& plainAnswer) {
    // The last two bytes of the plain answer are its status word. They stay outside the cryptogram
    // and go back in clear through statusOf.
    const bytes data(plainAnswer.begin(), plainAnswer.end() - 2);
    const bytes cryptogram = procrypto::des3CbcEncrypt(security_.sessionEncryptionKey(), data);
    // The length byte counts the 01 indicator plus the cryptogram.
    bytes answer = {0x87, static_cast<std::uint8_t>(cryptogram.size() + 1), 0x01};
    answer.insert(answer.end(), cryptogram.begin(), cryptogram.end());
    bytes macInput = headerOf(command);
    macInput.insert(macInput.end(), 4, 0x00);
    macInput.insert(macInput.end(), answer.begin(), answer.end());
    const bytes mac = procrypto::retailMac(security_.sessionMacKey(), macInput);
    answer.insert(answer.end(), {0x8E, 0x08});
    answer.insert(answer.end(), mac.begin(), mac.end());
    return respond(answer, statusOf(plainAnswer));
}

}  // namespace zvsim
