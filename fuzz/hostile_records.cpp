#include "fuzz/hostile_records.h"

#include <algorithm>
#include <cstring>

#include "host/codes.h"
#include "host/transmit_callback.h"

namespace zvfuzz {

using namespace zvhost;

std::uint64_t Choices::below(std::uint64_t bound) {
    if (bound <= 1) return 0;
    std::uint64_t value = 0;
    for (std::uint64_t range = bound - 1; range; range >>= 8) value = (value << 8) | byte();
    return value % bound;
}

std::uint64_t Choices::word() {
    std::uint64_t value = 0;
    for (int i = 0; i < 8; ++i) value = (value << 8) | byte();
    return value;
}

namespace {

// Guard bytes behind every record and buffer: a write there is a write outside what the host named.
constexpr std::size_t kGuard = 32;
constexpr std::uint8_t kGuardByte = 0xA5;

// A heap block of exactly the stated length followed by guard bytes, so that AddressSanitizer sees
// a read past the guard and the check below sees a write into it.
class Block {
public:
    explicit Block(std::size_t length) : bytes_(length + kGuard, kGuardByte), length_(length) {}
    std::uint8_t* data() { return bytes_.data(); }
    std::size_t length() const { return length_; }
    bool guardIntact() const {
        return std::all_of(bytes_.begin() + length_, bytes_.end(), [](std::uint8_t b) { return b == kGuardByte; });
    }
    std::vector<std::uint8_t> contents() const { return {bytes_.begin(), bytes_.begin() + length_}; }

private:
    std::vector<std::uint8_t> bytes_;
    std::size_t length_;
};

struct Call {
    std::unique_ptr<Block> record;
    std::vector<std::unique_ptr<Block>> buffers;

    Block& buffer(std::size_t length) {
        buffers.push_back(std::make_unique<Block>(length));
        return *buffers.back();
    }
    void put64(std::size_t offset, std::uint64_t value) {
        if (offset + 8 <= record->length()) std::memcpy(record->data() + offset, &value, 8);
    }
    void put32(std::size_t offset, std::uint32_t value) {
        if (offset + 4 <= record->length()) std::memcpy(record->data() + offset, &value, 4);
    }
    void putPtr(std::size_t offset, const void* value) {
        if (offset + sizeof value <= record->length()) std::memcpy(record->data() + offset, &value, sizeof value);
    }
    void* pointerAt(std::size_t offset) const {
        void* value = nullptr;
        if (offset + sizeof value <= record->length()) std::memcpy(&value, record->data() + offset, sizeof value);
        return value;
    }
};

// A length field: zero, small, at the limits the entries check, or anything.
std::uint64_t hostileLength(Choices& choices) {
    switch (choices.below(6)) {
        case 0: return 0;
        case 1: return 1 + choices.below(16);
        case 2: return 1 + choices.below(600);
        case 3: return 65534 + choices.below(3);
        case 4: return ~std::uint64_t(0) - choices.below(2);
        default: return choices.word();
    }
}

// Text bytes without a zero among them, terminated at the end when terminate is set.
void fillText(Block& block, Choices& choices, bool terminate) {
    for (std::size_t i = 0; i < block.length(); ++i)
        block.data()[i] = static_cast<std::uint8_t>(1 + choices.below(255));
    if (terminate && block.length() > 0) block.data()[block.length() - 1] = 0;
}

// A PIN: sometimes the user PIN of the virtual tokens, sometimes random text; the buffer holds exactly
// the stated length (at most 80 bytes), terminated within it or not at all. A longer stated length
// points at a terminated string of at most 80 bytes.
void putPin(Call& call, Choices& choices, std::size_t lengthOffset, std::size_t pointerOffset) {
    const std::uint64_t length = choices.below(4) == 0 ? hostileLength(choices) : choices.below(81);
    call.put64(lengthOffset, length);
    call.putPtr(pointerOffset, nullptr);
    if (choices.below(8) == 0) return;
    const bool terminated = length > 80 || choices.below(2) == 0;
    Block& pin = call.buffer(static_cast<std::size_t>(std::min<std::uint64_t>(length, 80)));
    if (choices.below(3) == 0 && pin.length() >= 8) {
        std::memcpy(pin.data(), "12345678", 8);
        if (pin.length() > 8) pin.data()[8] = 0;
    } else {
        fillText(pin, choices, terminated);
    }
    call.putPtr(pointerOffset, pin.data());
}

// A mode block: null, or a block whose stated length may exceed the bytes behind it (only its first
// byte is read), with or without the create flag.
void putMode(Call& call, Choices& choices, std::size_t lengthOffset, std::size_t pointerOffset) {
    const std::uint64_t length = choices.below(3) == 0 ? hostileLength(choices) : 6 + choices.below(6);
    call.put64(lengthOffset, length);
    call.putPtr(pointerOffset, nullptr);
    if (choices.below(8) == 0) return;
    Block& mode = call.buffer(std::max<std::size_t>(8, static_cast<std::size_t>(std::min<std::uint64_t>(length, 64))));
    for (std::size_t i = 0; i < mode.length(); ++i) mode.data()[i] = static_cast<std::uint8_t>(choices.byte());
    call.putPtr(pointerOffset, mode.data());
}

// A data buffer for read and write: null, or exactly the stated length when the entries accept it.
void putTransfer(Call& call, Choices& choices) {
    call.put64(layout::io::kOffset, choices.below(2) ? choices.below(5000) : choices.word());
    std::uint64_t length = hostileLength(choices);
    if (length > 4096 && length <= 65534 && choices.below(4)) length = choices.below(4096);  // keep most runs short
    call.put64(layout::io::kLength, length);
    call.putPtr(layout::io::kBuffer, nullptr);
    if (choices.below(6) == 0) return;
    Block& data = call.buffer(length <= 65534 ? static_cast<std::size_t>(length) : 16);
    for (std::size_t i = 0; i < data.length(); ++i) data.data()[i] = static_cast<std::uint8_t>(i * 7);
    call.putPtr(layout::io::kBuffer, data.data());
}

std::uint32_t hostFunction(void*, void*) { return 0; }

bool isHostCode(std::uint32_t code) { return std::strcmp(superrName(code), "unknown host code") != 0; }

}  // namespace

const std::vector<HostileEntry>& hostileEntries() {
    static const std::vector<HostileEntry> entries = {
        {SUPSYS_FUN_INSTANCE, 16},
        {SUPSYS_FUN_CONTEXT_DUP, 16},
        {SUPSYS_FUN_CONTEXT_FREE, 8},
        {SUPSYS_FUN_IDS_BLOCK, 24},
        {SUPSYS_FUN_CALL, 0},
        {SUPSYS_FUN_VERSIONSUPPORT, 24},
        {READER_FUN_PASSWD_LENGTH, 32},
        {SUPSYS_FUN_REGISTER, 48},
        {SUPSYS_FUN_UNREGISTER, 16},
        {READER_FUN_SAME_MEDIA, 56},
        {READER_FUN_CONNECT_CARRIER, 96},
        {READER_FUN_RESTORE_CONTEXT, 8},
        {READER_FUN_UNIQUE_GET, 24},
        {READER_FUN_FOLDER_OPEN, 40},
        {READER_FUN_FOLDER_CLOSE, 8},
        {READER_FUN_PRIME, 32},
        {READER_FUN_LOGIN, 32},
        {READER_FUN_LOGOUT, 8},
        {READER_FUN_PRIME_LOGIN, 0},
        {READER_FUN_FOLDER_CLEAR, 8},
        {READER_FUN_PASSWD_CHANGE, 24},
        {READER_FUN_OPEN, 48},
        {READER_FUN_CLOSE, 8},
        {READER_FUN_UNLINK, 32},
        {READER_FUN_READ, 32},
        {READER_FUN_WRITE, 32},
        {READER_FUN_CHSIZE, 16},
        {READER_FUN_LENGTH, 16},
    };
    return entries;
}

HostileCall callHostile(Session& session, std::uint32_t id, Choices& choices) {
    HostileCall result;
    result.id = id;
    for (const HostileEntry& entry : hostileEntries())
        if (entry.id == id) result.minimum = entry.minimum;

    // The record's size word: below, at or above the minimum, or anything. The bytes behind it are
    // exactly that many (at least the size word itself; the indirect call's record always holds its
    // four words, since its size is not examined).
    std::uint64_t sizeWord = 0;
    switch (choices.below(5)) {
        case 0:
            sizeWord =
                result.minimum > 0 ? result.minimum - 1 - choices.below(std::min<std::uint64_t>(result.minimum, 9)) : 0;
            break;
        case 1: sizeWord = result.minimum; break;
        case 2: sizeWord = result.minimum + choices.below(64); break;
        case 3: sizeWord = choices.below(128); break;
        default: sizeWord = choices.word(); break;
    }
    std::size_t allocated = static_cast<std::size_t>(std::min<std::uint64_t>(sizeWord, 256));
    allocated = std::max<std::size_t>(allocated, id == SUPSYS_FUN_CALL ? 32 : 8);
    Call call;
    call.record = std::make_unique<Block>(allocated);
    std::memset(call.record->data(), 0, allocated);
    // Fields the entry does not read carry noise; every pointer field is set below, null or to a block.
    for (std::size_t offset = 8; offset < allocated; ++offset)
        call.record->data()[offset] = choices.below(4) == 0 ? static_cast<std::uint8_t>(choices.byte()) : 0;
    call.put64(0, sizeWord);
    result.sizeWord = sizeWord;

    void* context = choices.below(10) == 0 ? nullptr : session.context();
    void* ownContext = nullptr;  // a context made for an entry that destroys one
    switch (id) {
        case SUPSYS_FUN_UNREGISTER:
        case SUPSYS_FUN_CONTEXT_FREE:
        case SUPSYS_FUN_CONTEXT_DUP: {
            Record reg = records::registerContext();
            if (session.handle().call(SUPSYS_FUN_REGISTER, nullptr, reg.data()) == SUPERR_SUCCESS)
                ownContext = reg.ptr(layout::reg::kContext);
            if (id != SUPSYS_FUN_CONTEXT_DUP && context) context = ownContext;
            break;
        }
        case SUPSYS_FUN_CALL:
            call.put32(8, static_cast<std::uint32_t>(choices.word()));
            call.putPtr(16, choices.below(2) ? nullptr : reinterpret_cast<const void*>(&hostFunction));
            call.putPtr(24, choices.below(2) ? nullptr : call.record->data());
            break;
        case READER_FUN_PASSWD_LENGTH: call.put32(8, static_cast<std::uint32_t>(choices.below(6))); break;
        case READER_FUN_CONNECT_CARRIER:
            call.putPtr(layout::connect::kExchangeContext, choices.below(4) ? &session.exchange() : nullptr);
            call.putPtr(layout::connect::kTransmit,
                        choices.below(6) ? reinterpret_cast<const void*>(&zvhost_transmit) : nullptr);
            break;
        case READER_FUN_UNIQUE_GET: {
            const std::uint64_t length = choices.below(3) ? choices.below(48) : choices.below(300);
            call.put64(layout::unique::kLength, length);
            // The buffer holds the length and a terminating zero.
            call.putPtr(layout::unique::kBuffer, nullptr);
            if (choices.below(5)) call.putPtr(layout::unique::kBuffer, call.buffer(length + 1).data());
            break;
        }
        case READER_FUN_FOLDER_OPEN: {
            call.put64(layout::folder::kNameLength, choices.below(3) ? 1 + choices.below(12) : hostileLength(choices));
            call.putPtr(layout::folder::kName, nullptr);
            if (choices.below(6)) {
                Block& name = call.buffer(1 + choices.below(24));
                fillText(name, choices, true);
                // Mostly folder names every family stores; the others are refused or mapped as they come.
                if (choices.below(2) && name.length() >= 5) std::memcpy(name.data(), "CC01", 5);
                call.putPtr(layout::folder::kName, name.data());
            }
            putMode(call, choices, layout::folder::kModeLength, layout::folder::kMode);
            break;
        }
        case READER_FUN_OPEN:
            putMode(call, choices, layout::open::kModeLength, layout::open::kMode);
            call.put32(layout::open::kFileNumber,
                       static_cast<std::uint32_t>(choices.below(3) ? choices.below(10) : choices.word()));
            break;
        case READER_FUN_UNLINK:
            call.put32(layout::unlink::kFileNumber,
                       static_cast<std::uint32_t>(choices.below(3) ? choices.below(10) : choices.word()));
            break;
        case READER_FUN_READ:
        case READER_FUN_WRITE: putTransfer(call, choices); break;
        case READER_FUN_CHSIZE:
            call.put64(layout::chsize::kSize, choices.below(3) ? choices.below(3000) : hostileLength(choices));
            break;
        case READER_FUN_LOGIN:
        case READER_FUN_PRIME: putPin(call, choices, layout::login::kPinLength, layout::login::kPin); break;
        case READER_FUN_PASSWD_CHANGE: putPin(call, choices, layout::passwd::kPinLength, layout::passwd::kPin); break;
        default: break;
    }

    const std::vector<std::uint8_t> before = call.record->contents();
    std::vector<std::vector<std::uint8_t>> buffersBefore;
    for (const auto& buffer : call.buffers) buffersBefore.push_back(buffer->contents());

    result.code = session.handle().call(id, context, call.record->data());

    result.recordUnchanged = call.record->contents() == before;
    if (!call.record->guardIntact()) result.fault = "written past the record";
    for (const auto& buffer : call.buffers)
        if (!buffer->guardIntact()) result.fault = "written past a buffer the record names";
    const bool passesThrough = id == READER_FUN_PRIME_LOGIN || id == SUPSYS_FUN_CALL;
    if (!passesThrough && !isHostCode(result.code)) result.fault = "answered " + describeCode(result.code);
    if (!passesThrough && sizeWord < result.minimum) {
        if (result.code != SUPERR_BAD_ARGUMENT) result.fault = "a short record answered " + describeCode(result.code);
        if (!result.recordUnchanged) result.fault = "a short record was written";
        for (std::size_t i = 0; i < call.buffers.size(); ++i)
            if (call.buffers[i]->contents() != buffersBefore[i]) result.fault = "a short record's buffer was written";
    }

    // Contexts the call made or did not destroy are freed, and a destroyed session context forgotten.
    Record free = records::free();
    if (result.code == SUPERR_SUCCESS && (id == SUPSYS_FUN_REGISTER || id == SUPSYS_FUN_CONTEXT_DUP)) {
        void* made = call.pointerAt(layout::reg::kContext);
        if (made) session.handle().call(SUPSYS_FUN_CONTEXT_FREE, made, free.data());
    }
    const bool destroyed =
        result.code == SUPERR_SUCCESS && context && (id == SUPSYS_FUN_UNREGISTER || id == SUPSYS_FUN_CONTEXT_FREE);
    if (ownContext && !(destroyed && context == ownContext))
        session.handle().call(SUPSYS_FUN_CONTEXT_FREE, ownContext, free.data());
    return result;
}

}  // namespace zvfuzz
