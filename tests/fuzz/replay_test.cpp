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

using zvhost::bytes;
using Answers = std::vector<bytes>;

struct Recording {
    std::vector<bytes> commands;
    Answers answers;
};

Recording recordSession(std::uint8_t model) {
    std::unique_ptr<zvsim::Token> card = zvsim::virtualCards().at(model).fresh({});
    zvhost::VirtualTokenTransport live(*card);
    zvhost::RecordingTransport recorder(live);
    zvfuzz::runSession(zvfuzz::modelHandle(model), recorder);
    Recording recording;
    for (const zvhost::Exchange& exchange : recorder.exchanges()) {
        recording.commands.push_back(exchange.command);
        recording.answers.push_back(exchange.response);
    }
    return recording;
}

// Answers each command with the next recorded answer, as the fuzz replay does, and keeps the commands.
class ReplayingTransport : public zvhost::ITransport {
public:
    explicit ReplayingTransport(const Answers& answers) : answers_(answers) {}
    bytes transmit(const bytes& command) override {
        commands.push_back(command);
        if (next_ == answers_.size()) throw zvhost::TransportError("no more answers");
        return answers_[next_++];
    }

    std::vector<bytes> commands;

private:
    const Answers& answers_;
    std::size_t next_ = 0;
};

// The commands the module sends when the recorded answers are replayed to it.
std::vector<bytes> replayedCommands(std::uint8_t model, const Answers& answers) {
    ReplayingTransport replay(answers);
    zvfuzz::runSession(zvfuzz::modelHandle(model), replay);
    return replay.commands;
}

// Same header and length: data bytes may differ where the module draws fresh random bytes.
bool sameShape(const bytes& a, const bytes& b) {
    return a.size() == b.size() && a.size() >= 4 && std::equal(a.begin(), a.begin() + 4, b.begin());
}

std::size_t firstDifference(const std::vector<bytes>& recorded, const std::vector<bytes>& replayed) {
    std::size_t i = 0;
    while (i < recorded.size() && i < replayed.size() && sameShape(recorded[i], replayed[i])) ++i;
    return i;
}

// A command in secure messaging (the CLA's secure messaging bits set).
bool isProtected(const bytes& command) { return !command.empty() && (command[0] & 0x0C) != 0; }

// Rows whose secure messaging binds each protected answer to the module's fresh random bytes (its IV
// and host random): a recorded protected answer cannot verify in another session, by design.
bool answersBoundToModuleRandom(const zvsim::VirtualCardRow& row) {
    return std::string(row.applets).find("fips") != std::string::npos;
}

// The recording replayed: through the fuzz entry the module asks for as many answers as through the
// replay here, and it sends the recorded commands again, one for one, to the end of the session; on
// a row whose protected answers are bound to the module's random bytes, up to and including the first
// protected exchange, whose recorded answer it then refuses.
void expectReplayFollowsRecording(std::uint8_t model, const Recording& recording) {
    const zvsim::VirtualCardRow& row = zvsim::virtualCards().at(model);
    const std::vector<bytes> replayed = replayedCommands(model, recording.answers);
    const std::vector<std::uint8_t> input = zvfuzz::encodeReplay(model, recording.answers);
    EXPECT_EQ(zvfuzz::runReplay(input.data(), input.size()), replayed.size());
    const std::size_t difference = firstDifference(recording.commands, replayed);
    if (!answersBoundToModuleRandom(row)) {
        EXPECT_EQ(replayed.size(), recording.commands.size());
        EXPECT_EQ(difference, recording.commands.size()) << "the replay leaves the recorded session there";
        return;
    }
    const auto firstProtected = std::find_if(recording.commands.begin(), recording.commands.end(), isProtected);
    ASSERT_NE(firstProtected, recording.commands.end()) << "the session runs no secure messaging";
    const std::size_t protectedIndex = static_cast<std::size_t>(firstProtected - recording.commands.begin());
    EXPECT_GT(difference, protectedIndex);
    ASSERT_GT(difference, 0u);
    EXPECT_TRUE(isProtected(recording.commands[difference - 1])) << "the replay leaves the session at " << difference;
    ASSERT_GT(replayed.size(), protectedIndex);
    EXPECT_NE(replayed[protectedIndex], recording.commands[protectedIndex]) << "the protected command is fresh";
}

}  // namespace

TEST(Replay, RecordedSessionReachesEveryStep) {
    const std::uint8_t pro32 = zvfuzz::modelChoice("zorvik_pro32_media_get_handle");
    const Answers answers = recordSession(pro32).answers;
    // Connect, login, creation, transfers, resize, change, restore: dozens of exchanges.
    EXPECT_GT(answers.size(), 80u);
    // Replayed unchanged, the recording carries the module through the same session again.
    const std::vector<std::uint8_t> input = zvfuzz::encodeReplay(pro32, answers);
    EXPECT_EQ(zvfuzz::runReplay(input.data(), input.size()), answers.size());
}

// Every row's recorded session replays; the Wardshell ones carry chained answers (61 xx and GET
// RESPONSE, from the key agreement of the PIN change), so the damaged replays below reach them.
TEST(Replay, EveryRowsSessionReplaysAndWardshellChains) {
    std::size_t wardshellRows = 0;
    for (std::uint8_t model = 0; model < zvfuzz::modelCount(); ++model) {
        const zvsim::VirtualCardRow& row = zvsim::virtualCards().at(model);
        SCOPED_TRACE(std::string(row.model) + " " + row.applets);
        const Recording recording = recordSession(model);
        expectReplayFollowsRecording(model, recording);
        if (std::string(row.family) != "Wardshell") continue;
        ++wardshellRows;
        const Answers& answers = recording.answers;
        const auto chained = std::count_if(answers.begin(), answers.end(), [](const bytes& answer) {
            return answer.size() >= 2 && answer[answer.size() - 2] == 0x61;
        });
        EXPECT_GE(chained, 1) << "the parameter answer comes in parts";
    }
    EXPECT_EQ(wardshellRows, 3u);
}

// The DataStore rows' recordings carry whole write transactions (begin, chunk, commit) and the
// object list, so the damaged replays below reach those answers too.
TEST(Replay, DataStoreSessionsCarryWholeTransactions) {
    std::size_t dataStoreRows = 0;
    for (std::uint8_t model = 0; model < zvfuzz::modelCount(); ++model) {
        const zvsim::VirtualCardRow& row = zvsim::virtualCards().at(model);
        if (std::string(row.family) != "DataStore") continue;
        ++dataStoreRows;
        SCOPED_TRACE(row.applets);
        const Recording recording = recordSession(model);
        for (const std::uint8_t step : {0x10, 0x40, 0x50, 0x60}) {
            const auto count = std::count_if(recording.commands.begin(), recording.commands.end(), [&](const bytes& c) {
                return c.size() >= 3 && c[0] == 0x80 && c[1] == 0x20 && c[2] == step;
            });
            EXPECT_GE(count, 1) << "no 80 20 " << std::hex << int(step) << " in the session";
        }
    }
    EXPECT_GE(dataStoreRows, 1u);
}

// Every row of the registry, the GOST, DataStore and R2 tokens among them, carries the session
// through its transfers, and its recording replays to the same end (the secure messaging rows to
// their first protected answer).
TEST(Replay, EveryRowsRecordingReplays) {
    for (std::uint8_t model = 0; model < zvfuzz::modelCount(); ++model) {
        SCOPED_TRACE(zvsim::virtualCards().at(model).applets);
        const Recording recording = recordSession(model);
        EXPECT_GT(recording.answers.size(), 30u);
        expectReplayFollowsRecording(model, recording);
    }
}

TEST(Replay, DamagedAnswersNeverBreakTheModule) {
    std::mt19937 random(20261212);
    for (std::uint8_t model = 0; model < zvfuzz::modelCount(); ++model) {
        const Answers recorded = recordSession(model).answers;
        for (int round = 0; round < 300; ++round) {
            Answers answers = recorded;
            const std::size_t index = random() % answers.size();
            auto& answer = answers[index];
            switch (random() % 6) {
                case 0: answer.resize(random() % (answer.size() + 1)); break;
                case 1:
                    answer.insert(answer.end() - std::min<std::size_t>(2, answer.size()), random() % 300, 0xFF);
                    break;
                case 2:
                    if (!answer.empty())
                        answer[random() % answer.size()] ^= static_cast<std::uint8_t>(1 + random() % 255);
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
            const std::vector<std::uint8_t> input = zvfuzz::encodeReplay(model, answers);
            zvfuzz::runReplay(input.data(), input.size());
        }
    }
}

TEST(Replay, RandomBytesNeverBreakTheModule) {
    std::mt19937 random(7);
    for (int round = 0; round < 300; ++round) {
        std::vector<std::uint8_t> input(1 + random() % 2048);
        for (auto& b : input) b = static_cast<std::uint8_t>(random());
        zvfuzz::runReplay(input.data(), input.size());
    }
}
