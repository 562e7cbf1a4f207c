/*
 * Runs a Diffie-Hellman exchange that opens a secure session, then unwraps one protected command
 * with it. parameters must come first: it draws the card secret and answers g, p and the card
 * value. agree uses that secret once, checks the host value, derives both keys from the shared
 * value and a fresh random R, and returns R. unwrap takes the session keys, closes the session and
 * checks the MAC before deciphering.
 */
#include "sim/wardshell/wardshell_secure_messaging.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <optional>
#include <stdexcept>

#include "sim/card_crypto.h"

namespace zvsim {

namespace {

bytes object(std::uint8_t tag, const bytes& value, std::uint8_t form) {
    bytes out = {tag};
    const std::size_t n = value.size();
    // Form 0 picks the shortest length form, so 128 bytes give 81 80 and 256 bytes give 82 01 00;
    // form 81 or 82 forces that form.
    if (form == 0x82 || (form == 0 && n > 0xFF)) {
        out.insert(out.end(), {0x82, static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)});
    } else if (form == 0x81 || (form == 0 && n >= 0x80)) {
        out.insert(out.end(), {0x81, static_cast<std::uint8_t>(n)});
    } else {
        out.push_back(static_cast<std::uint8_t>(n));
    }
    out.insert(out.end(), value.begin(), value.end());
    return out;
}

}  // namespace

bytes WardshellSecureMessaging::prime() const {
    // An empty prime option selects the RFC 2409 group, and an empty generator option selects 2.
    return options_.prime.empty() ? wardcrypto::rfc2409Prime1024() : options_.prime;
}

bytes WardshellSecureMessaging::generator() const {
    return options_.generator.empty() ? bytes{0x02} : options_.generator;
}

bytes WardshellSecureMessaging::parameters() {
    close();
    const bytes p = prime();
    const bytes g = generator();
    const wardcrypto::Bn modulus = wardcrypto::bnOf(p);
    // y from 2 to p - 2.
    wardcrypto::Bn range = wardcrypto::bnOf(p);
    wardcrypto::Bn secret(BN_new());
    // From a range of p - 3, BN_rand_range draws 0 to p - 4, and adding 2 gives 2 to p - 2.
    if (!secret || BN_sub_word(range.get(), 3) != 1 || BN_rand_range(secret.get(), range.get()) != 1 ||
        BN_add_word(secret.get(), 2) != 1)
        throw std::runtime_error("no card secret");
    const wardcrypto::Bn value = wardcrypto::modExp(wardcrypto::bnOf(g).get(), secret.get(), modulus.get());
    secret_ = std::move(secret);
    cardValue_ = wardcrypto::bytesOf(value.get());
    bytes answer = object(0x80, g, options_.lengthForm);
    const bytes primeObject = object(0x81, p, options_.lengthForm);
    const bytes valueObject = object(0x82, cardValue_, options_.lengthForm);
    answer.insert(answer.end(), primeObject.begin(), primeObject.end());
    answer.insert(answer.end(), valueObject.begin(), valueObject.end());
    return answer;
}

bytes WardshellSecureMessaging::agree(const bytes& hostValue) {
    if (!secret_) fail(sw::kConditionsNotSatisfied);
    const wardcrypto::Bn modulus = wardcrypto::bnOf(prime());
    const wardcrypto::Bn value = wardcrypto::bnOf(hostValue);
    wardcrypto::Bn top = wardcrypto::bnOf(prime());
    BN_sub_word(top.get(), 1);
    // A host value of 0, 1 or p - 1 and above would fix the shared secret.
    if (BN_cmp(value.get(), BN_value_one()) <= 0 || BN_cmp(value.get(), top.get()) >= 0) {
        close();
        fail(sw::kWrongData);
    }
    hostValue_ = hostValue;
    const wardcrypto::Bn shared = wardcrypto::modExp(value.get(), secret_.get(), modulus.get());
    // The secret is dropped once used, so a second agree fails until parameters runs again.
    secret_.reset();
    // Word form keeps leading zero bytes, so z under a 1024-bit prime is 128 bytes and the key
    // offsets below stay fixed.
    bytes z = wardcrypto::wordForm(shared.get());
    bytes r(options_.randomLength);
    if (!r.empty() && RAND_bytes(r.data(), static_cast<int>(r.size())) != 1) throw std::runtime_error("no random R");
    // A card whose R is too short to key the channel keeps no channel.
    if (z.size() >= 40 && r.size() >= 32) {
        bytes encryptionKey(wardcrypto::kKeySize), macKey(wardcrypto::kKeySize);
        for (std::size_t i = 0; i < wardcrypto::kKeySize; ++i) {
            encryptionKey[i] = z[i] ^ r[i];
            macKey[i] = z[24 + i] ^ r[16 + i];
        }
        security_.openSecureSession(macKey, encryptionKey);
        wipe(encryptionKey);
        wipe(macKey);
    }
    wipe(z);
    return r;
}

void WardshellSecureMessaging::close() {
    secret_.reset();
    security_.openSecureSession({}, {});
}

Apdu WardshellSecureMessaging::unwrap(const Apdu& command) {
    if (!security_.hasSecureSession()) fail(sw::kSecurityNotSatisfied);
    // The channel takes one command, whatever becomes of it.
    bytes encryptionKey = security_.sessionEncryptionKey();
    bytes macKey = security_.sessionMacKey();
    close();
    const bytes& data = command.data;
    // 87 L 01 cryptogram, 8E 08 MAC, nothing else.
    const bool shaped = data.size() >= 2 && data[0] == 0x87 && data[1] < 0x80 && data[1] >= 9 &&
                        (data[1] - 1) % 8 == 0 && data.size() == 2u + data[1] + 10 && data[2] == 0x01 &&
                        data[2u + data[1]] == 0x8E && data[3u + data[1]] == 0x08;
    // Example: a 16-byte cryptogram arrives as 87 11 01, the cryptogram, 8E 08 and the MAC; 17 - 1
    // is a multiple of 8, and the data is 2 + 17 + 10 = 29 bytes.
    if (!shaped) {
        wipe(encryptionKey);
        wipe(macKey);
        fail(sw::kSmObjectsMissing);
    }
    const std::size_t objectEnd = 2u + data[1];
    // The MACed message is eight fixed bytes, the command header, four fixed bytes and then the
    // whole 87 object.
    bytes message = {0x00,        0x00,        0x00,       0x00,       0x00, 0x00, 0x00, 0x01,
                     command.cla, command.ins, command.p1, command.p2, 0x80, 0x00, 0x00, 0x00};
    message.insert(message.end(), data.begin(), data.begin() + static_cast<std::ptrdiff_t>(objectEnd));
    const bytes mac = wardcrypto::retailMac(macKey, message);
    wipe(macKey);
    // CRYPTO_memcmp takes the same time wherever the bytes differ.
    if (CRYPTO_memcmp(mac.data(), data.data() + objectEnd + 2, mac.size()) != 0) {
        wipe(encryptionKey);
        fail(sw::kSmObjectsIncorrect);
    }
    const bytes cryptogram(data.begin() + 3, data.begin() + static_cast<std::ptrdiff_t>(objectEnd));
    // Deciphering happens only after the MAC check; bad padding also answers kSmObjectsIncorrect.
    std::optional<bytes> plain = cardcrypto::unpad(wardcrypto::des3Cbc(encryptionKey, cryptogram, false));
    wipe(encryptionKey);
    if (!plain) fail(sw::kSmObjectsIncorrect);
    Apdu inner = command;
    inner.data = std::move(*plain);
    inner.hasLe = false;
    inner.le = 0;
    return inner;
}

}  // namespace zvsim
