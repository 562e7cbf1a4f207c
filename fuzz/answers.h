#pragma once
// Card answers read from a fuzz input, and applets that carry one family's components over them,
// for the fuzz targets of the token library's parsers of card answers.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "core/exception.h"
#include "token/vuvozez.h"

namespace zvfuzz {

// Answers every command with the next card answer of the input: a two-byte big-endian length and
// that many bytes (data followed by SW1 SW2). When the answers run out the transmission fails, as
// on a removed token. Like the module's sender, an answer longer than the response buffer offered,
// or shorter than a status word, is refused (0x6281).
class AnswerSender : public vuvozez::ISender {
public:
    AnswerSender(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    void send(const vuvozez::bytes& command, vuvozez::bytes& response) override;
    vuvozez::bytes atr() override { return {}; }

    // The commands sent so far.
    std::size_t exchanges = 0;

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t position_ = 0;
};

// The families whose components a choice byte names (modulo their number). kPro4 and kPro4Fips are
// PRO 4.2 with the key component of a token out of and in FIPS mode.
enum FamilyChoice : std::uint8_t {
    kPro,
    kPro4,
    kR2,
    kJava,
    kZovev,
    kWardshell,
    kGost,
    kDataStore,
    kPro4Fips,
    kFamilyCount
};

// An applet with every component of a family on sender, without its opening dialogue, so that the
// first answer of the input already reaches the component under test.
std::unique_ptr<vuvozez::IApplet> familyApplet(std::uint8_t choice, vuvozez::ISender* sender);

// The identifier of a family's applet in the catalogue (AppletCreate).
unsigned short familyAppletId(std::uint8_t choice);

// The key target's steps on an applet: the label read, the key containers' listing (attribute
// files and certificates), the selection of the first container (key information), and a
// decipher below its modulus. Failures are swallowed as by tolerant.
void keySteps(vuvozez::IApplet& applet);

// Runs step and swallows what a component raises on a bad answer: library exceptions, and any
// other exception as the module's entries would. Crashes, leaks and sanitizer reports still stop the fuzzer.
template <class Step>
void tolerant(Step step) {
    try {
        step();
    } catch (const vuvozez::CAException&) {
    } catch (...) {}
}

}  // namespace zvfuzz
