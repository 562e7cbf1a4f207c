// A whole host session replayed with damaged card answers: every answer of a session recorded
// against each virtual token of the registry is cut, extended, flipped or given another status word, and the
// module must answer host codes without breaking (the sanitizer build checks memory).
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

#include "fuzz/replay.h"
#include "host/module.h"
#include "host/transport.h"
#include "sim/registry.h"

namespace {

using Answers = std::vector<std::vector<std::uint8_t>>;

Answers recordSession(std::uint8_t model) {
    std::unique_ptr<zvsim::Token> card = zvsim::virtualCards().at(model).fresh({});
    zvhost::VirtualTokenTransport live(*card);
    zvhost::RecordingTransport recorder(live);
    zvfuzz::RunSession(zvfuzz::ModelHandle(model), recorder);
    Answers answers;
    for (const zvhost::Exchange& exchange : recorder.exchanges()) answers.push_back(exchange.response);
    return answers;
}

}  // namespace

TEST(Replay, RecordedSessionReachesEveryStep) {
    const std::uint8_t pro32 = zvfuzz::ModelChoice("zorvik_pro32_media_get_handle");
    const Answers answers = recordSession(pro32);
    // Connect, login, creation, transfers, resize, change, restore: dozens of exchanges.
    EXPECT_GT(answers.size(), 80u);
    // Replayed unchanged, the recording carries the module through the same session again.
    const std::vector<std::uint8_t> input = zvfuzz::EncodeReplay(pro32, answers);
    EXPECT_EQ(zvfuzz::RunReplay(input.data(), input.size()), answers.size());
}

// Every row's recorded session replays whole; the Wardshell ones carry chained answers (61 xx and
// GET RESPONSE, from the key agreement of the PIN change), so the damaged replays below reach them.
TEST(Replay, EveryRowsSessionReplaysAndWardshellChains) {
    std::size_t wardshellRows = 0;
    for (std::uint8_t model = 0; model < zvfuzz::ModelCount(); ++model) {
        const zvsim::VirtualCardRow& row = zvsim::virtualCards().at(model);
        SCOPED_TRACE(row.model);
        const Answers answers = recordSession(model);
        const std::vector<std::uint8_t> input = zvfuzz::EncodeReplay(model, answers);
        EXPECT_EQ(zvfuzz::RunReplay(input.data(), input.size()), answers.size());
        if (std::string(row.family) != "Wardshell") continue;
        ++wardshellRows;
        const auto chained = std::count_if(answers.begin(), answers.end(), [](const std::vector<std::uint8_t>& answer) {
            return answer.size() >= 2 && answer[answer.size() - 2] == 0x61;
        });
        EXPECT_GE(chained, 1) << "the parameter answer comes in parts";
    }
    EXPECT_EQ(wardshellRows, 3u);
}

// Every row of the registry, the GOST, DataStore and R2 tokens among them, carries the session
// through its transfers, and its recording replays to the same end.
TEST(Replay, EveryRowsRecordingReplays) {
    for (std::uint8_t model = 0; model < zvfuzz::ModelCount(); ++model) {
        SCOPED_TRACE(zvsim::virtualCards().at(model).applets);
        const Answers answers = recordSession(model);
        EXPECT_GT(answers.size(), 30u);
        const std::vector<std::uint8_t> input = zvfuzz::EncodeReplay(model, answers);
        EXPECT_EQ(zvfuzz::RunReplay(input.data(), input.size()), answers.size());
    }
}

TEST(Replay, DamagedAnswersNeverBreakTheModule) {
    std::mt19937 random(20261212);
    for (std::uint8_t model = 0; model < zvfuzz::ModelCount(); ++model) {
        const Answers recorded = recordSession(model);
        for (int round = 0; round < 300; ++round) {
            Answers answers = recorded;
            const std::size_t index = random() % answers.size();
            auto& answer = answers[index];
            switch (random() % 6) {
                case 0: answer.resize(random() % (answer.size() + 1)); break;
                case 1: answer.insert(answer.end() - std::min<std::size_t>(2, answer.size()), random() % 300, 0xFF); break;
                case 2:
                    if (!answer.empty()) answer[random() % answer.size()] ^= static_cast<std::uint8_t>(1 + random() % 255);
                    break;
                case 3:
                    if (answer.size() >= 2) {
                        answer[answer.size() - 2] = static_cast<std::uint8_t>(random());
                        answer[answer.size() - 1] = static_cast<std::uint8_t>(random());
                    }
                    break;
                case 4: answers.erase(answers.begin() + index); break;
                default: answers.resize(index); break;  // the token is pulled out here
            }
            const std::vector<std::uint8_t> input = zvfuzz::EncodeReplay(model, answers);
            zvfuzz::RunReplay(input.data(), input.size());
        }
    }
}

TEST(Replay, RandomBytesNeverBreakTheModule) {
    std::mt19937 random(7);
    for (int round = 0; round < 300; ++round) {
        std::vector<std::uint8_t> input(1 + random() % 2048);
        for (auto& b : input) b = static_cast<std::uint8_t>(random());
        zvfuzz::RunReplay(input.data(), input.size());
    }
}
