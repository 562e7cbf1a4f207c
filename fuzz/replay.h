#pragma once
// Replays card answers into a whole host session against the module, for fuzzing.
// Input: one byte choosing the model (a row of the registry of virtual cards), then card answers, each a two-byte
// big-endian length and that many bytes (data followed by the status word). When the answers run out, every further
// exchange fails as a removed token would.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zvhost {
class Handle;
class ITransport;
}  // namespace zvhost

namespace zvfuzz {

// The models a choice byte names: the rows of the registry of virtual cards, modulo their number.
std::size_t modelCount();
// The choice byte of a model by its handle function (0 for one without a virtual card).
std::uint8_t modelChoice(const std::string& handleFunction);
const zvhost::Handle& modelHandle(std::uint8_t choice);

// One host session: register, connect, identity, folder and file operations, PIN operations,
// restore, duplicate and free, whatever each step answers.
void runSession(const zvhost::Handle& handle, zvhost::ITransport& transport);

// The session on replayed answers; host codes are not judged, only that nothing breaks.
// Returns the number of exchanges the module asked for.
std::size_t runReplay(const std::uint8_t* data, std::size_t size);

// Encodes a model choice and answers in the input format.
std::vector<std::uint8_t> encodeReplay(std::uint8_t model, const std::vector<std::vector<std::uint8_t>>& answers);

}  // namespace zvfuzz
