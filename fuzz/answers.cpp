/*
 * Serves card answers from a fuzz input, builds applets wired with one family's components, and
 * runs the key target's steps. AnswerSender reads the input front to back, one length-prefixed
 * answer per send, so the order of the commands a component sends decides which bytes each answer
 * parser sees.
 */
#include "fuzz/answers.h"

#include "token/applet_wiring.h"

namespace zvfuzz {

using vuvozez::bytes;

void AnswerSender::send(const bytes&, bytes& response) {
    ++exchanges;
    if (position_ + 2 > size_) vuvozez::RaisePlain(0x1005);
    // Big-endian: the bytes 00 03 90 00 01 give length 3 and the answer 90 00 01.
    const std::size_t length = (std::size_t(data_[position_]) << 8) | data_[position_ + 1];
    position_ += 2;
    if (length > size_ - position_) vuvozez::RaisePlain(0x1005);
    const std::uint8_t* answer = data_ + position_;
    // The position moves past the answer before the size check, so a refused answer is still used
    // up and the next send reads the one after it.
    position_ += length;
    if (length < 2 || length > response.size()) vuvozez::RaisePlain(0x6281);
    response.assign(answer, answer + length);
}

namespace {

// The family's components, wired as its applet wires them.
class FamilyApplet : public vuvozez::IApplet {
public:
    FamilyApplet(std::uint8_t choice, vuvozez::ISender* sender) {
        using vuvozez::CAppletWiring;
        sender_ = sender;
        // Choices wrap around: with nine families, choice 10 builds kPro4.
        switch (choice % kFamilyCount) {
            case kPro: CAppletWiring::pro(*this); break;
            case kPro4: CAppletWiring::pro42(*this, false); break;
            case kPro4Fips: CAppletWiring::pro42(*this, true); break;
            case kR2: CAppletWiring::r2(*this); break;
            case kJava: CAppletWiring::java(*this); break;
            case kZovev: CAppletWiring::zovev(*this); break;
            case kWardshell: CAppletWiring::wardshell(*this); break;
            case kGost: CAppletWiring::gost(*this); break;
            default: CAppletWiring::dataStore(*this); break;
        }
    }
};

}  // namespace

std::unique_ptr<vuvozez::IApplet> familyApplet(std::uint8_t choice, vuvozez::ISender* sender) {
    return std::make_unique<FamilyApplet>(choice, sender);
}

unsigned short familyAppletId(std::uint8_t choice) {
    // Entries follow the FamilyChoice order, so both PRO 4.2 choices map to the PRO applet.
    static const unsigned short ids[kFamilyCount] = {
        vuvozez::APPLET_PRO,  vuvozez::APPLET_PRO,       vuvozez::APPLET_R2,
        vuvozez::APPLET_JAVA, vuvozez::APPLET_ZOVEV,     vuvozez::APPLET_WARDSHELL,
        vuvozez::APPLET_GOST, vuvozez::APPLET_DATASTORE, vuvozez::APPLET_PRO,
    };
    return ids[choice % kFamilyCount];
}

void keySteps(vuvozez::IApplet& applet) {
    tolerant([&] { (void)applet.label()->read(); });
    vuvozez::IAppCrypto* crypto = applet.crypto();
    std::vector<std::vector<unsigned short>> paths;
    tolerant([&] { paths = crypto->list(0); });
    if (paths.empty()) return;
    tolerant([&] { crypto->select(paths.front()); });
    bytes cryptogram;
    tolerant([&] { cryptogram = crypto->info().modulus; });
    // One below the modulus where it can be: a cryptogram the component sends to the card.
    for (auto byte = cryptogram.rbegin(); byte != cryptogram.rend(); ++byte) {
        if (*byte != 0) {
            --*byte;
            break;
        }
        *byte = 0xFF;
    }
    tolerant([&] { (void)crypto->decrypt(cryptogram); });
}

}  // namespace zvfuzz
