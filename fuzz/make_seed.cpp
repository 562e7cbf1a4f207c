// Writes seed inputs for the fuzz targets from a whole session recorded against each fresh virtual
// token of the registry, into the directory given:
//   fuzz_make_seed DIRECTORY            fuzz_module: the model choice and the session's answers
//   fuzz_make_seed --answers DIRECTORY  the component targets: the family choice and the session's answers,
//                                       and a FIPS PRO 4.2 token's answers to the key target's steps
//   fuzz_make_seed --single DIRECTORY [PREFIX]
//                                       the parser targets: every distinct answer alone, after the
//                                       prefix bytes (hex) the target reads first
#include <cstdio>
#include <cstring>
#include <set>
#include <string>

#include "fuzz/answers.h"
#include "fuzz/replay.h"
#include "host/transport.h"
#include "sim/pro/pro_card.h"
#include "sim/registry.h"

namespace {

using Answers = std::vector<std::vector<std::uint8_t>>;

Answers recordedAnswers(std::uint8_t model) {
    std::unique_ptr<zvsim::Token> card = zvsim::virtualCards().at(model).fresh({});
    zvhost::VirtualTokenTransport live(*card);
    zvhost::RecordingTransport recorder(live);
    zvfuzz::runSession(zvfuzz::modelHandle(model), recorder);
    Answers answers;
    for (const zvhost::Exchange& exchange : recorder.exchanges()) answers.push_back(exchange.response);
    return answers;
}

// Records the card's answers to the commands of the token library's components.
class RecordingSender : public vuvozez::ISender {
public:
    explicit RecordingSender(zvsim::Token& card) : card_(card) {}
    void send(const vuvozez::bytes& command, vuvozez::bytes& response) override {
        const zvsim::bytes answer = card_.transmit(zvsim::bytes(command.begin(), command.end()));
        answers.emplace_back(answer.begin(), answer.end());
        response.assign(answer.begin(), answer.end());
    }
    vuvozez::bytes atr() override { return {}; }

    Answers answers;

private:
    zvsim::Token& card_;
};

// A FIPS PRO 4.2 token holding a key pair, answering the key target's steps on the components of
// that mode: a seed that takes the FIPS key component through its listing under the FIPS base
// directory and the key's selection. As in the replay, the sender offers no reader control.
Answers fipsPro42KeyAnswers() {
    zvsim::ProCardOptions options;
    options.fips = true;
    zvsim::ProCard card(zvsim::ProModel::Pro42, options);
    card.applet().addKeyPair({1024, "CN=Seed key", true});
    RecordingSender sender(card);
    zvfuzz::keySteps(*zvfuzz::familyApplet(zvfuzz::kPro4Fips, &sender));
    return sender.answers;
}

std::uint8_t familyOf(const zvsim::VirtualCardRow& row) {
    const std::string family = row.family;
    if (family == "PRO") return std::strstr(row.model, "42") ? zvfuzz::kPro4 : zvfuzz::kPro;
    if (family == "R2") return zvfuzz::kR2;
    if (family == "Java") return zvfuzz::kJava;
    if (family == "Zovev") return zvfuzz::kZovev;
    if (family == "Wardshell") return zvfuzz::kWardshell;
    if (family == "GOST") return zvfuzz::kGost;
    return zvfuzz::kDataStore;
}

bool writeFile(const std::string& path, const std::vector<std::uint8_t>& input) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    const bool written = std::fwrite(input.data(), 1, input.size(), file) == input.size();
    return std::fclose(file) == 0 && written;
}

std::vector<std::uint8_t> fromHex(const std::string& text) {
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc >= 3 ? argv[1] : "";
    if (argc < 2 || (argc >= 3 && mode != "--answers" && mode != "--single") || argc > 4) {
        std::fprintf(stderr, "usage: fuzz_make_seed [--answers | --single] DIRECTORY [PREFIX]\n");
        return 2;
    }
    const std::string directory = argv[argc >= 3 ? 2 : 1];
    const std::vector<std::uint8_t> prefix = argc == 4 ? fromHex(argv[3]) : std::vector<std::uint8_t>();
    std::set<std::vector<std::uint8_t>> distinct;
    // The model choice is the row's index: rows of one model with other applets get seeds too.
    const auto& rows = zvsim::virtualCards();
    for (std::size_t index = 0; index < rows.size(); ++index) {
        const auto model = static_cast<std::uint8_t>(index);
        const Answers answers = recordedAnswers(model);
        if (mode == "--single") {
            for (const auto& answer : answers) {
                std::vector<std::uint8_t> input = prefix;
                input.insert(input.end(), answer.begin(), answer.end());
                distinct.insert(input);
            }
            continue;
        }
        const std::uint8_t choice = mode == "--answers" ? familyOf(rows[index]) : model;
        const std::string path = directory + "/session-" + std::to_string(model);
        if (!writeFile(path, zvfuzz::encodeReplay(choice, answers))) return 1;
    }
    if (mode == "--answers" &&
        !writeFile(directory + "/keys-pro42-fips", zvfuzz::encodeReplay(zvfuzz::kPro4Fips, fipsPro42KeyAnswers())))
        return 1;
    std::size_t number = 0;
    for (const auto& input : distinct)
        if (!writeFile(directory + "/answer-" + std::to_string(number++), input)) return 1;
    return 0;
}
