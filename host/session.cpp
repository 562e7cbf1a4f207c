/*
 * Session wraps one module context pointer and one ExchangeContext that is shared through
 * shared_ptr with every duplicate, so the exchange context outlives whichever session is destroyed
 * first. Each operation builds a full-size record through records::, passes it to the entry with
 * the session's context via call(), and reads any result fields back from the same record. A
 * context comes from registerContext or dup, and connect ties a transport to the exchange context.
 * free and unregister drop the context on success, and the destructor frees a context that is
 * still held.
 */
#include "host/session.h"

namespace zvhost {

// No context is held until registerContext succeeds.
Session::Session(const Handle& handle) : handle_(handle), exchange_(std::make_shared<ExchangeContext>()) {}

// Used only by dup, so that the copy shares this exchange context and owns the duplicate context.
Session::Session(const Handle& handle, std::shared_ptr<ExchangeContext> exchange, void* context)
    : handle_(handle), exchange_(std::move(exchange)), context_(context) {}

// The code returned by free is ignored here.
Session::~Session() {
    if (context_) free();
}

std::uint32_t Session::registerContext() {
    Record record = records::registerContext();
    // Registration goes through handle_ directly with a null context rather than through call(),
    // which would pass context_.
    const std::uint32_t code = handle_.call(SUPSYS_FUN_REGISTER, nullptr, record.data());
    if (code == 0) {
        // A context already held is freed before it is replaced, so that it is not leaked.
        if (context_) free();
        context_ = record.ptr(layout::reg::kContext);
    }
    return code;
}

std::uint32_t Session::connect(ITransport& transport, bool passExchangeContext) {
    // The transport is stored first so that the callback can reach it during the connect call
    // itself.
    exchange_->transport = &transport;
    const void* transmit = reinterpret_cast<const void*>(&zvhost_transmit);
    Record record = records::connectCarrier(passExchangeContext ? exchange_.get() : nullptr, transmit);
    // The fallback is set only for this one call and cleared right after it, whatever the call
    // returns.
    if (!passExchangeContext) nullExchangeFallback = exchange_.get();
    const std::uint32_t code = call(READER_FUN_CONNECT_CARRIER, record);
    if (!passExchangeContext) nullExchangeFallback = nullptr;
    return code;
}

std::uint32_t Session::sameMedia() {
    Record record = records::sameMedia();
    return call(READER_FUN_SAME_MEDIA, record);
}

std::uint32_t Session::restore() {
    Record record = records::sizeOnly();
    return call(READER_FUN_RESTORE_CONTEXT, record);
}

std::uint32_t Session::uniqueIdLength(std::uint64_t& length) {
    Record record = records::uniqueId(nullptr, 0);
    const std::uint32_t code = call(READER_FUN_UNIQUE_GET, record);
    if (code == 0) length = record.u64(layout::unique::kLength);
    return code;
}

std::uint32_t Session::uniqueId(std::string& id) {
    std::uint64_t length = 0;
    std::uint32_t code = uniqueIdLength(length);
    if (code) return code;
    // The buffer is one byte longer than the length to leave room for a terminator. The 0xFF fill
    // keeps bytes the module leaves untouched nonzero, so they do not end the identifier early; id
    // ends at the first zero byte.
    std::string buffer(static_cast<std::size_t>(length) + 1, '\xFF');
    Record record = records::uniqueId(buffer.data(), length);
    code = call(READER_FUN_UNIQUE_GET, record);
    if (code == 0) id.assign(buffer.c_str());
    return code;
}

std::uint32_t Session::dup(std::unique_ptr<Session>& copy) {
    Record record = records::dup();
    const std::uint32_t code = call(SUPSYS_FUN_CONTEXT_DUP, record);
    // The copy owns the duplicate context read from offset 8 and frees it on its own destruction.
    if (code == 0) copy.reset(new Session(handle_, exchange_, record.ptr(layout::reg::kContext)));
    return code;
}

std::uint32_t Session::openFolder(const std::string& name, bool create) {
    // The 8-byte mode block carries the create flag in its first byte; the remaining bytes are
    // zero.
    std::uint8_t mode[8] = {static_cast<std::uint8_t>(create ? kModeCreate : 0)};
    Record record = records::folderOpen(name.c_str(), name.size(), mode, sizeof mode);
    return call(READER_FUN_FOLDER_OPEN, record);
}

std::uint32_t Session::closeFolder() {
    Record record = records::sizeOnly();
    return call(READER_FUN_FOLDER_CLOSE, record);
}

std::uint32_t Session::clearFolder() {
    Record record = records::sizeOnly();
    return call(READER_FUN_FOLDER_CLEAR, record);
}

std::uint32_t Session::openFile(std::uint32_t fileNumber, bool create) {
    std::uint8_t mode[8] = {static_cast<std::uint8_t>(create ? kModeCreate : 0)};
    Record record = records::open(mode, sizeof mode, fileNumber);
    return call(READER_FUN_OPEN, record);
}

std::uint32_t Session::closeFile() {
    Record record = records::sizeOnly();
    return call(READER_FUN_CLOSE, record);
}

std::uint32_t Session::unlink(std::uint32_t fileNumber) {
    Record record = records::unlink(fileNumber);
    return call(READER_FUN_UNLINK, record);
}

std::uint32_t Session::read(std::uint64_t offset, std::uint64_t length, bytes& data, std::uint64_t* notTransferred) {
    // data is preallocated so the module can write into it. Afterwards the length field holds the
    // count not transferred: a request of 100 that leaves 30 keeps 70 bytes. If more is left than
    // was asked for, data is emptied. Both happen whatever the code.
    data.assign(static_cast<std::size_t>(length), 0);
    Record record = records::io(offset, length, data.data());
    const std::uint32_t code = call(READER_FUN_READ, record);
    const std::uint64_t left = record.u64(layout::io::kLength);
    if (notTransferred) *notTransferred = left;
    data.resize(static_cast<std::size_t>(left <= length ? length - left : 0));
    return code;
}

std::uint32_t Session::write(std::uint64_t offset, const bytes& data, std::uint64_t* notTransferred) {
    // The record's buffer field is taken from a non-const copy, so the caller's data stays
    // untouched.
    bytes buffer = data;
    Record record = records::io(offset, buffer.size(), buffer.data());
    const std::uint32_t code = call(READER_FUN_WRITE, record);
    if (notTransferred) *notTransferred = record.u64(layout::io::kLength);
    return code;
}

std::uint32_t Session::chsize(std::uint64_t newSize, std::uint64_t* resultingSize) {
    Record record = records::chsize(newSize);
    const std::uint32_t code = call(READER_FUN_CHSIZE, record);
    // This is read whatever the code; after a failure it holds what the module left there,
    // possibly still newSize.
    if (resultingSize) *resultingSize = record.u64(layout::chsize::kSize);
    return code;
}

std::uint32_t Session::length(std::uint64_t& size) {
    Record record = records::length();
    const std::uint32_t code = call(READER_FUN_LENGTH, record);
    if (code == 0) size = record.u64(layout::length::kLength);
    return code;
}

std::uint32_t Session::loginAs(std::uint32_t id, const std::string& pin, std::uint32_t* triesLeft) {
    Record record = records::login(pin.c_str(), pin.size());
    const std::uint32_t code = call(id, record);
    // tries-left is read whatever the code. Login and prime share this layout and differ only in
    // the entry id.
    if (triesLeft) *triesLeft = record.u32(layout::login::kTriesLeft);
    return code;
}

std::uint32_t Session::login(const std::string& pin, std::uint32_t* triesLeft) {
    return loginAs(READER_FUN_LOGIN, pin, triesLeft);
}
std::uint32_t Session::prime(const std::string& pin, std::uint32_t* triesLeft) {
    return loginAs(READER_FUN_PRIME, pin, triesLeft);
}

std::uint32_t Session::logout() {
    Record record = records::logout();
    return call(READER_FUN_LOGOUT, record);
}

std::uint32_t Session::passwdChange(const std::string& newPin) {
    Record record = records::passwdChange(newPin.c_str(), newPin.size());
    return call(READER_FUN_PASSWD_CHANGE, record);
}

std::uint32_t Session::passwdLength(std::uint32_t kind, std::uint64_t& longest, std::uint64_t& shortest) {
    Record record = records::passwdInfo(kind);
    const std::uint32_t code = call(READER_FUN_PASSWD_LENGTH, record);
    if (code == 0) {
        longest = record.u64(layout::passwdInfo::kLongest);
        shortest = record.u64(layout::passwdInfo::kShortest);
    }
    return code;
}

// On failure the context is kept, so the destructor tries to free it again.
std::uint32_t Session::free() {
    Record record = records::free();
    const std::uint32_t code = call(SUPSYS_FUN_CONTEXT_FREE, record);
    if (code == 0) context_ = nullptr;
    return code;
}

std::uint32_t Session::unregister() {
    Record record = records::unregister();
    const std::uint32_t code = call(SUPSYS_FUN_UNREGISTER, record);
    if (code == 0) context_ = nullptr;
    return code;
}

}  // namespace zvhost
