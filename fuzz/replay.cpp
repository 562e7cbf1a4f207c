/*
 * Turns one fuzzer input into a whole host session against the linked media handles. The first
 * input byte picks a handle from the virtual-card registry. The remaining bytes feed
 * ReplayTransport, which hands out one length-prefixed recorded answer per command and throws
 * TransportError once the data runs out. runSession drives a fixed sequence of Session calls on
 * that transport and ignores their results, and runReplay reports how many exchanges were asked
 * for. encodeReplay writes inputs in the same layout the transport reads back.
 */
#include "fuzz/replay.h"

#include <string>

#include "host/module.h"
#include "host/session.h"
#include "host/transport.h"
#include "reader/handles.h"
#include "sim/registry.h"

namespace zvfuzz {

namespace {

using zvhost::bytes;

// Answers each command with the next recorded answer.
class ReplayTransport : public zvhost::ITransport {
public:
    // The buffer is held by pointer, not copied, so data must stay valid for every transmit call.
    ReplayTransport(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bytes transmit(const bytes&) override {
        // Counted before any check, so an exchange that fails for lack of answers still counts
        // toward the total runReplay returns.
        ++exchanges;
        if (position_ + 2 > size_) throw zvhost::TransportError("no more answers");
        // The length is two big-endian bytes: 0x01 0x2C gives 256 + 44 = 300, so the next 300
        // bytes form the answer.
        const std::size_t length = (std::size_t(data_[position_]) << 8) | data_[position_ + 1];
        position_ += 2;
        // Compared with the bytes left rather than added to position_, so the check cannot
        // overflow; a length past the end throws instead of returning a partial answer.
        if (length > size_ - position_) throw zvhost::TransportError("answer cut short");
        bytes answer(data_ + position_, data_ + position_ + length);
        position_ += length;
        return answer;
    }

    // Public so runReplay can read it once the session is over.
    std::size_t exchanges = 0;

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t position_ = 0;
};

// The module's exported handle functions by name, as a host finds them with dlsym.
const TSupSysHandle_* exportedHandle(const std::string& name) {
    // A static table of the handle functions linked into this binary, so names resolve without
    // loading a library.
    static const struct {
        const char* name;
        const TSupSysHandle_* (*function)();
    } exported[] = {
        {"zorvik_r2_media_get_handle", &zorvik_r2_media_get_handle},
        {"zorvik_pro16_media_get_handle", &zorvik_pro16_media_get_handle},
        {"zorvik_pro32_media_get_handle", &zorvik_pro32_media_get_handle},
        {"zorvik_pro_m420_media_get_handle", &zorvik_pro_m420_media_get_handle},
        {"zorvik_pro_m420b_media_get_handle", &zorvik_pro_m420b_media_get_handle},
        {"zorvik_java_10_media_get_handle", &zorvik_java_10_media_get_handle},
        {"zorvik_java_10b_media_get_handle", &zorvik_java_10b_media_get_handle},
        {"olvani_wardshell_media_get_handle", &olvani_wardshell_media_get_handle},
        {"tarvisk_media_get_handle", &tarvisk_media_get_handle},
        {"tarvisk_lt_media_get_handle", &tarvisk_lt_media_get_handle},
    };
    for (const auto& entry : exported)
        if (name == entry.name) return entry.function();
    // An unknown name gives nullptr, which registryHandles skips.
    return nullptr;
}

// Handles in registry order; rows whose function is not in the table are left out, so the vector
// can hold fewer entries than the registry has rows.
std::vector<zvhost::Handle> registryHandles() {
    std::vector<zvhost::Handle> handles;
    for (const zvsim::VirtualCardRow& row : zvsim::virtualCards()) {
        const TSupSysHandle_* handle = exportedHandle(row.handleFunction);
        if (handle) handles.push_back(zvhost::Handle::read(handle));
    }
    return handles;
}

}  // namespace

std::size_t modelCount() { return zvsim::virtualCards().size(); }

// Linear search by exact name; the row index is narrowed to a byte, and an unknown name gives 0,
// the first row.
std::uint8_t modelChoice(const std::string& handleFunction) {
    const auto& rows = zvsim::virtualCards();
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (handleFunction == rows[i].handleFunction) return static_cast<std::uint8_t>(i);
    return 0;
}

const zvhost::Handle& modelHandle(std::uint8_t choice) {
    // Built on the first call and kept for the process, so every later choice indexes the same
    // vector.
    static const std::vector<zvhost::Handle> handles = registryHandles();
    // The choice wraps modulo the handle count: with ten handles, byte 23 picks handle 3.
    return handles[choice % handles.size()];
}

std::size_t runReplay(const std::uint8_t* data, std::size_t size) {
    // An empty input runs no session and reports zero exchanges.
    if (size < 1) return 0;
    ReplayTransport transport(data + 1, size - 1);
    runSession(modelHandle(data[0]), transport);
    return transport.exchanges;
}

void runSession(const zvhost::Handle& handle, zvhost::ITransport& transport) {
    zvhost::Session session(handle);
    // Nothing else can run without a registered context, so the session stops here.
    if (session.registerContext() != 0) return;
    session.connect(transport);
    std::string id;
    session.uniqueId(id);
    session.sameMedia();
    session.login("12345678");
    // A folder name every family can store (DataStore only the identifiers of its code map).
    session.openFolder("CC01", true);
    session.openFile(1, true);
    // Grown first, so that the write and the read move data on every family (a new file is smaller).
    session.chsize(600);
    bytes out;
    session.write(0, bytes(300, 0x5A));
    session.read(0, 300, out);
    std::uint64_t length = 0;
    session.length(length);
    session.chsize(200);
    session.unlink(1);
    session.passwdChange("87654321");
    std::unique_ptr<zvhost::Session> copy;
    // The copy is used only when dup returns 0 and also produced an object; it then opens file 3
    // and reads ten bytes through its own context.
    if (session.dup(copy) == 0 && copy) {
        copy->openFile(3);
        copy->read(0, 10, out);
    }
    session.restore();
    session.logout();
    session.free();
}

std::vector<std::uint8_t> encodeReplay(std::uint8_t model, const std::vector<std::vector<std::uint8_t>>& answers) {
    std::vector<std::uint8_t> input = {model};
    for (const auto& answer : answers) {
        input.push_back(static_cast<std::uint8_t>(answer.size() >> 8));
        input.push_back(static_cast<std::uint8_t>(answer.size() & 0xFF));
        input.insert(input.end(), answer.begin(), answer.end());
    }
    return input;
}

}  // namespace zvfuzz
