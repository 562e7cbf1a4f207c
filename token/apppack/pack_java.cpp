#include "token/apppack/pack_java.h"

#include "crypto/derive.h"
#include "token/appfs/fs_java.h"
#include "token/card_exchange.h"
#include "token/secret.h"

namespace vuvozez {

namespace {
const wchar_t kSource[] = L"../token/apppack/pack_java.cpp";

// Tag, then the length as one byte below FF, else FF and two bytes big-endian.
void appendObject(bytes& out, unsigned char tag, const bytes& value) {
    out.push_back(tag);
    if (value.size() < 0xFF) {
        out.push_back(static_cast<unsigned char>(value.size()));
    } else {
        out.push_back(0xFF);
        out.push_back(static_cast<unsigned char>(value.size() >> 8));
        out.push_back(static_cast<unsigned char>(value.size() & 0xFF));
    }
    out.insert(out.end(), value.begin(), value.end());
}

bytes incremented(bytes value) {
    if (!value.empty()) ++value.back();
    return value;
}
}  // namespace

bytes JavaSmWrap(const bytes& command, const bytes& encKey, const bytes& macKey, const bytes& iv,
                 const bytes& hostRandom, const bytes& cardChallenge, std::size_t& responseCapacity) {
    if (iv.size() != 8 || hostRandom.size() != 8 || cardChallenge.size() != 8) ExternalRaise(0x6B00, kSource, __LINE__);
    bytes header;
    SecretBytes data;
    unsigned short le = 0;
    IAPDUDefinitions::parse_capdu(command, header, data, le);
    header[0] |= 0x04;

    SecretBytes cryptogram;
    crypto_sm_enc(encKey, data, cryptogram, iv);
    if (cryptogram.empty()) ExternalRaise(0x6900, kSource, __LINE__);  // no usable key

    bytes body;
    appendObject(body, 0x32, cryptogram);
    appendObject(body, 0x22, iv);
    appendObject(body, 0x34, {0x01, 0x3E});
    appendObject(body, 0x33, hostRandom);
    appendObject(body, 0x0D, cardChallenge);
    if (body.size() > 0xFFFF) ExternalRaise(0x6B00, kSource, __LINE__);

    bytes out = header;
    if (body.size() < 0xFF) {
        out.push_back(static_cast<unsigned char>(body.size()));
    } else {
        out.push_back(0x00);
        out.push_back(static_cast<unsigned char>(body.size() >> 8));
        out.push_back(static_cast<unsigned char>(body.size() & 0xFF));
    }
    out.insert(out.end(), body.begin(), body.end());

    // The MAC covers the command with the card challenge in its place, then replaces it.
    bytes mac;
    crypto_sm_mac(macKey, out, mac);
    if (mac.size() != 8) ExternalRaise(0x6900, kSource, __LINE__);
    std::copy(mac.begin(), mac.end(), out.end() - 8);

    const std::size_t expected = std::size_t(le) + 0x20;
    if (expected > 0xFFFF) ExternalRaise(0x6B00, kSource, __LINE__);
    out.push_back(static_cast<unsigned char>(expected >> 8));
    out.push_back(static_cast<unsigned char>(expected & 0xFF));
    responseCapacity = expected + 2;
    return out;
}

SecretBytes JavaSmUnwrap(const bytes& answer, const bytes& decKey, const bytes& macKey, const bytes& hostRandom) {
    // R, then 0D 08 and the response MAC, then SW1 SW2.
    if (answer.size() < 12) ExternalRaise(0x6281, kSource, __LINE__);
    const bytes statusWord(answer.end() - 2, answer.end());
    const bytes received(answer.end() - 10, answer.end() - 2);
    const bytes r(answer.begin(), answer.end() - 12);

    bytes macInput = r;
    macInput.insert(macInput.end(), hostRandom.begin(), hostRandom.end());
    macInput.insert(macInput.end(), statusWord.begin(), statusWord.end());
    macInput.push_back(0x0D);
    macInput.push_back(0x08);
    bytes expected;
    crypto_sm_mac(macKey, macInput, expected);
    if (expected.size() != 8 || expected != received) ExternalRaise(0x6281, kSource, __LINE__);

    if (r.size() == 4) return statusWord;

    const CTlvItem ivItem = JavaTlvRequire(r, 0, r.size(), 0x22);
    const CTlvItem cryptogramItem = JavaTlvRequire(r, 0, r.size(), 0x32);
    const bytes iv = TlvValue(r, ivItem);
    const bytes cryptogram = TlvValue(r, cryptogramItem);
    if (iv.size() != 8 || cryptogram.empty() || cryptogram.size() % 8 != 0) ExternalRaise(0x6281, kSource, __LINE__);

    SecretBytes plain;
    crypto_sm_dec(decKey, cryptogram, plain, iv);
    // An empty result is either an empty plaintext (one padding block) or a cryptogram that does not
    // decrypt; the latter is an error, not an empty success.
    if (plain.empty()) {
        bytes emptyCryptogram;
        crypto_sm_enc(decKey, bytes(), emptyCryptogram, iv);
        if (emptyCryptogram != cryptogram) ExternalRaise(0x6281, kSource, __LINE__);
    }
    // Sized once, so that no copy of the plaintext is left behind by a reallocation.
    SecretBytes response;
    response.reserve(plain.size() + statusWord.size());
    response.insert(response.end(), plain.begin(), plain.end());
    response.insert(response.end(), statusWord.begin(), statusWord.end());
    return response;
}

bytes CPackJava::challengeGet() {
    const bytes challenge = ExchangeData(applet_, {0x80, challengeIns_, 0x01, 0x00, 0x08}, 10);
    if (challenge.size() != 8) ExternalRaise(0x6281, kSource, __LINE__);
    return challenge;
}

void CPackJava::sm(const bytes& command, bytes& response) {
    // A malformed command or a missing key fails before the card is asked for a challenge.
    bytes header;
    SecretBytes data;
    unsigned short le = 0;
    IAPDUDefinitions::parse_capdu(command, header, data, le);
    const SecretBytes encKey = keyGet(JAVA_SLOT_COMMAND_ENC);
    const SecretBytes macKey = keyGet(JAVA_SLOT_COMMAND_MAC);
    const SecretBytes decKey = keyGet(JAVA_SLOT_RESPONSE_ENC);
    const SecretBytes responseMacKey = keyGet(JAVA_SLOT_RESPONSE_MAC);

    bytes iv(8, 0), hostRandom(8, 0);
    crypto_random(iv.data(), 8);
    crypto_random(hostRandom.data(), 8);
    hostRandom = incremented(hostRandom);
    const bytes cardChallenge = incremented(challengeGet());

    std::size_t capacity = 0;
    const SecretBytes wrapped = JavaSmWrap(command, encKey, macKey, iv, hostRandom, cardChallenge, capacity);
    // A card error is raised here, before any MAC is checked.
    const bytes answer = Exchange(applet_, wrapped, capacity);
    response = JavaSmUnwrap(answer, decKey, responseMacKey, hostRandom);
}

void CPackJava::chain(const bytes&, bytes&) { ExternalRaise(0xFACE, kSource, __LINE__); }

}  // namespace vuvozez
